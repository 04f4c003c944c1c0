// Token sessions against the scriptable module, for what SoftHSM2 cannot show: a PIN that locks,
// a module without a token ahead of one with a token, and two tokens with the same label.
#include "fake_cryptoki.h"
#include "token/p11_main.hpp"
#include "token_ca_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const CK_FLAGS READY = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;

class TokenFake : public ::testing::Test
{
protected:
    void SetUp() override { fake_reset(); }

    void TearDown() override { velk::interfinalize(); }

    // The test CA's SoftHSM2 token behind a module path that names the HiCOS module.
    std::string softHsmAsHiCos()
    {
        EXPECT_TRUE(token.make("token-fake"));
        fs::path link = token.dir / "libHiCOSPKCS11.so";
        fs::create_symlink(SOFTHSM_MODULE, link);
        return link.string();
    }

    token_ca::TokenCopy token;
};

TEST_F(TokenFake, PinErrorsAndLock)
{
    fake_add_slot("Reader", "Fake Card", CKR_OK, READY);
    fake_set_pin("1111", 2);
    ASSERT_EQ(VELK_SetTokenType(2, FAKE_MODULE), 0);
    ASSERT_EQ(VELK_GetCardStatus(), 0);
    EXPECT_EQ(VELK_GetCardType(), 3);
    EXPECT_EQ(VELK_Login("0000", nullptr), 36897);
    EXPECT_STREQ(VELK_GetErrorMsg(), "PINCode Error!!");
    EXPECT_EQ(VELK_Login("0000", nullptr), 36896);
    EXPECT_STREQ(VELK_GetErrorMsg(), "PINCode Lock!!");
    EXPECT_EQ(VELK_Login("1111", nullptr), 36896);
    EXPECT_EQ(velk::change_pin("1111", "2222"), 36916);
    EXPECT_STREQ(velk::errorMsg, "pin lock!!");
    // Any other refusal keeps the module's own text.
    fake_force_rv("C_Login", CKR_DEVICE_ERROR);
    EXPECT_EQ(VELK_Login("1111", nullptr), 36870);
    EXPECT_NE(std::string(VELK_GetErrorMsg()).find("Device error"), std::string::npos)
        << VELK_GetErrorMsg();
}

TEST_F(TokenFake, ModuleWithoutTokenIsPassedOver)
{
    fake_add_slot("Empty reader", "", CKR_TOKEN_NOT_PRESENT, 0);
    const std::string list = std::string(FAKE_MODULE) + "," + softHsmAsHiCos();
    ASSERT_EQ(VELK_SetTokenType(2, list.c_str()), 0);
    ASSERT_EQ(VELK_GetCardStatus(), 0);
    EXPECT_EQ(VELK_GetCardType(), 1);
    ASSERT_NE(velk::slot, nullptr);
    EXPECT_STREQ(velk::slot->token->label, "Brisel3 Card");
}

TEST_F(TokenFake, LabelOnlyInALaterModuleIsNotFound)
{
    fake_add_slot("Reader", "Fake Card", CKR_OK, READY);
    const std::string list = std::string(FAKE_MODULE) + "," + softHsmAsHiCos();
    ASSERT_EQ(VELK_SetTokenType(2, list.c_str()), 0);
    EXPECT_EQ(VELK_GetCardStatus4ReaderName("Brisel3 Card"), 36864);
    EXPECT_EQ(VELK_GetCardStatus4ReaderName("Fake Card"), 0);
}

TEST_F(TokenFake, SameLabelTakesTheLaterSlot)
{
    fake_add_slot("First reader", "Twin", CKR_OK, READY);
    fake_add_slot("Second reader", "Twin", CKR_OK, READY);
    ASSERT_EQ(VELK_SetTokenType(2, FAKE_MODULE), 0);
    ASSERT_EQ(VELK_GetCardStatus(), 0);
    ASSERT_NE(velk::slot, nullptr);
    EXPECT_STREQ(velk::slot->description, "Second reader");
}

// A module that another user of the process has already initialised answers C_Initialize with
// CKR_CRYPTOKI_ALREADY_INITIALIZED; the failed load must leave that user's session alone and
// never call C_Finalize. A module that this load did initialise is finalised again on failure.
struct InitCleanupCase
{
    const char* name;
    bool initialisedElsewhere;
    const char* failing; // the call made to fail, or null
    const char* expectedLog;
};

void PrintTo(const InitCleanupCase& c, std::ostream* os)
{
    *os << c.name;
}

class InitCleanup : public TokenFake, public ::testing::WithParamInterface<InitCleanupCase>
{
};

TEST_P(InitCleanup, FinalizesOnlyWhatItInitialised)
{
    const InitCleanupCase& c = GetParam();
    void* library = dlopen(FAKE_MODULE, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    ASSERT_NE(getList, nullptr);
    CK_FUNCTION_LIST* other = nullptr;
    ASSERT_EQ(getList(&other), CKR_OK);
    if (c.initialisedElsewhere) {
        ASSERT_EQ(other->C_Initialize(nullptr), CKR_OK);
    }
    if (c.failing != nullptr)
        fake_force_rv(c.failing, CKR_FUNCTION_FAILED);
    fake_clear_log();
    EXPECT_EQ(velk::interinitialize(FAKE_MODULE), 36866);
    EXPECT_STREQ(fake_call_log(), c.expectedLog);
    EXPECT_EQ(velk::ctx, nullptr);
    if (c.initialisedElsewhere) {
        EXPECT_EQ(other->C_Finalize(nullptr), CKR_OK);
    }
    dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitCleanup,
    ::testing::Values(
        InitCleanupCase { "already_initialised_elsewhere", true, nullptr, "C_Initialize" },
        InitCleanupCase { "initialise_fails", false, "C_Initialize", "C_Initialize" },
        InitCleanupCase { "info_fails_after_initialising", false, "C_GetInfo",
            "C_Initialize,C_GetInfo,C_Finalize" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
