// Start-up against the built resource folder: the libraries are opened and bound by name, the
// module list and the variant come out as the pages and the card library expect.
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "core/messages.hpp"
#include "core/startup.hpp"

#include <VELKCryptolib.h>
#include <gtest/gtest.h>

using namespace brisel3;

namespace {

TEST(StartUp, OpensAndBindsTheCardLibrary)
{
    handle1.resetForTests();
    handle2.resetForTests();
    handle3.resetForTests();
    resetAgentState();
    startUp({ 8443, 3 }, RESOURCE_DIR);

    EXPECT_EQ(port.load(), 8443);
    EXPECT_EQ(dllnumber, 3);
    EXPECT_STREQ(
        pkcs11ATXPath, RESOURCE_DIR "/libHiCOSPKCS11.so," RESOURCE_DIR "/libQUINMARKPKCS11.so");

    ASSERT_TRUE(handle1.isOpen()) << handle1.path();
    for (const char* name :
        { "base64_encode", "base64_decode", "IFXSign1", "IFXSign2", "retIFXSign1XML",
            "retIFXSign2XML", "retSignatureInfoHash", "VELK_GetErrorCode", "VELK_GetErrorMsg" })
        EXPECT_NE(handle1.symbol(name), nullptr) << name;

    // The bound Base64 is the library's own, called through the agent's binding.
    const unsigned char abc[] = { 'a', 'b', 'c' };
    unsigned char out[8] = {};
    size_t size = sizeof out;
    ASSERT_EQ(BRISEL3_BOUND(handle1, base64_encode)(out, &size, abc, sizeof abc), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "YWJj");

    // Variants 2 and 3 report the card library's own message for its codes.
    errorCode = 36864;
    errorFrom = ERROR_FROM_CARD_LIBRARY;
    EXPECT_EQ(GetErrorMsg(), BRISEL3_BOUND(handle1, VELK_GetErrorMsg)());
    errorFrom = ERROR_FROM_AGENT;
    language = LANGUAGE_ENGLISH;
    errorCode = 3001;
    EXPECT_EQ(GetErrorMsg(), "Not yet authenticate");
}

TEST(StartUp, MissingLibrariesDoNotStopIt)
{
    handle1.resetForTests();
    handle2.resetForTests();
    handle3.resetForTests();
    startUp({ 1, 1 }, "/nonexistent/folder");
    EXPECT_FALSE(handle1.isOpen());
    EXPECT_EQ(handle1.boundCount(), 0u);
    EXPECT_THROW(BRISEL3_BOUND(handle1, VELK_GetErrorCode), UnboundFunction);
}

} // namespace
