/*
 * Method rows for the card session, certificate, signature and IFX calls, each pairing a
 * page-visible name and an access level with a handler. Handlers call the front-end functions or
 * the card library's bound getters and put the answer in the call's reply. They then follow one of
 * a few error-state rules: fromLibrary takes the library's last code, fromResult hands the result
 * to answerCode with the card library as source, and cleared zeroes the code. Some rows leave the
 * state alone. tokenMethods exposes the static array unchanged.
 */
#include "token_methods.hpp"

#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "core/utf8.hpp"
#include "token_front.hpp"

#include <VELKCryptolib.h>

#include <chrono>
#include <thread>

namespace brisel3 {

namespace {

    // The same code the agent answers when a library function it needs is unbound.
    constexpr int NOT_SUPPORTED = 5004;
    // "GetCardStatus" gives a card just put in the reader a moment before it asks.
    constexpr auto CARD_STATUS_WAIT = std::chrono::seconds(1);

    // Error-state rules of the rows.
    void fromLibrary(MethodCall& call, std::string text)
    {
        // The reply is stored first; takeLibraryError then copies the card library's last code
        // into errorCode with errorFrom 0.
        call.replyText = std::move(text);
        takeLibraryError();
    }

    void fromLibrary(MethodCall& call, int result)
    {
        // An int result goes back as decimal text, e.g. -1 becomes "-1".
        fromLibrary(call, std::to_string(result));
    }

    void fromResult(MethodCall& call, int result)
    {
        answerCode(call, result, ERROR_FROM_CARD_LIBRARY);
    }

    void cleared(int from)
    {
        // For rows the agent reports as a success: errorCode 0 under the given owner.
        errorCode = 0;
        errorFrom = from;
    }

    // A front-end text is the reply; the library's error state follows.
    template <std::string (*Front)()> void frontText(MethodCall& call)
    {
        // Front is a template argument, so each row gets a distinct plain handler with no captured
        // state.
        fromLibrary(call, Front());
    }

    // The same for a card library getter called directly.
#define BRISEL3_LIBRARY_TEXT(fn)                                                                   \
    [](MethodCall& call) { fromLibrary(call, copied(BRISEL3_BOUND(handle1, fn)())); }

    // The card signs the UTF-16LE bytes of the page's text; the reply is "0" whatever the outcome,
    // which the page reads with "GetErrorCode".
    template <class Sign> void signText(MethodCall& call, Sign sign)
    {
        // The page's UTF-8 text becomes UTF-16LE bytes, e.g. "AB" becomes the four bytes 41 00 42
        // 00.
        const std::string bytes = utf8ToUtf16le(call.param(1));
        // The signer's return value is discarded; the outcome reaches the page only through the
        // library's error code.
        sign(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        fromLibrary(call, "0");
    }

    const MethodRow ROWS[] = {
        // Open methods: reading the selected certificate, and the XML verification the agent
        // does not offer.
        { "IFXVerify", Access::Open,
            [](MethodCall& call) {
                // The reply code and the reply text both carry 5004, and the agent owns the error,
                // so GetErrorCode reports 5004 as well.
                call.replyCode = NOT_SUPPORTED;
                call.replyText = std::to_string(NOT_SUPPORTED);
                errorCode = NOT_SUPPORTED;
                errorFrom = ERROR_FROM_AGENT;
            } },
        { "GetSelectedCertB64", Access::Open, frontText<GetSelectedCertB64> },
        { "GetSelectedCertSerial", Access::Open, frontText<GetSelectedCertSerial> },
        { "GetSelectedCertSubject", Access::Open, frontText<GetSelectedCertSubject> },
        { "GetSelectedCertIssuer", Access::Open, frontText<GetSelectedCertIssuer> },
        { "GetSelectedCertNotBefore", Access::Open, frontText<GetSelectedCertNotBefore> },
        { "GetSelectedCertNotAfter", Access::Open, frontText<GetSelectedCertNotAfter> },
        { "GetHiCertType", Access::Open, frontText<GetHiCertType> },
        { "GetHiCertTailCitizenID", Access::Open,
            BRISEL3_LIBRARY_TEXT(VELK_GetHiCertTailCitizenID) },
        { "GetHiCertUniformOrganizationID", Access::Open,
            BRISEL3_LIBRARY_TEXT(VELK_GetHiCertUniformOrganizationID) },

        // Gated methods.
        { "SetTokenType", Access::Gated,
            [](MethodCall& call) { fromLibrary(call, SetTokenType(call.paramInt(1))); } },
        { "GetCardStatus", Access::Gated,
            [](MethodCall& call) {
                // The handler sleeps on the thread serving the call for the whole second before
                // asking the library.
                std::this_thread::sleep_for(CARD_STATUS_WAIT);
                fromLibrary(call, GetCardStatus());
            } },
        { "GetCardType", Access::Gated,
            [](MethodCall& call) { call.replyText = std::to_string(getCardType()); } },
        { "GetGPKICardNo", Access::Gated, frontText<GetGPKICardNo> },
        // A cancelled PIN dialog answers 5070, yet "GetErrorCode" then tells the library's
        // last code, as the pages have always seen it.
        { "Login", Access::Gated,
            [](MethodCall& call) { fromLibrary(call, Login(call.param(1), std::string())); } },
        { "Logout", Access::Gated, [](MethodCall& call) { fromLibrary(call, Logout()); } },
        { "SelectCert", Access::Gated,
            [](MethodCall& call) { fromLibrary(call, SelectCert(call.paramInt(1))); } },
        { "SetProviderName", Access::Gated, doNothing },
        { "SignPKCS1", Access::Gated,
            [](MethodCall& call) { signText(call, BRISEL3_BOUND(handle1, VELK_SignPKCS1)); } },
        { "SignPKCS7", Access::Gated,
            [](MethodCall& call) { signText(call, BRISEL3_BOUND(handle1, VELK_SignPKCS7)); } },
        { "VerifyPKCS7", Access::Gated,
            [](MethodCall& call) {
                // Verification fills the library's verified-content and verified-certificate
                // buffers, which the GetVerified rows below read.
                fromResult(call, BRISEL3_BOUND(handle1, VELK_VerifyPKCS7)(call.param(1).c_str()));
            } },
        { "GetVerifiedContent", Access::Gated, BRISEL3_LIBRARY_TEXT(VELK_GetVerifiedContent) },
        { "GetVerifiedCertB64", Access::Gated, BRISEL3_LIBRARY_TEXT(VELK_GetVerifiedCertB64) },
        { "GetVerifiedCertSerial", Access::Gated,
            BRISEL3_LIBRARY_TEXT(VELK_GetVerifiedCertSerial) },
        { "GetVerifiedCertSubject", Access::Gated,
            BRISEL3_LIBRARY_TEXT(VELK_GetVerifiedCertSubject) },
        { "GetVerifiedCertIssuer", Access::Gated,
            BRISEL3_LIBRARY_TEXT(VELK_GetVerifiedCertIssuer) },
        { "GetVerifiedCertNotBefore", Access::Gated,
            BRISEL3_LIBRARY_TEXT(VELK_GetVerifiedCertNotBefore) },
        { "GetVerifiedCertNotAfter", Access::Gated,
            BRISEL3_LIBRARY_TEXT(VELK_GetVerifiedCertNotAfter) },
        { "GetVELKPKICardInfo", Access::Gated,
            [](MethodCall& call) {
                fromResult(call, BRISEL3_BOUND(handle1, VELK_GetVELKPKICardInfo)());
            } },
        { "GetVELKCardSN", Access::Gated,
            [](MethodCall& call) {
                // The library's error code is not read: the page sees 0, owned by the card
                // library, whatever the call did.
                call.replyText = copied(BRISEL3_BOUND(handle1, VELK_GetVELKCardSN)());
                cleared(ERROR_FROM_CARD_LIBRARY);
            } },
        { "GetVELKCardType", Access::Gated,
            [](MethodCall& call) {
                // Same error rule as GetVELKCardSN.
                call.replyText = copied(BRISEL3_BOUND(handle1, VELK_GetVELKCardType)());
                cleared(ERROR_FROM_CARD_LIBRARY);
            } },
        { "GetCardPriSec", Access::Gated, BRISEL3_LIBRARY_TEXT(VELK_GetCardPriSec) },
        { "readGPKIUserData", Access::Gated, [](MethodCall&) { cleared(ERROR_FROM_AGENT); } },
        { "getGPKIUserData", Access::Gated, doNothing },
        { "SignPKCS7ByFile", Access::Gated, [](MethodCall&) { cleared(ERROR_FROM_AGENT); } },
        { "SignPKCS7ByBigFile", Access::Gated, [](MethodCall&) { cleared(ERROR_FROM_AGENT); } },
        { "GetPKCS1Data", Access::Gated, BRISEL3_LIBRARY_TEXT(VELK_GetPKCS1Data) },
        { "GetPKCS7Data", Access::Gated, BRISEL3_LIBRARY_TEXT(VELK_GetPKCS7Data) },
        { "IFXSign", Access::Gated,
            [](MethodCall& call) {
                // Parameters go to the front-end in page order; it swaps the second and third for
                // the library.
                fromResult(call, IFXSign(call.param(1), call.param(2), call.param(3)));
            } },
        { "GetIfxSignData", Access::Gated, BRISEL3_LIBRARY_TEXT(retIFXSign2XML) },
        { "SetXmlOutputEncoding", Access::Gated, doNothing },
        { "GetPortEx", Access::Gated, doNothing },
    };

#undef BRISEL3_LIBRARY_TEXT

} // namespace

std::span<const MethodRow> tokenMethods()
{
    // A span over the static array, valid for the life of the process.
    return ROWS;
}

} // namespace brisel3
