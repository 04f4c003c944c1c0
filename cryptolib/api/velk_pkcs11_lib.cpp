// The exported card API for tokens, certificates and signatures: each function sets the API code,
// runs one token operation, copies the operation's code and message to the API level and leaves
// its result in a library-owned buffer for the matching getter.
#include "api/export_guard.hpp"
#include "token/p11_main.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace velk;
using velk::api::guarded;
using velk::api::guardedText;
using velk::api::guardedValue;

// The module list is split from a copy of this many characters.
constexpr std::size_t MODULE_LIST_LIMIT = 254;
// Size of the zero-filled buffer that interenumerate_slots writes the slot list into; the text
// read back stops at its first NUL.
constexpr std::size_t SLOT_LIST_SIZE = 4096;

// Splits the list at commas and drops empty pieces. For "a.so,,b.so": start 0, comma 4, "a.so" is
// pushed; start 5, comma 5, nothing; start 6, no comma, so comma becomes 10 and "b.so" is pushed;
// start 11 ends the loop. An empty list gives no paths. Because the loop runs while start is at
// most the size, the piece after the last comma is still taken.
std::vector<std::string> modulePaths()
{
    std::string list(v_pkcs11name, strnlen(v_pkcs11name, MODULE_LIST_LIMIT));
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > start)
            paths.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return paths;
}

// Steps 3 to 5 of the wrapper: the operation's code becomes the API code, its message the API
// message.
int finish(int code)
{
    api::ErrorCode = code;
    copyErrorMsgToApi();
    return code;
}

// Each export that depends on the mode checks it at call time, so VELK_SetTokenType changes the
// path of every later call.
bool pkcs12Mode()
{
    return v_TokenType == TOKEN_TYPE_PKCS12;
}

// Replaces a pointer result with a new text (the old one is released).
void replace(char*& result, char* text)
{
    // Callers here use it only after an operation returned 0, so a failed call keeps the earlier
    // result.
    std::free(result);
    result = text;
}

// The parsers hand out only texts that fit these buffers whole (a certificate's texts are bounded
// by its size); a text that still did not fit would leave the buffer empty, never cut.
template <std::size_t N> void store(char (&buffer)[N], const std::string& text)
{
    copyWhole(buffer, text.c_str());
}

// Reads entry 0, 1 or 2 of the table that VELK_SetTokenType allocates. Before that call, or after
// resetLibraryState, every attribute getter gives "". Several getters share a slot: Field1Value
// and HiCertType both give entry 0's value.
const char* attribute(std::size_t entry, bool value)
{
    if (cht_dsa == nullptr)
        return "";
    return value ? cht_dsa[entry].value : cht_dsa[entry].type;
}

// Where a parsed certificate's texts are kept: the selection's buffers or the verified ones.
struct CertBuffers
{
    // The members are references to fixed-size arrays, so store can take each buffer's N from its
    // type. The brace lists in storeVerified and storeSelected must give the buffers in this
    // member order.
    char (&subject)[CERT_TEXT_SIZE];
    char (&issuer)[CERT_TEXT_SIZE];
    char (&serial)[CERT_TEXT_SIZE];
    char (&notBefore)[TEXT_BUFFER_SIZE];
    char (&notAfter)[TEXT_BUFFER_SIZE];
    char (&publicKey)[CERT_TEXT_SIZE];
    char (&commonName)[CERT_TEXT_SIZE];
    int& version;
};

void storeParsed(const ParsedCert& parsed, const CertBuffers& to)
{
    store(to.subject, parsed.subject);
    store(to.issuer, parsed.issuer);
    store(to.serial, parsed.serial);
    store(to.notBefore, parsed.notBefore);
    store(to.notAfter, parsed.notAfter);
    store(to.publicKey, parsed.publicKey);
    store(to.commonName, parsed.commonName);
    to.version = parsed.version;
}

void storeVerified(const ParsedCert& parsed)
{
    storeParsed(parsed,
        { VerifiedCertSubject, VerifiedCertIssuer, VerifiedCertSerial, VerifiedCertNotBefore,
            VerifiedCertNotAfter, VerifiedPublicKey, VerifiedcommonName, VerifiedVersion });
}

// The selection's texts; the fingerprint only when it was made.
void storeSelected(const SelectedCert& selected, bool withFinger)
{
    store(base64Cert, selected.cert.base64);
    storeParsed(selected.cert,
        { retSubject, retIssuer, retSerial, retNotbefore, retNotafter, retPublicKey, commonName,
            retVersion });
    if (withFinger)
        store(retCertFinger, selected.finger);
}

// The card-status walk: the first module of the list that shows a token. Gives the first label
// in `label`, or false when no module shows one.
bool findModuleWithToken(bool verbose, std::string& label)
{
    // Modules are tried in list order. One whose initialize or slot enumeration fails is skipped,
    // so a later module can still be found.
    for (const std::string& path : modulePaths()) {
        int rc = interinitialize(path.c_str());
        if (verbose)
            std::printf("interinitialize=%d\n", rc);
        if (rc != 0)
            continue;
        std::vector<char> list(SLOT_LIST_SIZE, '\0');
        rc = interenumerate_slots(list.data(), list.size());
        if (verbose)
            std::printf("interenumerate_slots=%d\n", rc);
        if (rc != 0)
            continue;
        // v_CardType is updated only on the verbose walk, which only VELK_GetCardStatus asks for.
        if (verbose) {
            v_CardType = cardTypeFromPath(path.c_str());
            std::printf("module %s card type %d\n", path.c_str(), v_CardType);
        }
        std::string all(list.data());
        // The label is the text up to the first comma; with no comma, find gives npos and substr
        // keeps the whole list.
        label = all.substr(0, all.find(','));
        return true;
    }
    return false;
}

int chooseToken(bool found, const char* label)
{
    int result = 0;
    // When no module showed a token, the short-circuit skips interselect_slot. newSelection runs
    // either way. A failure writes the API message only, and api::ErrorCode is left as it was.
    if (!found || interselect_slot(label) != 0) {
        copyCut(api::ErrorMsg, msg::NO_TOKEN);
        result = code::NO_TOKEN;
    }
    newSelection();
    std::fflush(stdout);
    return result;
}

// VELK_GetGPKICardNo and GetCardSerial both return this buffer, so each call overwrites the text
// an earlier caller holds.
char gpkiCardNo[20];

} // namespace

extern "C" {

// ---- Mode, session and log-in ----------------------------------------------------------------

int VELK_SetTokenType(int tokenType, const char* moduleList)
{
    return guarded(code::NO_PKCS11_DRIVER, [&] {
        v_TokenType = tokenType;
        copyCut(v_pkcs11name, moduleList);
        // Each call replaces the attribute table with a fresh zero-filled table of CHT_ENTRY_COUNT
        // entries. The mode and the list are stored before the module check, so they hold even
        // when the check fails.
        std::free(cht_dsa);
        cht_dsa = static_cast<CHT_DSA_st*>(std::calloc(CHT_ENTRY_COUNT, sizeof(CHT_DSA_st)));
        api::ErrorCode = 0;
        for (const std::string& path : modulePaths()) {
            // Each module is opened with RTLD_NOW, so all its symbols are resolved here, and then
            // closed again. The first module that fails stops the check with a message naming its
            // path. An empty list checks nothing and gives 0.
            void* library = dlopen(path.c_str(), RTLD_NOW);
            bool passes = library != nullptr && dlclose(library) == 0;
            if (!passes) {
                api::ErrorCode = code::NO_PKCS11_DRIVER;
                std::snprintf(api::ErrorMsg, sizeof(api::ErrorMsg), msg::NO_PKCS11_DRIVER_FORMAT,
                    path.c_str());
                break;
            }
        }
        return api::ErrorCode;
    });
}

int VELK_GetCardStatus(void)
{
    return guarded(code::NO_TOKEN, [&] {
        std::printf("VELK_GetCardStatus\n");
        // In PKCS12 mode there is no card walk, and the API code and message are left as they
        // were.
        if (pkcs12Mode()) {
            std::fflush(stdout);
            return code::NO_CARD_IN_PKCS12_MODE;
        }
        std::string label;
        bool found = findModuleWithToken(true, label);
        return chooseToken(found, label.c_str());
    });
}

int VELK_GetCardStatus4ReaderName(const char* tokenLabel)
{
    return guarded(code::NO_TOKEN, [&] {
        std::string first;
        // The walk only shows whether some module has a token. The label that gets selected is the
        // caller's, and nothing is printed.
        bool found = findModuleWithToken(false, first);
        return chooseToken(found, tokenLabel);
    });
}

int VELK_GetCardType(void)
{
    return guardedValue(0, [] { return v_CardType; });
}

int VELK_Login(const char* pin, const char* pfxPath)
{
    return guarded(code::LOGIN, [&] {
        api::ErrorCode = 0;
        std::memset(api::ErrorMsg, 0, sizeof(api::ErrorMsg));
        if (pkcs12Mode()) {
            // A path cut to the buffer could name another file: one too long is refused.
            if (!copyWhole(m_PfxPath, pfxPath)) {
                setError(code::PKCS12_FILE, msg::PKCS12_FILE_PATH);
                return finish(code::PKCS12_FILE);
            }
            // A null pfxPath is copied as an empty text, since copyWhole gives true for it, and
            // loadPKCS12 then receives nullptr instead of the buffer.
            return finish(loadPKCS12(pfxPath != nullptr ? m_PfxPath : nullptr, pin));
        }
        return finish(interlogin(pin));
    });
}

int VELK_Logout(void)
{
    return guarded(code::LOGOUT, [&] {
        api::ErrorCode = 0;
        if (pkcs12Mode())
            return finish(reSetPkcs12());
        // interfinalize runs even when the log-out failed; the code reported is the log-out's.
        int rc = interlogout();
        interfinalize();
        return finish(rc);
    });
}

int VELK_ChangePIN(const char* oldPin, const char* newPin)
{
    return guarded(code::PIN_CHANGE, [&] {
        api::ErrorCode = 0;
        std::memset(api::ErrorMsg, 0, sizeof(api::ErrorMsg));
        // In PKCS12 mode no token is touched, and the call gives 0 with the API code 0 and an
        // empty message.
        if (pkcs12Mode())
            return 0;
        return finish(interChangePIN(oldPin, newPin));
    });
}

// ---- Certificates and card numbers -----------------------------------------------------------

int VELK_SelectCert(int usage)
{
    return guarded(code::NO_CERT, [&] {
        // The previous selection is cleared first, so a failed selection leaves none behind.
        clearSelection();
        api::ErrorCode = 0;
        SelectedCert selected;
        int rc = pkcs12Mode() ? selectPkcs12Cert(selected) : selectCardCert(usage, selected);
        api::ErrorCode = rc;
        copyErrorMsgToApi();
        // A certificate that parsed is stored even when the selection then failed, so the getters
        // can show it.
        if (selected.parsed)
            storeSelected(selected, rc == 0);
        return rc;
    });
}

unsigned int VELK_GetCardCertCount(void)
{
    return guardedValue(0u, [] { return CertCount; });
}

const char* VELK_GetSelectedCertB64(void)
{
    return guardedText([] { return base64Cert; });
}

const char* VELK_GetSelectedCertSerial(void)
{
    return guardedText([] { return retSerial; });
}

const char* VELK_GetSelectedCertSubject(void)
{
    return guardedText([] { return retSubject; });
}

const char* VELK_GetSelectedCertIssuer(void)
{
    return guardedText([] { return retIssuer; });
}

const char* VELK_GetSelectedCertNotBefore(void)
{
    return guardedText([] { return retNotbefore; });
}

const char* VELK_GetSelectedCertNotAfter(void)
{
    return guardedText([] { return retNotafter; });
}

const char* VELK_GetCertFinger(void)
{
    return guardedText([] { return retCertFinger; });
}

const char* VELK_GetCHTSDAField1Type(void)
{
    return guardedText([] { return attribute(0, false); });
}

const char* VELK_GetCHTSDAField2Type(void)
{
    return guardedText([] { return attribute(1, false); });
}

const char* VELK_GetCHTSDAField3Type(void)
{
    return guardedText([] { return attribute(2, false); });
}

const char* VELK_GetCHTSDAField1Value(void)
{
    return guardedText([] { return attribute(0, true); });
}

const char* VELK_GetCHTSDAField2Value(void)
{
    return guardedText([] { return attribute(1, true); });
}

const char* VELK_GetCHTSDAField3Value(void)
{
    return guardedText([] { return attribute(2, true); });
}

const char* VELK_GetHiCertType(void)
{
    return guardedText([] { return attribute(0, true); });
}

const char* VELK_GetHiCertTailCitizenID(void)
{
    return guardedText([] { return attribute(1, true); });
}

const char* VELK_GetHiCertUniformOrganizationID(void)
{
    return guardedText([] { return attribute(2, true); });
}

const char* VELK_GetCardPriSec(void)
{
    return guardedText([] { return attribute(1, true); });
}

int VELK_ParserCert(const char* base64Certificate)
{
    return guarded(code::CERT_PARSE, [&] {
        api::ErrorCode = 0;
        clearCertAttributes();
        ParsedCert parsed;
        int rc = parserX59(base64Certificate, parsed, cht_dsa);
        // The text is kept as given (line breaks and all); one too long to keep whole fails.
        if (!copyWhole(VerifiedCertB64, base64Certificate) && rc == 0) {
            // Reached only when the parse succeeded, because copyWhole runs first and rc is tested
            // after it. A failed parse keeps its own code, while VerifiedCertB64 is still
            // overwritten or emptied.
            setError(code::CERT_PARSE, msg::INPUT_BASE64_X509);
            rc = code::CERT_PARSE;
        }
        finish(rc);
        // The verified texts change only on success, so a failed parse leaves those of the last
        // success.
        if (rc == 0)
            storeVerified(parsed);
        return rc;
    });
}

const char* VELK_GetGPKICardNo(void)
{
    return guardedText([&] {
        // Card type 2 gives an empty number without asking the card or touching the API code.
        // Otherwise the call's code and message become the API's, and the number is returned
        // either way.
        if (v_CardType == 2) {
            gpkiCardNo[0] = '\0';
            return gpkiCardNo;
        }
        finish(GetCHTGPKICardNo(gpkiCardNo));
        return gpkiCardNo;
    });
}

const char* GetCardSerial(void)
{
    return guardedText([&] {
        // Asks the card for every card type and leaves the API code and message untouched.
        GetCHTGPKICardNo(gpkiCardNo);
        return gpkiCardNo;
    });
}

int VELK_GetVELKPKICardInfo(void)
{
    return guarded(code::VELK_PKI_CARD_NO, [&] {
        api::ErrorCode = 0;
        return finish(
            GetVELKPKICardNo(VELKCardSN, sizeof(VELKCardSN), VELKCardType, sizeof(VELKCardType)));
    });
}

const char* VELK_GetVELKCardSN(void)
{
    return guardedText([] { return VELKCardSN; });
}

const char* VELK_GetVELKCardType(void)
{
    return guardedText([] { return VELKCardType; });
}

// ---- Signing and verification ----------------------------------------------------------------

int VELK_SignPKCS7(const unsigned char* data, int length)
{
    return guarded(code::PKCS7_SIGN, [&] {
        api::ErrorCode = 0;
        char* text = nullptr;
        int rc = 0;
        if (pkcs12Mode()) {
            char* signer = nullptr;
            rc = pkcs12PKCS7Sign(data, 0, length, &text, &signer);
            // The signer text from the PKCS12 path is not kept; it is freed at once.
            std::free(signer);
        } else {
            rc = interPKCS7Sign2(v_setectCert, data, length, &text);
        }
        // Only a successful signature replaces the stored one; after a failure the getter still
        // gives the earlier result.
        if (rc == 0)
            replace(PKCS7SignedData, text);
        return finish(rc);
    });
}

int VELK_SignPKCS1(const unsigned char* data, int length)
{
    return guarded(code::PKCS1_SIGN, [&] {
        api::ErrorCode = 0;
        char* text = nullptr;
        int rc = pkcs12Mode() ? pkcs12pkcs1Sign(data, length, &text)
                              : pkcs1Sign(v_setectCert, data, length, &text);
        if (rc == 0)
            replace(PKCS1SignedData, text);
        return finish(rc);
    });
}

int VELK_SignHashPKCS1(const unsigned char* hash, int hashLength)
{
    return guarded(code::PKCS1_SIGN, [&] {
        api::ErrorCode = 0;
        char* text = nullptr;
        int rc = pkcs12Mode() ? pkcs12pkcs1Signhash(hash, hashLength, &text)
                              : pkcs1Signhash(v_setectCert, hash, hashLength, &text);
        if (rc == 0)
            replace(PKCS1SignedData, text);
        return finish(rc);
    });
}

const char* VELK_GetPKCS7Data(void)
{
    // The pointer is null before the first successful signature and after resetLibraryState, and
    // "" is given then.
    return guardedText([] { return PKCS7SignedData != nullptr ? PKCS7SignedData : ""; });
}

const char* VELK_GetPKCS1Data(void)
{
    return guardedText([] { return PKCS1SignedData != nullptr ? PKCS1SignedData : ""; });
}

int VELK_SignPKCS7ByFile(void)
{
    return guarded(code::PKCS7_SIGN, [&] {
        api::ErrorCode = 0;
        return 0;
    });
}

int VELK_VerifyPKCS7(const char* base64SignedData)
{
    return guarded(code::PKCS7_VERIFY, [&] {
        api::ErrorCode = 0;
        unsigned char* content = nullptr;
        int contentLength = 0;
        char* signer = nullptr;
        int rc = interPKCS7Verify(
            base64SignedData, nullptr, 0, nullptr, 0, &content, &contentLength, &signer);
        ParsedCert parsed;
        bool parsedOk = false;
        if (rc == 0) {
            replace(VerifiedContent, base64Text(content, static_cast<std::size_t>(contentLength)));
            clearCertAttributes();
            // The content is re-encoded as base64 into VerifiedContent before the signer is
            // parsed, so a parse failure becomes the call's code even though the signature
            // verified.
            rc = parserX59(signer, parsed, cht_dsa);
            parsedOk = rc == 0;
        }
        std::free(content);
        finish(rc);
        // VerifiedCertB64 takes the signer text whenever verification returned one, even if
        // parsing failed, and is emptied when that text does not fit.
        if (signer != nullptr)
            copyWhole(VerifiedCertB64, signer);
        if (parsedOk)
            storeVerified(parsed);
        std::free(signer);
        return rc;
    });
}

const char* VELK_GetVerifiedContent(void)
{
    // VerifiedContent is set only by VELK_VerifyPKCS7 and is returned as the pointer itself, so
    // the getter gives null before the first verification and after resetLibraryState.
    return guardedText([] { return VerifiedContent; });
}

const char* VELK_GetVerifiedCertB64(void)
{
    // The verified texts come from whichever of VELK_ParserCert and VELK_VerifyPKCS7 last stored a
    // parsed certificate.
    return guardedText([] { return VerifiedCertB64; });
}

const char* VELK_GetVerifiedCertSerial(void)
{
    return guardedText([] { return VerifiedCertSerial; });
}

const char* VELK_GetVerifiedCertSubject(void)
{
    return guardedText([] { return VerifiedCertSubject; });
}

const char* VELK_GetVerifiedCertIssuer(void)
{
    return guardedText([] { return VerifiedCertIssuer; });
}

const char* VELK_GetVerifiedCertNotBefore(void)
{
    return guardedText([] { return VerifiedCertNotBefore; });
}

const char* VELK_GetVerifiedCertNotAfter(void)
{
    return guardedText([] { return VerifiedCertNotAfter; });
}

} // extern "C"
