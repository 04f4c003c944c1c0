#!/usr/bin/env python3
"""Reads Google Benchmark JSON (median aggregates) on standard input and prints the card
library's rows against their references."""
import json
import sys

results = {}
sizes = {}  # (document bytes, Id count) -> median of IfxSign1Ids
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        parts = b["run_name"].split("/")
        name = parts[0]
        results[name] = b
        if name == "IfxSign1Ids":
            sizes[(int(parts[1]), int(parts[2]))] = b
    if "error_message" in b:
        sys.exit(f"{b['name']}: {b['error_message']}")


def rate(name):
    return results[name]["bytes_per_second"] / 1e9


def millis(name):
    return millis_of(results[name])


def millis_of(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale


rows = []
for what, ours, ref, label in (
        ("base64_encode 16 MB", "Base64Encode_VELK", "Base64Encode_OpenSSL", "EVP_EncodeBlock"),
        ("base64_decode 16 MB", "Base64Decode_VELK", "Base64Decode_OpenSSL", "EVP_DecodeBlock")):
    if ours in results and ref in results:
        ratio = rate(ours) / rate(ref)
        rows.append((what, f"{rate(ours):.2f} GB/s", f"{label} {rate(ref):.2f} GB/s",
                     f"{ratio:.2f}", ">= 0.80", "met" if ratio >= 0.8 else "NOT met"))
if "IfxSign_VELK" in results and "IfxSign_xmlsec1" in results:
    ours, ref = millis("IfxSign_VELK"), millis("IfxSign_xmlsec1")
    start = (f", of which start-up {millis('IfxSignTiny_xmlsec1'):.0f} ms"
             if "IfxSignTiny_xmlsec1" in results else "")
    ratio = ref / ours
    rows.append(("IFXSign1 + RSA + IFXSign2, 1 MB", f"{ours:.1f} ms",
                 f"xmlsec1 --sign {ref:.1f} ms{start}", f"{ratio:.2f}", ">= 1.00 (speed-up)",
                 "met" if ratio >= 1.0 else "NOT met"))

# IFXSign1 by document size for each Id count: 10 times the size should take about 10 times as
# long (linear), whatever the number of Ids.
KB, MB = 10 << 10, 1 << 20
for count in (1, 100, 10000):
    if all((size, count) in sizes for size in (KB, MB, 10 * MB)):
        t = {size: millis_of(sizes[(size, count)]) for size in (KB, MB, 10 * MB)}
        ratio = t[10 * MB] / t[MB]
        rows.append((f"IFXSign1, {count:,} Ids: 10 KB / 1 MB / 10 MB",
                     f"{t[KB]:.1f} / {t[MB]:.1f} / {t[10 * MB]:.1f} ms",
                     f"1 MB with {count:,} Ids {t[MB]:.1f} ms", f"{ratio:.2f} (10 MB / 1 MB)",
                     "<= 12 (linear in size)", "met" if ratio <= 12 else "NOT met"))

# Rows of bench/run's table: | name | ours | baseline | ratio | goal |
for what, ours, ref, ratio, goal, verdict in rows:
    print(f"| cryptolib: {what} | {ours} | {ref} | {ratio} | {goal}{'' if verdict == 'met' else ' (missed)'} |")
