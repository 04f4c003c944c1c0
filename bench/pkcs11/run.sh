#!/usr/bin/env bash
# PKCS#11 row: PKCS11_sign against bare C_SignInit/C_Sign on the same SoftHSM2 session and key.
set -euo pipefail
build=$1
"$build/bench/pkcs11/bench_p11_sign" "${BENCH_P11_ROUNDS:-5}"
