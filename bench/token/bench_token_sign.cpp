// VELK_SignPKCS1 and VELK_SignPKCS7 with a 2048-bit key, each against the most a caller could get
// from the same key in the same run: on SoftHSM2 the bare C_SignInit/C_Sign of the same DigestInfo
// (the module's own limit), in PKCS#12 mode OpenSSL's EVP_DigestSign. Prints one table row per
// pair: | name | ours/s | baseline/s | ratio | goal |.
//
//   bench_token_sign MAKE_TOKEN_CA_DIR [ROUNDS]
#include "token/p11_main.hpp"

#include "../common/interleave.hpp"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// With the default 5 rounds each comparison runs 50 batches of 10 signatures.
constexpr int BATCHES_PER_ROUND = 10;
constexpr int SIGNATURES_PER_BATCH = 10;
constexpr double GOAL = 0.90;

// SHA-256 DigestInfo prefix: the bare loop signs what the library builds.
const unsigned char SHA256_PREFIX[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };

const std::string DATA = "Transfer 1000 to account 12345678 on 2026-12-13";

int fail(const std::string& what)
{
    std::fprintf(stderr, "bench_token_sign: %s\n", what.c_str());
    return 1;
}

using bench::Batch;

// Returns false without printing when any batch failed, so main can report the library's last
// error message instead.
bool compare(
    const char* name, int rounds, const Batch& ours, const Batch& base, const char* baseName)
{
    const bench::Comparison c = bench::interleave(rounds * BATCHES_PER_ROUND, ours, base);
    if (!c.ok)
        return false;
    std::printf("| token: %s, signatures/s | %.1f | %.1f (%s) | %.2f | >= %.2f |\n", name,
        c.ourRate(SIGNATURES_PER_BATCH), c.baseRate(SIGNATURES_PER_BATCH), baseName, c.ratio, GOAL);
    return true;
}

// Every batch holds SIGNATURES_PER_BATCH calls of one, the same count compare divides by, so each
// row's rates are per signature.
Batch repeat(std::function<bool()> one)
{
    return bench::repeat(SIGNATURES_PER_BATCH, std::move(one));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("usage: bench_token_sign MAKE_TOKEN_CA_DIR [ROUNDS]");
    // The PKCS#12 file is read later from pki/sign_new.p12 under the same folder whose
    // softhsm2.conf configures the token.
    const std::string pki = std::string(argv[1]) + "/pki";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (rounds < 1)
        rounds = 1;
    // Set before VELK_SetTokenType loads the module, so the module reads this folder's
    // configuration.
    setenv("SOFTHSM2_CONF", (std::string(argv[1]) + "/softhsm2.conf").c_str(), 1);
    const auto* data = reinterpret_cast<const unsigned char*>(DATA.data());
    const int length = static_cast<int>(DATA.size());

    // SoftHSM2 through the card API.
    const char* pin = std::getenv("USER_PIN");
    // The steps short-circuit, so the error message reflects the first call that failed; a
    // certificate must be selected for v_setectCert below to hold a key.
    if (VELK_SetTokenType(2, SOFTHSM_MODULE) != 0 || VELK_GetCardStatus() != 0
        || VELK_Login(pin != nullptr ? pin : "123456", nullptr) != 0 || VELK_SelectCert(1) != 0)
        return fail(std::string("cannot select the signing key: ") + VELK_GetErrorMsg());
    std::fflush(stdout);
    // Session and key object are taken from the library's state after selection, so the bare
    // baseline signs with the same key on the same session.
    CertSelection* selection = velk::v_setectCert;
    CK_FUNCTION_LIST* f = CRYPTOKI(velk::ctx);
    CK_SESSION_HANDLE session = PRIVSLOT(velk::slot)->session;
    CK_OBJECT_HANDLE object = PRIVKEY(selection->key)->object;
    // The SHA-256 of DATA is written straight after the prefix, giving the DigestInfo the bare
    // loop signs.
    unsigned char info[sizeof(SHA256_PREFIX) + 32];
    std::memcpy(info, SHA256_PREFIX, sizeof(SHA256_PREFIX));
    unsigned int digestLength = 0;
    EVP_Digest(
        data, DATA.size(), info + sizeof(SHA256_PREFIX), &digestLength, EVP_sha256(), nullptr);
    unsigned char sig[512];
    Batch bareSign = repeat([&] {
        CK_MECHANISM mechanism { CKM_RSA_PKCS, nullptr, 0 };
        // Reset on every call since C_Sign overwrites it with the signature length.
        CK_ULONG siglen = sizeof(sig);
        // A fresh C_SignInit precedes each signature because a completed C_Sign ends the
        // operation.
        return f->C_SignInit(session, &mechanism, object) == CKR_OK
            && f->C_Sign(session, info, sizeof(info), sig, &siglen) == CKR_OK;
    });
    Batch cardPkcs1 = repeat([&] { return VELK_SignPKCS1(data, length) == 0; });
    Batch cardPkcs7 = repeat([&] { return VELK_SignPKCS7(data, length) == 0; });
    // Both card rows use bareSign as their baseline; the second compare runs only if the first
    // succeeded.
    if (!compare("VELK_SignPKCS1 on SoftHSM2, RSA 2048", rounds, cardPkcs1, bareSign, "bare C_Sign")
        || !compare(
            "VELK_SignPKCS7 on SoftHSM2, RSA 2048", rounds, cardPkcs7, bareSign, "bare C_Sign"))
        return fail(std::string("signing on the card failed: ") + VELK_GetErrorMsg());
    // Logs out of the card before the library is switched to the file.
    VELK_Logout();

    // The PKCS#12 file through the card API, and the same key in OpenSSL.
    const std::string file = pki + "/sign_new.p12";
    const char* password = std::getenv("P12_PASSWORD");
    // The same password opens the file both in the library and in OpenSSL below.
    password = password != nullptr ? password : "p12-secret";
    // This time VELK_Login gets the file path as its second argument, where the card login passed
    // null.
    if (VELK_SetTokenType(1, "") != 0 || VELK_Login(password, file.c_str()) != 0)
        return fail(std::string("cannot open the PKCS#12 file: ") + VELK_GetErrorMsg());
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    FILE* in = std::fopen(file.c_str(), "rb");
    // The file is closed whether or not d2i_PKCS12_fp parsed it.
    PKCS12* p12 = in != nullptr ? d2i_PKCS12_fp(in, nullptr) : nullptr;
    if (in != nullptr)
        std::fclose(in);
    // Only key and certificate are asked for; both are freed at the end of main.
    if (p12 == nullptr || PKCS12_parse(p12, password, &key, &cert, nullptr) != 1)
        return fail("openssl cannot open the PKCS#12 file");
    PKCS12_free(p12);
    // One EVP_MD_CTX serves every call; EVP_DigestSignInit on it each time starts a new signature.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    Batch evpSign = repeat([&] {
        // Reset each call because EVP_DigestSign writes back the signature length.
        size_t siglen = sizeof(sig);
        return EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1
            && EVP_DigestSign(md, sig, &siglen, data, DATA.size()) == 1;
    });
    // Same calls as the card rows, now served by the file because the token type was changed
    // above.
    Batch filePkcs1 = repeat([&] { return VELK_SignPKCS1(data, length) == 0; });
    Batch filePkcs7 = repeat([&] { return VELK_SignPKCS7(data, length) == 0; });
    bool ok = compare("VELK_SignPKCS1 with a PKCS#12 file, RSA 2048", rounds, filePkcs1, evpSign,
                  "EVP_DigestSign")
        && compare("VELK_SignPKCS7 with a PKCS#12 file, RSA 2048", rounds, filePkcs7, evpSign,
            "EVP_DigestSign");
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    X509_free(cert);
    VELK_Logout();
    return ok ? 0 : fail(std::string("signing with the file failed: ") + VELK_GetErrorMsg());
}
