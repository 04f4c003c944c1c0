#!/usr/bin/env bash
# Encryption, digest and enrolment rows: VELK_SymEncrypt of 1 MB against EVP DES-EDE3-CBC,
# VELK_Hash SHA-256 of 16 MB against EVP_Digest, and VELK_MakePKCS10 with a 2048-bit key on
# SoftHSM2 against a bare C_GenerateKeyPair.
set -euo pipefail
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tool=$build/bench/token_crypto/bench_token_crypto
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tests/fixtures/token_ca/make_token_ca.sh" "$work" >/dev/null
# The library writes its card-status trace to standard output; only the table rows go on.
"$tool" "$work" "${BENCH_TOKEN_CRYPTO_ROUNDS:-5}" | grep '^|'
