// Encryption, digests and enrolment of the card library, each against the most a caller could get
// in the same run: VELK_SymEncrypt of 1 MB (DES-EDE3-CBC and the Base64 of the result) against
// OpenSSL's EVP DES-EDE3-CBC alone, VELK_Hash SHA-256 of 16 MB (and its Base64) against
// EVP_Digest, and VELK_MakePKCS10 with a 2048-bit key on SoftHSM2 (key pair, its lookup, the
// request signed on the card) against the bare C_GenerateKeyPair of the same template. Prints one
// row per pair: | name | ours | baseline | ratio | goal |.
//
//   bench_token_crypto MAKE_TOKEN_CA_DIR [ROUNDS]
#include "token/p11_main_crypto.hpp"

#include "../common/interleave.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double GOAL = 0.90;
constexpr std::size_t MB = 1 << 20;

int fail(const std::string& what)
{
    std::fprintf(stderr, "bench_token_crypto: %s\n", what.c_str());
    return 1;
}

using bench::Batch;

// `batches` interleaved rounds (bench/common/interleave.hpp); `work` is what one batch does, in the
// row's unit.
bool compare(const char* name, const char* unit, double work, int batches, const Batch& ours,
    const Batch& base, const char* baseName, const Batch& between = nullptr)
{
    const bench::Comparison c = bench::interleave(batches, ours, base, between);
    if (!c.ok)
        return false;
    std::printf("| token: %s, %s | %.2f | %.2f (%s) | %.2f | >= %.2f |\n", name, unit,
        c.ourRate(work), c.baseRate(work), baseName, c.ratio, GOAL);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("usage: bench_token_crypto MAKE_TOKEN_CA_DIR [ROUNDS]");
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    rounds = std::max(rounds, 1);
    setenv("SOFTHSM2_CONF", (std::string(argv[1]) + "/softhsm2.conf").c_str(), 1);

    const char* pin = std::getenv("USER_PIN");
    if (VELK_SetTokenType(2, SOFTHSM_MODULE) != 0 || VELK_GetCardStatus() != 0
        || VELK_Login(pin != nullptr ? pin : "123456", nullptr) != 0)
        return fail(std::string("cannot open the card: ") + VELK_GetErrorMsg());
    std::fflush(stdout);

    // Triple DES of 1 MB.
    std::vector<unsigned char> data(16 * MB);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
    const unsigned char key[24] = { 1, 35, 69, 103, 137, 171, 205, 239, 254, 220, 186, 152, 118, 84,
        50, 16, 137, 171, 205, 239, 1, 35, 69, 103 };
    const unsigned char iv[8] = {};
    std::vector<unsigned char> out(MB + 8);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Batch evpDes = [&] {
        int n = 0;
        int last = 0;
        return EVP_EncryptInit_ex(c, EVP_des_ede3_cbc(), nullptr, key, iv) == 1
            && EVP_EncryptUpdate(c, out.data(), &n, data.data(), static_cast<int>(MB)) == 1
            && EVP_EncryptFinal_ex(c, out.data() + n, &last) == 1;
    };
    Batch symEncrypt = [&] { return VELK_SymEncrypt(key, data.data(), static_cast<int>(MB)) == 0; };
    bool ok = compare("VELK_SymEncrypt of 1 MB", "MB/s", 1.0, 2 * rounds + 1, symEncrypt, evpDes,
        "EVP DES-EDE3-CBC");
    EVP_CIPHER_CTX_free(c);

    // SHA-256 of 16 MB.
    unsigned char digest[32];
    Batch evpDigest = [&] {
        unsigned int n = 0;
        return EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr) == 1;
    };
    Batch hash = [&] { return VELK_Hash(data.data(), static_cast<int>(data.size()), 2) == 0; };
    ok = ok
        && compare("VELK_Hash SHA-256 of 16 MB", "MB/s", 16.0, 2 * rounds + 1, hash, evpDigest,
            "EVP_Digest");

    // 2048-bit key pairs on SoftHSM2; every pair made is removed again between the batches.
    CK_FUNCTION_LIST* f = CRYPTOKI(velk::ctx);
    CK_SESSION_HANDLE session = PRIVSLOT(velk::slot)->session;
    std::vector<CK_OBJECT_HANDLE> made;
    Batch bareGenerate = [&] {
        CK_MECHANISM mechanism { CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0 };
        CK_ULONG bits = 2048;
        CK_BBOOL yes = CK_TRUE;
        CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY;
        CK_OBJECT_CLASS privClass = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_RSA;
        unsigned char exponent[3] = { 1, 0, 1 };
        char label[] = "BARE0000000000000000000000000000000";
        CK_ATTRIBUTE pub[]
            = { { CKA_LABEL, label, sizeof(label) - 1 }, { CKA_CLASS, &pubClass, sizeof(pubClass) },
                  { CKA_KEY_TYPE, &type, sizeof(type) }, { CKA_TOKEN, &yes, sizeof(yes) },
                  { CKA_ENCRYPT, &yes, sizeof(yes) }, { CKA_MODULUS_BITS, &bits, sizeof(bits) },
                  { CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent) } };
        CK_ATTRIBUTE priv[] = { { CKA_LABEL, label, sizeof(label) - 1 },
            { CKA_CLASS, &privClass, sizeof(privClass) }, { CKA_KEY_TYPE, &type, sizeof(type) },
            { CKA_TOKEN, &yes, sizeof(yes) }, { CKA_PRIVATE, &yes, sizeof(yes) },
            { CKA_DECRYPT, &yes, sizeof(yes) } };
        CK_OBJECT_HANDLE a = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE b = CK_INVALID_HANDLE;
        if (f->C_GenerateKeyPair(session, &mechanism, pub, 7, priv, 6, &a, &b) != CKR_OK)
            return false;
        made.insert(made.end(), { a, b });
        return true;
    };
    Batch makeRequest = [&] { return VELK_MakePKCS10(2, 2048, "Bench Enrolment") == 0; };
    // Outside the timing: the bare pairs are destroyed, and ours, which have no certificate, go
    // with the clean-up.
    Batch cleanUp = [&] {
        for (CK_OBJECT_HANDLE object : made)
            f->C_DestroyObject(session, object);
        made.clear();
        velk::interClearExpiedCert();
        return velk::ErrorCode == 0;
    };
    ok = ok
        && compare("VELK_MakePKCS10 with RSA 2048 on SoftHSM2", "key pairs/s", 1.0, 4 * rounds + 1,
            makeRequest, bareGenerate, "bare C_GenerateKeyPair", cleanUp);
    VELK_Logout();
    if (!ok)
        return fail(std::string("a call failed: ") + VELK_GetErrorMsg());
    return 0;
}
