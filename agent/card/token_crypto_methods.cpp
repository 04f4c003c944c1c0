/*
 * Table of the token crypto methods, all gated, each forwarding to the library bound to handle1.
 * Calls that return a code use answerResult, which records the code as a card-library error. Text
 * getters use answerText, except the CSR and MAC getters, which use answerLibraryText and take the
 * library's last error instead. Four Pkcs7 names map to doNothing. Symmetric keys pass through
 * Key, which fixes them at 24 bytes and clears them after the call.
 */
#include "token_crypto_methods.hpp"

#include "VELKCryptolib.h"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"

#include <openssl/crypto.h>

#include <array>
#include <string>

namespace brisel3 {

namespace {

    constexpr std::size_t KEY_SIZE = 24;

    // The row's text is the decimal of the function's result, which becomes the error code too.
    void answerResult(MethodCall& call, int result)
    {
        // The code is tagged as coming from the card library rather than the agent.
        answerCode(call, result, ERROR_FROM_CARD_LIBRARY);
    }

    // A reading method answers the library's text; null or empty gives no reply text.
    void answerText(MethodCall& call, const char* text)
    {
        call.replyText = copied(text);
        // errorCode is left as the previous call set it; only its source changes.
        errorFrom = ERROR_FROM_CARD_LIBRARY;
    }

    // Reading methods whose error state follows the library's last code.
    void answerLibraryText(MethodCall& call, const char* text)
    {
        call.replyText = copied(text);
        // The error state is taken from the library's last code instead of being tagged only.
        takeLibraryError();
    }

    // The library reads exactly 24 key bytes: a shorter key text from the page is padded with
    // zeros rather than read past its end.
    struct Key
    {
        explicit Key(const std::string& text)
        {
            // copy writes at most 24 characters and no terminator, and the rest stays zero from
            // the initializer; a 10-character key gives 10 bytes and 14 zeros, while a
            // 30-character key keeps its first 24.
            text.copy(reinterpret_cast<char*>(bytes.data()), KEY_SIZE);
        }
        // OPENSSL_cleanse clears the key bytes in a way the compiler cannot optimise out.
        ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
        // Copying is deleted, so each key exists in a single buffer that gets cleared.
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        std::array<unsigned char, KEY_SIZE> bytes {};
    };

    const unsigned char* bytes(const std::string& text)
    {
        // The pointer stays valid for the full expression in which the library call is made.
        return reinterpret_cast<const unsigned char*>(text.c_str());
    }

    int length(const std::string& text)
    {
        // The length is passed on its own, so data with NUL bytes reaches the library whole.
        return static_cast<int>(text.size());
    }

    const MethodRow ROWS[] = {
        { "Hash", Access::Gated,
            [](MethodCall& call) {
                // Parameter 1's bytes go with their length, and parameter 2 is passed on as an
                // integer.
                answerResult(call,
                    BRISEL3_BOUND(handle1, VELK_Hash)(
                        bytes(call.param(1)), length(call.param(1)), call.paramInt(2)));
            } },
        { "HashFile", Access::Gated,
            [](MethodCall& call) {
                // Parameter 1 is passed as a file path string and parameter 2 as an integer.
                answerResult(call,
                    BRISEL3_BOUND(handle1, VELK_HashFile)(call.param(1).c_str(), call.paramInt(2)));
            } },
        { "GetHashedData", Access::Gated,
            [](MethodCall& call) {
                answerText(call, BRISEL3_BOUND(handle1, VELK_GetHashedData)());
            } },
        { "MakePKCS10", Access::Gated,
            [](MethodCall& call) {
                // Two integer parameters and one string are passed in their order.
                answerResult(call,
                    BRISEL3_BOUND(handle1, VELK_MakePKCS10)(
                        call.paramInt(1), call.paramInt(2), call.param(3).c_str()));
            } },
        { "GetBase64CSR", Access::Gated,
            [](MethodCall& call) {
                // Text read after MakePKCS10; the error state follows the library's last code.
                answerLibraryText(call, BRISEL3_BOUND(handle1, VELK_GetBase64CSR)());
            } },
        { "GetBase64MAC", Access::Gated,
            [](MethodCall& call) {
                answerLibraryText(call, BRISEL3_BOUND(handle1, VELK_GetBase64MAC)());
            } },
        { "ImportCert", Access::Gated,
            [](MethodCall& call) {
                // Both parameters go as C strings.
                answerResult(call,
                    BRISEL3_BOUND(handle1, VELK_ImportCert)(
                        call.param(1).c_str(), call.param(2).c_str()));
            } },
        { "CertEncrypt", Access::Gated,
            [](MethodCall& call) {
                // Parameter 1 goes as a C string; parameter 2 as bytes with their length.
                answerResult(call,
                    BRISEL3_BOUND(handle1, VELK_CertEncrypt)(
                        call.param(1).c_str(), bytes(call.param(2)), length(call.param(2))));
            } },
        { "CertEncryptPkcs7", Access::Gated, doNothing },
        { "CertDecryptPkcs7", Access::Gated, doNothing },
        { "GetCertEncryptedData", Access::Gated,
            [](MethodCall& call) {
                // The reply is the library's text; a null or empty text leaves no reply text.
                answerText(call, BRISEL3_BOUND(handle1, VELK_GetCertEncryptedData)());
            } },
        { "GetSymEncryptedData", Access::Gated,
            [](MethodCall& call) {
                answerText(call, BRISEL3_BOUND(handle1, VELK_GetSymEncryptedData)());
            } },
        { "GetSymDecryptedData", Access::Gated,
            [](MethodCall& call) {
                answerText(call, BRISEL3_BOUND(handle1, VELK_GetSymDecryptedData)());
            } },
        { "SymEncrypt", Access::Gated,
            [](MethodCall& call) {
                // The key object lives to the end of the lambda, so the bytes are cleared only
                // after the library has returned.
                Key key(call.param(1));
                answerResult(call,
                    BRISEL3_BOUND(handle1, VELK_SymEncrypt)(
                        key.bytes.data(), bytes(call.param(2)), length(call.param(2))));
            } },
        { "SymDecrypt", Access::Gated,
            [](MethodCall& call) {
                Key key(call.param(1));
                // Unlike SymEncrypt, the data goes as a C string with no length, so the library
                // reads it up to its first NUL.
                answerResult(call,
                    BRISEL3_BOUND(handle1, VELK_SymDecrypt)(
                        key.bytes.data(), call.param(2).c_str()));
            } },
        { "GetEncryptPkcs7", Access::Gated, doNothing },
        { "GetDecryptPkcs7", Access::Gated, doNothing },
    };

} // namespace

std::span<const MethodRow> tokenCryptoMethods()
{
    // The span refers to the static table, so it stays valid for the life of the process.
    return ROWS;
}

} // namespace brisel3
