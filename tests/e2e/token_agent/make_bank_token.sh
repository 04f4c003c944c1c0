#!/usr/bin/env bash
# Makes a SoftHSM2 token that looks like a bank customer's card, and the agent's resource folder
# that points the two PKCS#11 module names at SoftHSM2; prints the token's SOFTHSM2_CONF path.
#
#   make_bank_token.sh DIR BUILT_RESOURCE_DIR
#
# Token "Brisel3 Bank Card" (user PIN $USER_PIN, SO PIN $SO_PIN) holds:
#   sign: a 2-3 KB (RSA 3072) bank-like signature certificate (digitalSignature,nonRepudiation, UTF-8 names,
#         a subjectDirectoryAttributes extension with three attributes, policies, CRL and OCSP
#         addresses, a serial with the high bit set) and its key, CKA_ID 01
#   enc:  a short encryption certificate (keyEncipherment,dataEncipherment) and its key, CKA_ID 02
# DIR/pki/ keeps ca.pem, NAME.pem, NAME.der, NAME.key, NAME.pub.pem, sign.p12 (password in
# $P12_PASSWORD) and p7_openssl.b64, a SignedData made by openssl over content.txt.
# DIR/resources/ holds links to the built libraries and libHiCOSPKCS11.so and libQUINMARKPKCS11.so
# pointing at the SoftHSM2 module. Nothing leaves DIR; PINs and passwords are never printed.
set -euo pipefail

dir=${1:?usage: make_bank_token.sh DIR BUILT_RESOURCE_DIR}
built=${2:?usage: make_bank_token.sh DIR BUILT_RESOURCE_DIR}
USER_PIN=${USER_PIN:-246810}
SO_PIN=${SO_PIN:-13579246}
P12_PASSWORD=${P12_PASSWORD:-p12-secret}
TOKEN_LABEL=${TOKEN_LABEL:-Brisel3 Bank Card}
MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}

# shellcheck source=../../fixtures/softhsm/softhsm_token.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../fixtures/softhsm/softhsm_token.sh"
softhsm_token_init make_bank_token.sh "$dir" "$TOKEN_LABEL" "$SO_PIN" "$USER_PIN" "$MODULE"
mkdir -p "$pki/newcerts"

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 9000 \
    -utf8 -subj "/C=TW/O=Brisel3 Test Bank/OU=Certification Services/CN=Brisel3 Bank Customer CA G2"
: >"$pki/index.txt"
notice="This certificate is issued under the bank's certification practice statement to a customer"
notice+=" of the bank for online banking signatures; relying parties check it against the CRL."
cat >"$pki/ca.cnf" <<CNF
[ ca ]
default_ca = bankca
[ bankca ]
database = $pki/index.txt
new_certs_dir = $pki/newcerts
certificate = $pki/ca.pem
private_key = $pki/ca.key
serial = $pki/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
[ policy_any ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
serialNumber = optional

[ sign ]
keyUsage = critical,digitalSignature,nonRepudiation
basicConstraints = critical,CA:FALSE
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = email:wang.xiaoming@example.com.tw,URI:https://bank.example.com.tw/customers/0001
crlDistributionPoints = URI:http://crl.bank.example.com.tw/customer-ca-g2/complete.crl,URI:http://crl2.bank.example.com.tw/customer-ca-g2/partitioned/0001.crl
authorityInfoAccess = caIssuers;URI:http://repository.bank.example.com.tw/certs/customer-ca-g2.crt,OCSP;URI:http://ocsp.bank.example.com.tw/customer-ca-g2
certificatePolicies = @policy1,@policy2,@policy3
2.5.29.9 = ASN1:SEQUENCE:sda
[ policy1 ]
policyIdentifier = 2.16.886.1.100.3.2.1
CPS.1 = https://repository.bank.example.com.tw/cps/customer-ca-g2-v1.4.pdf
userNotice.1 = @notice
[ notice ]
explicitText = "$notice"
[ policy2 ]
policyIdentifier = 2.16.886.1.100.3.2.2
CPS.1 = https://repository.bank.example.com.tw/cps/online-banking-signatures.html
[ policy3 ]
policyIdentifier = 2.16.886.1.100.3.2.3
CPS.1 = https://repository.bank.example.com.tw/cps/customer-ca-g2/relying-party-agreement.html
userNotice.1 = @notice
[ sda ]
a1 = SEQUENCE:sda1
a2 = SEQUENCE:sda2
a3 = SEQUENCE:sda3
[ sda1 ]
type = OID:2.16.886.1.100.2.1
values = SET:sda1v
[ sda1v ]
v = PRINTABLESTRING:1
[ sda2 ]
type = OID:2.16.886.1.100.2.51
values = SET:sda2v
[ sda2v ]
v = PRINTABLESTRING:5678
[ sda3 ]
type = OID:2.16.886.1.100.2.102
values = SET:sda3v
[ sda3v ]
v = FORMAT:UTF8,UTF8:中華測試銀行營業部
[ enc ]
keyUsage = critical,keyEncipherment,dataEncipherment
CNF

issue() { # name, serial (hex), subject, key bits
    local name=$1
    quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$4 -out "$pki/$name.key"
    quiet openssl pkey -in "$pki/$name.key" -pubout -out "$pki/$name.pub.pem"
    quiet openssl req -new -utf8 -key "$pki/$name.key" -subj "$3" -out "$pki/$name.csr"
    echo "$2" >"$pki/serial"
    quiet openssl ca -batch -config "$pki/ca.cnf" -utf8 -preserveDN -notext -extensions "$name" \
        -startdate 20240101000000Z -enddate 20450101000000Z -in "$pki/$name.csr" -out "$pki/$name.pem"
    quiet openssl x509 -in "$pki/$name.pem" -outform DER -out "$pki/$name.der"
    quiet openssl pkcs8 -topk8 -nocrypt -in "$pki/$name.key" -outform DER -out "$pki/$name.key.der"
}
issue sign 9A0B1C2D3E4F5061 "/C=TW/O=Brisel3 Test Bank/OU=Online Banking/OU=Customers/serialNumber=A123456789/CN=王小明 WANG XIAO MING" 3072
issue enc 1002 "/C=TW/O=Brisel3 Test Bank/CN=Encryption" 2048

p11() { quiet pkcs11-tool --module "$MODULE" --token-label "$TOKEN_LABEL" --login --pin "$USER_PIN" "$@"; }
put() { # name, id
    p11 --write-object "$pki/$1.key.der" --type privkey --id "$2" --label "$1" --usage-sign --usage-decrypt
    p11 --write-object "$pki/$1.pub.pem" --type pubkey --id "$2" --label "$1"
    p11 --write-object "$pki/$1.der" --type cert --id "$2" --label "$1"
}
put sign 01
put enc 02

export P12_PASSWORD
quiet openssl pkcs12 -export -inkey "$pki/sign.key" -in "$pki/sign.pem" -passout env:P12_PASSWORD \
    -out "$pki/sign.p12"

printf '%s' "Signed by openssl for the bank" >"$pki/content.txt"
quiet openssl cms -sign -binary -md sha256 -nodetach -outform DER -in "$pki/content.txt" \
    -signer "$pki/sign.pem" -inkey "$pki/sign.key" -out "$pki/p7_openssl.der"
openssl base64 -A -in "$pki/p7_openssl.der" >"$pki/p7_openssl.b64"

# The agent's resource folder: the built libraries, and the card maker's two module names linked
# to SoftHSM2 as a user links them to the installed modules.
res=$dir/resources
rm -rf "$res"
mkdir -p "$res"
for lib in VELKCryptolib.so libVELKLibPFX.so SolvaneCARDJNI.so; do
    ln -s "$(cd "$built" && pwd)/$lib" "$res/$lib"
done
ln -s "$MODULE" "$res/libHiCOSPKCS11.so"
ln -s "$MODULE" "$res/libQUINMARKPKCS11.so"

echo "$conf"
