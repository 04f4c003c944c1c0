#!/usr/bin/env python3
"""Compares the dynamic symbols that VELKCryptolib.so defines with the names that
include/VELKCryptolib.h declares with VELK_EXPORT: every declared name must be exported under its
plain C name, and nothing else may be."""
import re
import shutil
import subprocess
import sys


def declared_names(header_text):
    text = re.sub(r"/\*.*?\*/", " ", header_text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    names = set()
    for statement in text.split(";"):
        if not re.search(r"\bVELK_EXPORT\b", statement):
            continue
        statement = " ".join(statement.split())
        if "(" in statement:
            # The function's name is the identifier before its parameter list; a function pointer
            # variable names itself inside "(*name)".
            pointer = re.search(r"\(\s*\*\s*(\w+)\s*\)", statement)
            match = pointer or re.search(r"(\w+)\s*\(", statement)
        else:
            match = re.search(r"(\w+)\s*(\[[^\]]*\]\s*)*$", statement)
        if not match:
            sys.exit(f"cannot read the name of the declaration: {statement}")
        names.add(match.group(1))
    return names


def exported_names(module):
    nm = shutil.which("nm")
    if nm is None:
        sys.exit("nm (binutils) is needed for this check and was not found")
    out = subprocess.run([nm, "-D", "--defined-only", module], check=True, capture_output=True,
                         text=True).stdout
    names = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    # AddressSanitizer adds an indicator symbol for each exported variable in sanitized builds.
    return {name for name in names if not name.startswith("__odr_asan")}


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_exports.py VELKCryptolib.h VELKCryptolib.so")
    with open(sys.argv[1], encoding="utf-8") as f:
        declared = declared_names(f.read())
    exported = exported_names(sys.argv[2])
    if not declared:
        sys.exit("the header declares no VELK_EXPORT names")
    missing = sorted(declared - exported)
    extra = sorted(exported - declared)
    for name in missing:
        print(f"declared but not exported: {name}")
    for name in extra:
        print(f"exported but not declared: {name}")
    if missing or extra:
        return 1
    print(f"{len(declared)} exports match the header")
    return 0


if __name__ == "__main__":
    sys.exit(main())
