# Sourced by the test scripts: runs ctest in a build folder in two passes, the tests that share
# pcscd and the virtual card readers (fixture or resource lock "pcscd") under the machine-wide lock
# /tmp/brisel3-pcscd.lock, everything else in parallel without it. The selection of the shared
# tests is made with CTEST_ARGS, so the second pass runs only what they chose.
#
#   ctest_split BUILD_DIR [CTEST_ARGS...]
ctest_split() {
    local build=$1
    shift
    local shared
    shared=$(cd "$build" && ctest -N --show-only=json-v1 "$@" | /usr/bin/python3 -c '
import json, re, sys
names = []
for test in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    uses = list(props.get("FIXTURES_REQUIRED", [])) + list(props.get("RESOURCE_LOCK", []))
    uses += list(props.get("FIXTURES_SETUP", [])) + list(props.get("FIXTURES_CLEANUP", []))
    if "pcscd" in uses:
        names.append(re.escape(test["name"]))
print("^(" + "|".join(names) + ")$" if names else "")
')
    local rc=0
    if [[ -n $shared ]]; then
        (cd "$build" && ctest --output-on-failure --timeout 900 -j "$(nproc)" -E "$shared" "$@") || rc=1
        (cd "$build" && flock /tmp/brisel3-pcscd.lock \
            ctest --output-on-failure --timeout 900 -R "$shared") || rc=1
    else
        (cd "$build" && ctest --output-on-failure --timeout 900 -j "$(nproc)" "$@") || rc=1
    fi
    return $rc
}
