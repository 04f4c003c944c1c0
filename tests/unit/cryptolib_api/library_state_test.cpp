/*
 * Checks the library's two error levels: the operation's velk::ErrorCode and errorMsg, and the
 * API's values read through VELK_GetErrorCode and VELK_GetErrorMsg, which change only when copied
 * across. The state is reset before and after each case, so no case inherits another's values.
 */
#include "api/velk_state.hpp"

#include <VELKCryptolib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class LibraryState : public ::testing::Test
{
protected:
    void SetUp() override { velk::resetLibraryState(); }
    void TearDown() override { velk::resetLibraryState(); }
};

TEST_F(LibraryState, StartsInPkcs11ModeWithoutError)
{
    EXPECT_EQ(velk::v_TokenType, 2);
    EXPECT_EQ(velk::v_CardType, 0);
    EXPECT_EQ(VELK_GetErrorCode(), 0);
    EXPECT_STREQ(VELK_GetErrorMsg(), "");
}

// The API reports its own level: an operation's message reaches it only when copied, cut to the
// API buffer.
TEST_F(LibraryState, OperationMessageReachesApiOnlyWhenCopied)
{
    velk::ErrorCode = velk::code::NO_SLOT;
    velk::copyCut(velk::errorMsg, velk::msg::NO_SLOT);
    EXPECT_EQ(VELK_GetErrorCode(), 0);
    EXPECT_STREQ(VELK_GetErrorMsg(), "");

    // Copying takes two steps: the code by assignment, the message by copyErrorMsgToApi.
    velk::api::ErrorCode = static_cast<int>(velk::ErrorCode);
    velk::copyErrorMsgToApi();
    EXPECT_EQ(VELK_GetErrorCode(), 36898);
    EXPECT_STREQ(VELK_GetErrorMsg(), "no slot!!");

    // A message of errorMsgLen-1 characters reaches the API cut to TEXT_BUFFER_SIZE-1.
    std::string longText(velk::errorMsgLen - 1, 'x');
    velk::copyCut(velk::errorMsg, longText.c_str());
    velk::copyErrorMsgToApi();
    EXPECT_EQ(std::strlen(VELK_GetErrorMsg()), velk::TEXT_BUFFER_SIZE - 1);
}

TEST_F(LibraryState, CopyCutKeepsRoomForTheTerminator)
{
    char buffer[4];
    std::memset(buffer, 'z', sizeof buffer);
    // In four bytes, copyCut keeps three characters and the terminator; a null source gives an
    // empty string.
    velk::copyCut(buffer, "abcdef");
    EXPECT_STREQ(buffer, "abc");
    velk::copyCut(buffer, nullptr);
    EXPECT_STREQ(buffer, "");
}

} // namespace
