// The scripted card library: see fake_card_library.hpp.
#include "fake_card_library.hpp"

#include <VELKCryptolib.h>

#include <openssl/evp.h>

namespace {

// The single script and call log that every exported function reads and writes; fake_card_library
// hands out its address.
FakeCardLibrary state;

// A null pointer is logged as null without quotes. That keeps it apart from an empty string,
// logged as "", and from the text "null", logged with quotes.
std::string quoted(const char* text)
{
    return text ? "\"" + std::string(text) + "\"" : "null";
}

// Logs the call with its arguments first and only then looks up the result. A function with no
// scripted result answers 0.
int result(const std::string& name, const std::string& args = {})
{
    state.calls.push_back(name + "(" + args + ")");
    auto it = state.results.find(name);
    return it == state.results.end() ? 0 : it->second;
}

// Arguments are never logged here. The returned pointer points into the map's string, so it stays
// valid until that entry is changed or reset() runs.
const char* text(const std::string& name)
{
    state.calls.push_back(name + "()");
    auto it = state.texts.find(name);
    return it == state.texts.end() ? nullptr : it->second.c_str();
}

// Keeps the exact bytes but logs only their count. For example, "AB" sent as UTF-16LE arrives as 4
// bytes and is logged as "VELK_SignPKCS1(4)".
int sign(const std::string& name, const unsigned char* data, int length)
{
    state.lastSigned.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return result(name, std::to_string(length));
}

} // namespace

extern "C" {

FakeCardLibrary* fake_card_library()
{
    return &state;
}

// Writes nothing to calls. An agent reading the error code after each call therefore leaves the
// expected call lists unchanged.
int VELK_GetErrorCode(void)
{
    return state.apiCode;
}

const char* VELK_GetErrorMsg(void)
{
    return text("VELK_GetErrorMsg");
}

// Really decodes, using OpenSSL, and never consults results. Its call line carries no arguments.
int base64_decode(unsigned char* dst, size_t* dlen, const unsigned char* src, size_t slen)
{
    state.calls.push_back("base64_decode()");
    std::vector<unsigned char> out(slen + 3);
    // EVP_DecodeBlock writes 3 bytes for every 4 input characters, so slen + 3 is enough room. It
    // returns a negative value for input it cannot read, such as "@@@", and the function then
    // returns 18.
    int n = EVP_DecodeBlock(out.data(), src, static_cast<int>(slen));
    if (n < 0)
        return 18;
    // EVP_DecodeBlock also counts the bytes produced by padding, so each trailing '=' removes one
    // byte. For example, 44 characters ending in one '=' decode to 33 bytes, and 33 − 1 = 32 are
    // kept.
    while (slen > 0 && src[slen - 1] == '=') {
        --slen;
        --n;
    }
    // When the caller's buffer is too small, nothing is copied: *dlen is set to the size needed
    // and 16 is returned.
    if (static_cast<size_t>(n) > *dlen) {
        *dlen = static_cast<size_t>(n);
        return 16;
    }
    std::copy(out.begin(), out.begin() + n, dst);
    *dlen = static_cast<size_t>(n);
    return 0;
}

// Never writes the output buffer or its length; it only returns the scripted result.
int base64_encode(unsigned char*, size_t*, const unsigned char*, size_t)
{
    return result("base64_encode");
}

// Logs the arguments in the library's own order: the XML, then the id list, then the signature id.
int IFXSign1(const char* ifxXml, const char* idList, const char* signatureId)
{
    return result("IFXSign1", quoted(ifxXml) + "," + quoted(idList) + "," + quoted(signatureId));
}

int IFXSign2(const char* signedXml, const char* signatureValue, const char* issuerName,
    const char* serialNumber, const char* subjectName, const char* certificate)
{
    return result("IFXSign2",
        quoted(signedXml) + "," + quoted(signatureValue) + "," + quoted(issuerName) + ","
            + quoted(serialNumber) + "," + quoted(subjectName) + "," + quoted(certificate));
}

const char* retIFXSign1XML(void)
{
    return text("retIFXSign1XML");
}
const char* retIFXSign2XML(void)
{
    return text("retIFXSign2XML");
}
const char* retSignatureInfoHash(void)
{
    return text("retSignatureInfoHash");
}

int VELK_SetTokenType(int tokenType, const char* moduleList)
{
    return result("VELK_SetTokenType", std::to_string(tokenType) + "," + quoted(moduleList));
}

int VELK_GetCardStatus(void)
{
    return result("VELK_GetCardStatus");
}
int VELK_GetCardType(void)
{
    return result("VELK_GetCardType");
}

int VELK_Login(const char* pin, const char* pfxPath)
{
    // A null PIN, or any PIN unlike expectedPin, is logged as "other pin". The pfx path is logged
    // quoted, so an empty path appears as "".
    const char* which = pin && state.expectedPin == pin ? "right pin" : "other pin";
    return result("VELK_Login", std::string(which) + "," + quoted(pfxPath));
}

int VELK_Logout(void)
{
    return result("VELK_Logout");
}
int VELK_SelectCert(int usage)
{
    return result("VELK_SelectCert", std::to_string(usage));
}
const char* VELK_GetSelectedCertB64(void)
{
    return text("VELK_GetSelectedCertB64");
}
const char* VELK_GetSelectedCertSerial(void)
{
    return text("VELK_GetSelectedCertSerial");
}
const char* VELK_GetSelectedCertSubject(void)
{
    return text("VELK_GetSelectedCertSubject");
}
const char* VELK_GetSelectedCertIssuer(void)
{
    return text("VELK_GetSelectedCertIssuer");
}
const char* VELK_GetSelectedCertNotBefore(void)
{
    return text("VELK_GetSelectedCertNotBefore");
}
const char* VELK_GetSelectedCertNotAfter(void)
{
    return text("VELK_GetSelectedCertNotAfter");
}
const char* VELK_GetHiCertType(void)
{
    return text("VELK_GetHiCertType");
}
const char* VELK_GetHiCertTailCitizenID(void)
{
    return text("VELK_GetHiCertTailCitizenID");
}
const char* VELK_GetHiCertUniformOrganizationID(void)
{
    return text("VELK_GetHiCertUniformOrganizationID");
}
const char* VELK_GetCardPriSec(void)
{
    return text("VELK_GetCardPriSec");
}
const char* VELK_GetGPKICardNo(void)
{
    return text("VELK_GetGPKICardNo");
}
int VELK_GetVELKPKICardInfo(void)
{
    return result("VELK_GetVELKPKICardInfo");
}
const char* VELK_GetVELKCardSN(void)
{
    return text("VELK_GetVELKCardSN");
}
const char* VELK_GetVELKCardType(void)
{
    return text("VELK_GetVELKCardType");
}

int VELK_SignPKCS7(const unsigned char* data, int length)
{
    return sign("VELK_SignPKCS7", data, length);
}
int VELK_SignPKCS1(const unsigned char* data, int length)
{
    return sign("VELK_SignPKCS1", data, length);
}
int VELK_SignHashPKCS1(const unsigned char* hash, int hashLength)
{
    return sign("VELK_SignHashPKCS1", hash, hashLength);
}
const char* VELK_GetPKCS7Data(void)
{
    return text("VELK_GetPKCS7Data");
}
const char* VELK_GetPKCS1Data(void)
{
    return text("VELK_GetPKCS1Data");
}

int VELK_VerifyPKCS7(const char* base64SignedData)
{
    return result("VELK_VerifyPKCS7", quoted(base64SignedData));
}
const char* VELK_GetVerifiedContent(void)
{
    return text("VELK_GetVerifiedContent");
}
const char* VELK_GetVerifiedCertB64(void)
{
    return text("VELK_GetVerifiedCertB64");
}
const char* VELK_GetVerifiedCertSerial(void)
{
    return text("VELK_GetVerifiedCertSerial");
}
const char* VELK_GetVerifiedCertSubject(void)
{
    return text("VELK_GetVerifiedCertSubject");
}
const char* VELK_GetVerifiedCertIssuer(void)
{
    return text("VELK_GetVerifiedCertIssuer");
}
const char* VELK_GetVerifiedCertNotBefore(void)
{
    return text("VELK_GetVerifiedCertNotBefore");
}
const char* VELK_GetVerifiedCertNotAfter(void)
{
    return text("VELK_GetVerifiedCertNotAfter");
}

// The bank IC card library's card type, for variant 4.
int GetCardType(void)
{
    return result("GetCardType");
}

} // extern "C"
