// Fuzz target for the certificate parsers of VELKCryptolib: the input is DER (a certificate, a
// PKCS#7 SignedData or a bare extension), handed to VELK_ParserCert and VELK_VerifyPKCS7 as Base64
// the way pages send it, and to the subject-directory-attribute walk and DERObjectIdentifier as
// bytes. None may crash or read outside the input, and every text they leave must be terminated.
#include "VELKCryptolib.h"
#include "api/velk_state.hpp"
#include "token/p11_main.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void readAll(const char* (*const* getters)(), size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const char* text = getters[i]();
        if (text != nullptr && std::strlen(text) > 1 << 20)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char, decltype(&std::free)> base64(velk::base64Text(data, size), &std::free);
    if (!base64)
        return 0;

    static const char* (*const PARSED[])() = { VELK_GetCHTSDAField1Type, VELK_GetCHTSDAField2Type,
        VELK_GetCHTSDAField3Type, VELK_GetCHTSDAField1Value, VELK_GetCHTSDAField2Value,
        VELK_GetCHTSDAField3Value, VELK_GetHiCertType, VELK_GetHiCertTailCitizenID,
        VELK_GetHiCertUniformOrganizationID, VELK_GetVerifiedCertB64, VELK_GetVerifiedCertSerial,
        VELK_GetVerifiedCertSubject, VELK_GetVerifiedCertIssuer, VELK_GetVerifiedCertNotBefore,
        VELK_GetVerifiedCertNotAfter, VELK_GetVerifiedContent, VELK_GetErrorMsg };
    VELK_ParserCert(base64.get());
    readAll(PARSED, std::size(PARSED));
    VELK_VerifyPKCS7(base64.get());
    readAll(PARSED, std::size(PARSED));
    std::string finger;
    velk::CertFinger(base64.get(), finger);

    velk::CHT_DSA_st area[velk::CHT_ENTRY_COUNT] {};
    velk::parseExtSDA(data, size, area);
    for (const auto& entry : area)
        if (strnlen(entry.type, sizeof entry.type) == sizeof entry.type
            || strnlen(entry.value, sizeof entry.value) == sizeof entry.value)
            std::abort();
    velk::DERObjectIdentifier(data, size);
    return 0;
}
