// The token's PKCS#11 module goes away between calls of the exported card API (the built module,
// bound by name as the agent binds it, on a SoftHSM2 token of the test CA): deleted after the
// log-out, deleted while loaded, or replaced by a file that is not a module. Every call answers a
// code (no crash), the signatures made while the module is there verify, and once the module is
// back the next card session works again.
#include <VELKCryptolib.h>

#include "sanitizer_options.hpp"
#include "token_ca_support.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The built module, opened once, and its exports bound by name as the agent binds them.
void* velkModule()
{
    static void* library = [] {
        void* opened = dlopen(VELKCRYPTOLIB_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", VELKCRYPTOLIB_MODULE, dlerror());
            std::abort();
        }
        return opened;
    }();
    return library;
}

template <typename Function> Function bound(const char* name)
{
    void* symbol = dlsym(velkModule(), name);
    if (symbol == nullptr)
        std::abort();
    return reinterpret_cast<Function>(symbol);
}

#define VELK(name) bound<decltype(&::name)>(#name)

const char* const USER_PIN = "123456";
const std::string DATA(4096, 'x');

enum class Gone { DeletedAfterLogout, DeletedWhileLoaded, ReplacedByText, Emptied };

struct Case
{
    const char* name;
    Gone how;
};

class ModuleGone : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(token.make("module-gone"));
        // A real copy, so that deleting it takes the file away (a link would leave SoftHSM2's).
        module = token.dir / "libvendorpkcs11.so";
        fs::copy_file(SOFTHSM_MODULE, module);
    }

    // A card session on the module, a PKCS#1 signature that the signature certificate verifies.
    void signWithCard()
    {
        ASSERT_EQ(VELK(VELK_SetTokenType)(2, module.c_str()), 0) << VELK(VELK_GetErrorMsg)();
        ASSERT_EQ(VELK(VELK_GetCardStatus)(), 0);
        ASSERT_EQ(VELK(VELK_Login)(USER_PIN, nullptr), 0) << VELK(VELK_GetErrorMsg)();
        ASSERT_EQ(VELK(VELK_SelectCert)(1), 0) << VELK(VELK_GetErrorMsg)();
        expectSigned();
    }

    void expectSigned()
    {
        ASSERT_EQ(VELK(VELK_SignPKCS1)(reinterpret_cast<const unsigned char*>(DATA.data()),
                      static_cast<int>(DATA.size())),
            0)
            << VELK(VELK_GetErrorMsg)();
        EXPECT_TRUE(verifies(VELK(VELK_GetPKCS1Data)()));
    }

    // Any signature call now fails with a code and leaves no signature behind.
    void expectRefused(int rc)
    {
        EXPECT_NE(rc, 0);
        EXPECT_NE(VELK(VELK_GetErrorCode)(), 0);
        EXPECT_NE(VELK(VELK_GetErrorMsg)(), nullptr);
    }

    bool verifies(const char* base64)
    {
        std::string text = base64 ? base64 : "";
        std::vector<unsigned char> sig(text.size());
        int n = EVP_DecodeBlock(sig.data(), reinterpret_cast<const unsigned char*>(text.data()),
            static_cast<int>(text.size()));
        if (n <= 0)
            return false;
        while (!text.empty() && text.back() == '=') {
            text.pop_back();
            --n;
        }
        FILE* f = std::fopen((token.pki / "sign_new.pem").c_str(), "r");
        if (!f)
            return false;
        X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        EVP_PKEY* key = cert ? X509_get_pubkey(cert) : nullptr;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
            && EVP_DigestVerify(ctx, sig.data(), static_cast<size_t>(n),
                   reinterpret_cast<const unsigned char*>(DATA.data()), DATA.size())
                == 1;
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
        X509_free(cert);
        return ok;
    }

    token_ca::TokenCopy token;
    fs::path module;
};

TEST_P(ModuleGone, EveryCallAnswersAndTheNextSessionWorks)
{
    signWithCard();
    const Gone how = GetParam().how;
    if (how != Gone::DeletedWhileLoaded)
        VELK(VELK_Logout)();
    switch (how) {
    case Gone::DeletedAfterLogout:
    case Gone::DeletedWhileLoaded:
        fs::remove(module);
        break;
    case Gone::ReplacedByText:
        fs::remove(module);
        token_ca::writeBytes(module, "not a module\n", 13);
        break;
    case Gone::Emptied:
        fs::resize_file(module, 0);
        break;
    }

    if (how == Gone::DeletedWhileLoaded) {
        // The loaded module stays mapped: the session goes on, or answers a code.
        int rc = VELK(VELK_SignPKCS1)(
            reinterpret_cast<const unsigned char*>(DATA.data()), static_cast<int>(DATA.size()));
        if (rc == 0) {
            EXPECT_TRUE(verifies(VELK(VELK_GetPKCS1Data)()));
        }
        VELK(VELK_Logout)();
    }
    // No module now: every step of a new session answers a code.
    expectRefused(VELK(VELK_SetTokenType)(2, module.c_str()));
    expectRefused(VELK(VELK_GetCardStatus)());
    expectRefused(VELK(VELK_Login)(USER_PIN, nullptr));
    expectRefused(VELK(VELK_SelectCert)(1));
    expectRefused(VELK(VELK_SignPKCS1)(
        reinterpret_cast<const unsigned char*>(DATA.data()), static_cast<int>(DATA.size())));
    VELK(VELK_Logout)();

    // The module back: the next session signs again.
    fs::remove(module);
    fs::copy_file(SOFTHSM_MODULE, module);
    signWithCard();
    VELK(VELK_Logout)();
}

INSTANTIATE_TEST_SUITE_P(Faults, ModuleGone,
    ::testing::Values(Case { "deleted_after_logout", Gone::DeletedAfterLogout },
        Case { "deleted_while_loaded", Gone::DeletedWhileLoaded },
        Case { "replaced_by_text", Gone::ReplacedByText }, Case { "emptied", Gone::Emptied }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
