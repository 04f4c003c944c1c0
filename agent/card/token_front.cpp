/*
 * Thin wrappers that call the card library, and for one variant the bank IC card library, through
 * BRISEL3_BOUND, which throws UnboundFunction instead of calling a missing function. Text results
 * are copied out of the library's buffers at once, and certificate subject and issuer pass through
 * pageName. Login takes the PIN from its argument or from the PIN dialog through the shared
 * `password`. IFXSign chains the library's steps in a fixed order: IFXSign1 prepares the document,
 * its SignedInfo digest is decoded and signed on the card, and IFXSign2 receives that signature
 * with the selected certificate's details.
 */
#include "token_front.hpp"

#include "../../bankcard/SolvaneCARDJNI.h"
#include "card_dialogs.hpp"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"

#include <VELKCryptolib.h>

#include <array>

namespace brisel3 {

namespace {

    // The decoded SignedInfo digest lands in a buffer this large.
    constexpr size_t DIGEST_BUFFER_SIZE = 200;

} // namespace

std::string pageName(std::string_view oneLine)
{
    // substr(1) on an empty view would throw std::out_of_range, so an empty name returns early.
    if (oneLine.empty())
        return {};
    std::string name(oneLine.substr(1));
    for (char& c : name) {
        if (c == '/')
            c = ',';
    }
    return name;
}

int SetTokenType(int tokenType)
{
    return BRISEL3_BOUND(handle1, VELK_SetTokenType)(tokenType, pkcs11ATXPath);
}

int GetCardStatus()
{
    return BRISEL3_BOUND(handle1, VELK_GetCardStatus)();
}

int getCardType()
{
    switch (dllnumber) {
    case 4: {
        int type = BRISEL3_BOUND(handle3, GetCardType)();
        // Only the owner changes here: errorCode keeps whatever value it had before the call.
        errorFrom = ERROR_FROM_AGENT;
        return type;
    }
    case 2:
    case 3: {
        int type = BRISEL3_BOUND(handle1, VELK_GetCardType)();
        takeLibraryError();
        return type;
    }
    default:
        return 0;
    }
}

std::string GetGPKICardNo()
{
    return copied(BRISEL3_BOUND(handle1, VELK_GetGPKICardNo)());
}

int Login(const std::string& pin, const std::string& pfxPath)
{
    auto login = BRISEL3_BOUND(handle1, VELK_Login);
    int result = 0;
    if (!pin.empty()) {
        result = login(pin.c_str(), pfxPath.c_str());
    } else {
        // A cancelled dialog wrote nothing into `password`.
        if (cardDialogs().askPin() != 0) {
            // The library is not called and its error state is not read, so errorCode stays 5070,
            // owned by the agent.
            errorCode = LOGIN_CANCELLED;
            errorFrom = ERROR_FROM_AGENT;
            return LOGIN_CANCELLED;
        }
        // The dialog left the typed PIN in the shared `password`.
        result = login(password.c_str(), pfxPath.c_str());
        // The typed PIN has done its work.
        wipe(password);
    }
    takeLibraryError();
    return result;
}

int Logout()
{
    return BRISEL3_BOUND(handle1, VELK_Logout)();
}

int SelectCert(int usage)
{
    return BRISEL3_BOUND(handle1, VELK_SelectCert)(usage);
}

std::string GetSelectedCertB64()
{
    return copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertB64)());
}

std::string GetSelectedCertSerial()
{
    return copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertSerial)());
}

std::string GetSelectedCertNotBefore()
{
    return copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertNotBefore)());
}

std::string GetSelectedCertNotAfter()
{
    return copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertNotAfter)());
}

std::string GetSelectedCertSubject()
{
    return pageName(copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertSubject)()));
}

std::string GetSelectedCertIssuer()
{
    return pageName(copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertIssuer)()));
}

std::string GetHiCertType()
{
    return copied(BRISEL3_BOUND(handle1, VELK_GetHiCertType)());
}

int IFXSign(const std::string& xmlDocument, const std::string& second, const std::string& third)
{
    errorCode = 0;
    // The page names the signature in its second parameter and the elements to sign in its
    // third; the library takes them the other way round.
    errorCode
        = BRISEL3_BOUND(handle1, IFXSign1)(xmlDocument.c_str(), third.c_str(), second.c_str());
    // Each failing step returns its own code; the library's error state is not read on this path.
    if (errorCode != 0)
        return errorCode;

    // Both texts are copied before the next library call, which may reuse the buffers they came
    // from.
    const std::string prepared = copied(BRISEL3_BOUND(handle1, retIFXSign1XML)());
    const std::string digest = copied(BRISEL3_BOUND(handle1, retSignatureInfoHash)());

    std::array<unsigned char, DIGEST_BUFFER_SIZE> hash {};
    // In: the buffer's 200-byte capacity; out: the number of bytes decoded.
    size_t length = hash.size();
    if (BRISEL3_BOUND(handle1, base64_decode)(hash.data(), &length,
            reinterpret_cast<const unsigned char*>(digest.data()), digest.size())
        != 0)
        length = 0; // nothing usable was decoded: the card refuses an empty digest
    // The card key signs the raw SignedInfo digest bytes, not the XML.
    errorCode = BRISEL3_BOUND(handle1, VELK_SignHashPKCS1)(hash.data(), static_cast<int>(length));
    if (errorCode != 0)
        return errorCode;

    const std::string signature = copied(BRISEL3_BOUND(handle1, VELK_GetPKCS1Data)());
    // Issuer and subject here stay in the library's one-line form and are not converted by
    // pageName as GetSelectedCertIssuer and GetSelectedCertSubject are.
    const std::string issuer = copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertIssuer)());
    const std::string serial = copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertSerial)());
    const std::string subject = copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertSubject)());
    const std::string certificate = copied(BRISEL3_BOUND(handle1, VELK_GetSelectedCertB64)());
    // On success the completed document stays inside the library; only the code comes back from
    // here.
    errorCode = BRISEL3_BOUND(handle1, IFXSign2)(prepared.c_str(), signature.c_str(),
        issuer.c_str(), serial.c_str(), subject.c_str(), certificate.c_str());
    return errorCode;
}

} // namespace brisel3
