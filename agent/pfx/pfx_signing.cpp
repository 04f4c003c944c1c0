/*
 * Reads the fields of the PFX library's current file and signs with its key. Plain field getters
 * copy the library's texts. Validity times come from signerCert through the pfx_state time
 * readers. Signing converts UTF-8 to UTF-16LE, takes errorCode from the library and fetches the
 * Base64 result only on success. Where the fingerprint comes from depends on dllnumber.
 */
#include "pfx_signing.hpp"

#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "pfx_state.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <VELKCryptolib.h>

namespace brisel3 {

namespace {

    template <class Sign, class Result>
    std::optional<std::string> signText(const std::string& text, Sign sign, Result result)
    {
        // Example: the page text "AB" becomes the four bytes 41 00 42 00, and those bytes are what
        // gets signed.
        const std::string bytes = utf8ToUtf16le(text);
        errorCode = sign(
            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        // errorFrom is set on success too, so the code, zero or not, is attributed to the agent.
        errorFrom = ERROR_FROM_AGENT;
        if (errorCode != 0)
            return std::nullopt;
        // result() is called only after a zero code, so a failed signing never returns library
        // output.
        return copied(result());
    }

    std::string validityText(std::string (*read)(const X509*))
    {
        // Reset first so an earlier error does not survive a successful read.
        errorCode = 0;
        errorFrom = ERROR_FROM_AGENT;
        // signerCert is nullptr until a load succeeds, and SelectSigner clears it again when its
        // filter rejects the file.
        if (!signerCert) {
            errorCode = PFX_NO_SIGNER;
            return {};
        }
        return read(signerCert);
    }

} // namespace

std::string GetCertB64()
{
    return copied(BRISEL3_BOUND(handle2, getX509Base64Cert)());
}

std::string GetCertSubject()
{
    return copied(BRISEL3_BOUND(handle2, getX509Subject)());
}

std::string GetCertSubjectCN()
{
    return copied(BRISEL3_BOUND(handle2, getX509CommonName)());
}

std::string GetCertIssuer()
{
    return copied(BRISEL3_BOUND(handle2, getX509Issuer)());
}

std::string GetCertSerial()
{
    return copied(BRISEL3_BOUND(handle2, getX509Serial)());
}

std::string GetCertNotBefore()
{
    return validityText(notBeforeText);
}

std::string GetCertNotAfter()
{
    return validityText(notAfterText);
}

std::optional<std::string> GetCertFinger()
{
    // With variant 1, the fingerprint stored by commitSigner for the last accepted file is
    // returned without any library call.
    switch (dllnumber) {
    case 1:
        return CertFinger1;
    case 2:
    case 3: {
        std::string finger = copied(BRISEL3_BOUND(handle1, VELK_GetCertFinger)());
        // Taken right after the fingerprint call so that the error code belongs to that call.
        takeLibraryError();
        return finger;
    }
    default:
        return std::nullopt;
    }
}

std::string GetSignerPfxFilePath()
{
    return signerPfxFilepath;
}

std::string GetSignerPfxFileName()
{
    return signerPfxFilename;
}

std::optional<std::string> SignPkcs1(const std::string& text, int)
{
    // The int argument is ignored.
    return signText(text, BRISEL3_BOUND(handle2, PKCS1Sign), BRISEL3_BOUND(handle2, getPKCS1Data));
}

std::optional<std::string> SignPkcs7(const std::string& text, int)
{
    return signText(text, BRISEL3_BOUND(handle2, PKCS7Sign), BRISEL3_BOUND(handle2, getPKCS7Data));
}

} // namespace brisel3
