#!/usr/bin/env bash
# Token rows: VELK_SignPKCS1 and VELK_SignPKCS7 on a SoftHSM2 2048-bit key against bare C_Sign of
# the same DigestInfo, and with a PKCS#12 file against EVP_DigestSign with the same key.
set -euo pipefail
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tool=$build/bench/token/bench_token_sign
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tests/fixtures/token_ca/make_token_ca.sh" "$work" >/dev/null
# The library writes its card-status trace to standard output; only the table rows go on.
"$tool" "$work" "${BENCH_TOKEN_ROUNDS:-5}" | grep '^|'
