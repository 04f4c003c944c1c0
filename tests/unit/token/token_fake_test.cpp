// Token sessions against the scriptable module, for what SoftHSM2 cannot show: a PIN that locks,
// a module without a token ahead of one with a token, and two tokens with the same label.
#include "fake_cryptoki.h"
#include "token/p11_main.hpp"
#include "token_ca_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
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

} // namespace
