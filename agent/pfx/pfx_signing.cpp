#include "pfx_signing.hpp"

#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "pfx_state.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <cstdint>

namespace brisel3 {

namespace {

    std::string copied(const char* text)
    {
        return text ? std::string(text) : std::string();
    }

    void appendUnit(std::string& out, uint32_t unit)
    {
        out += static_cast<char>(unit & 0xff);
        out += static_cast<char>(unit >> 8);
    }

    // The code point starting at `i` (advancing it), or nothing for a malformed sequence.
    std::optional<uint32_t> nextCodePoint(std::string_view text, size_t& i)
    {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        unsigned char lead = byte(i);
        size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6    ? 2
            : (lead >> 4) == 0xe    ? 3
            : (lead >> 3) == 0x1e   ? 4
                                    : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            return std::nullopt;
        }
        uint32_t cp = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xc0) != 0x80) {
                ++i;
                return std::nullopt;
            }
            cp = (cp << 6) | (byte(i + k) & 0x3f);
        }
        static const uint32_t MINIMUM[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (cp < MINIMUM[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            ++i;
            return std::nullopt;
        }
        i += length;
        return cp;
    }

    template <class Sign, class Result>
    std::optional<std::string> signText(const std::string& text, Sign sign, Result result)
    {
        const std::string bytes = utf8ToUtf16le(text);
        errorCode = sign(
            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        errorFrom = ERROR_FROM_AGENT;
        if (errorCode != 0)
            return std::nullopt;
        return copied(result());
    }

    std::string validityText(std::string (*read)(const X509*))
    {
        errorCode = 0;
        errorFrom = ERROR_FROM_AGENT;
        if (!signerCert) {
            errorCode = PFX_NO_SIGNER;
            return {};
        }
        return read(signerCert);
    }

} // namespace

std::string utf8ToUtf16le(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = nextCodePoint(text, i).value_or(0xfffd);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendUnit(out, 0xd800 + (cp >> 10));
            appendUnit(out, 0xdc00 + (cp & 0x3ff));
        } else {
            appendUnit(out, cp);
        }
    }
    return out;
}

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
    switch (dllnumber) {
    case 1:
        return CertFinger1;
    case 2:
    case 3: {
        std::string finger = copied(handle1.get<const char*()>("VELK_GetCertFinger")());
        errorCode = handle1.get<int()>("VELK_GetErrorCode")();
        errorFrom = ERROR_FROM_CARD_LIBRARY;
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
    return signText(text, BRISEL3_BOUND(handle2, PKCS1Sign), BRISEL3_BOUND(handle2, getPKCS1Data));
}

std::optional<std::string> SignPkcs7(const std::string& text, int)
{
    return signText(text, BRISEL3_BOUND(handle2, PKCS7Sign), BRISEL3_BOUND(handle2, getPKCS7Data));
}

} // namespace brisel3
