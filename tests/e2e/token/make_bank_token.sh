#!/usr/bin/env bash
# Makes a certificate the size of a bank's (about 2.5 KB of DER: a 4096-bit key, long UTF-8 names,
# certificate policies with notices, alternative names, CRL and OCSP addresses, subject directory
# attributes), issued by the test CA of make_token_ca.sh, and puts it with its key on a SoftHSM2
# token of its own ("Bank Card") and in a PKCS#12 file.
#
#   make_bank_token.sh DIR CA_PKI_DIR
#
# DIR/softhsm2.conf is the token's configuration; DIR/pki holds bank.der, bank.b64 (one-line
# Base64 by openssl), bank.subject (openssl's one-line subject), bank.pubhex (upper-case hex of the
# RSAPublicKey DER) and bank.p12. PINs and passwords come from the environment and are never
# printed.
set -euo pipefail
out=${1:?usage: make_bank_token.sh DIR CA_PKI_DIR}
ca=${2:?usage: make_bank_token.sh DIR CA_PKI_DIR}
USER_PIN=${USER_PIN:-123456}
SO_PIN=${SO_PIN:-12345678}
P12_PASSWORD=${P12_PASSWORD:-p12-secret}
MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}

# shellcheck source=../../fixtures/softhsm/softhsm_token.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../fixtures/softhsm/softhsm_token.sh"
softhsm_token_init make_bank_token.sh "$out" "Bank Card" "$SO_PIN" "$USER_PIN" "$MODULE"

subject="/C=TW/ST=臺北市/L=中正區/O=範例商業銀行股份有限公司 Example Commercial Bank Co., Ltd."
subject+="/OU=個人網路銀行憑證 Personal Internet Banking Certificates/OU=Retail Banking Group"
subject+="/serialNumber=A123456789-0001/CN=王小明 WANG XIAO MING (Internet Banking Signature)"
cat >"$pki/bank.cnf" <<CNF
[ req ]
distinguished_name = dn
[ dn ]
[ bank ]
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = clientAuth,emailProtection
basicConstraints = critical,CA:FALSE
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
certificatePolicies = @policy1,@policy2,@policy3
subjectAltName = email:wang.xiaoming@customers.example-bank.com.tw,email:xm.wang@example.com.tw,URI:https://ibank.example-bank.com.tw/customers/A123456789
crlDistributionPoints = URI:http://crl.example-bank.com.tw/pki/retail/2026/ExampleBankRetailCA-G3.crl,URI:http://crl2.example-bank.com.tw/pki/retail/ExampleBankRetailCA-G3-backup.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example-bank.com.tw/retail,caIssuers;URI:http://pki.example-bank.com.tw/certs/ExampleBankRetailCA-G3.crt
2.5.29.9 = ASN1:SEQUENCE:sda
[ sda ]
a1 = SEQUENCE:sda_1
a2 = SEQUENCE:sda_2
[ sda_1 ]
type = OID:2.16.886.1.100.2.1
values = SET:sda_1v
[ sda_1v ]
v = PRINTABLESTRING:1
[ sda_2 ]
type = OID:2.16.886.1.100.2.51
values = SET:sda_2v
[ sda_2v ]
v = PRINTABLESTRING:6789
[ policy1 ]
policyIdentifier = 2.16.886.101.0.3.1
CPS.1 = "https://pki.example-bank.com.tw/repository/cps/ExampleBank-CPS-v3.2.pdf"
userNotice.1 = @notice1
[ notice1 ]
explicitText = "UTF8:本憑證僅供範例商業銀行網路銀行交易簽章使用 This certificate is issued for internet banking transaction signatures only."
[ policy2 ]
policyIdentifier = 2.16.886.101.0.3.2
CPS.1 = "https://pki.example-bank.com.tw/repository/cp/ExampleBank-CP-v2.0.pdf"
[ policy3 ]
policyIdentifier = 1.3.6.1.4.1.99999.1.2.3.4
userNotice.1 = @notice3
[ notice3 ]
explicitText = "UTF8:Reliance limited to transactions authorised through the Example Bank internet banking service."
CNF
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$pki/bank.key"
quiet openssl req -new -utf8 -config "$pki/bank.cnf" -key "$pki/bank.key" -subj "$subject" \
    -out "$pki/bank.csr"
quiet openssl x509 -req -in "$pki/bank.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" \
    -set_serial 0x7E3A5B9C1D2F40618293A4B5C6D7E8F9 -days 3650 -sha256 \
    -extfile "$pki/bank.cnf" -extensions bank -out "$pki/bank.pem"
quiet openssl x509 -in "$pki/bank.pem" -outform DER -out "$pki/bank.der"
openssl base64 -A -in "$pki/bank.der" >"$pki/bank.b64"
printf '%s' "$subject" >"$pki/bank.subject"
openssl pkey -in "$pki/bank.key" -pubout -outform DER 2>/dev/null \
    | openssl rsa -pubin -inform DER -RSAPublicKey_out -outform DER 2>/dev/null \
    | od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F' >"$pki/bank.pubhex"
quiet openssl pkcs8 -topk8 -nocrypt -in "$pki/bank.key" -outform DER -out "$pki/bank.key.der"
quiet openssl pkey -in "$pki/bank.key" -pubout -out "$pki/bank.pub.pem"

p11() { quiet pkcs11-tool --module "$MODULE" --token-label "Bank Card" --login --pin "$USER_PIN" "$@"; }
p11 --write-object "$pki/bank.key.der" --type privkey --id 42 --label bank --usage-sign
p11 --write-object "$pki/bank.pub.pem" --type pubkey --id 42 --label bank
p11 --write-object "$pki/bank.der" --type cert --id 42 --label bank

export P12_PASSWORD
quiet openssl pkcs12 -export -inkey "$pki/bank.key" -in "$pki/bank.pem" -passout env:P12_PASSWORD \
    -out "$pki/bank.p12"
