/*
 * Owns the three RuntimeLibrary globals and the name lists bound into them. A library is opened
 * with dlopen, then each listed name is looked up with dlsym and stored as a name–address pair,
 * bound or not. Later lookups search those pairs by name, and BRISEL3_BOUND throws UnboundFunction
 * where the address is null. takeLibraryError moves the card library's last code into the shared
 * error state.
 */
#include "libraries.hpp"

#include "agent_state.hpp"

#include <VELKCryptolib.h>

#include <algorithm>
#include <dlfcn.h>

namespace brisel3 {

namespace {

    // Each name must match an exported symbol exactly; one the library lacks is left unbound.
    constexpr const char* BANK_CARD_NAMES[] = {
        "OpenCard",
        "CloseCard",
        "VerifyANPin",
        "ChangeANPin",
        "GenRandom",
        "TermAuth",
        "UnlockPin",
        "ResetANPin",
        "ReadSN",
        "Clear8010",
        "GetSN",
        "GetRand",
        "GetCardType",
        "GetReaderList",
    };

    constexpr const char* CARD_LIBRARY_NAMES[] = {
        "VELK_SymEncrypt",
        "VELK_SymDecrypt",
        "VELK_GetSymEncryptedData",
        "VELK_GetSymDecryptedData",
        "VELK_Hash",
        "VELK_HashFile",
        "VELK_GetHashedData",
        "VELK_CertEncrypt",
        "VELK_GetCertEncryptedData",
        "VELK_GetVELKCardSN",
        "VELK_GetVELKCardType",
        "VELK_GetVerifiedContent",
        "VELK_GetVerifiedCertB64",
        "VELK_GetVerifiedCertSerial",
        "VELK_GetVerifiedCertSubject",
        "VELK_GetVerifiedCertIssuer",
        "VELK_GetVerifiedCertNotBefore",
        "VELK_GetVerifiedCertNotAfter",
        "VELK_VerifyPKCS7",
        "VELK_ImportCert",
        "VELK_MakePKCS10",
        "VELK_GetBase64CSR",
        "VELK_GetBase64MAC",
        "VELK_SetTokenType",
        "VELK_GetCardStatus",
        "VELK_Login",
        "VELK_SelectCert",
        "VELK_GetErrorCode",
        "VELK_SignPKCS1",
        "VELK_SignHashPKCS1",
        "VELK_SignPKCS7",
        "VELK_GetVELKPKICardInfo",
        "VELK_GetErrorMsg",
        "VELK_GetCardType",
        "VELK_Logout",
        "VELK_GetCertFinger",
        "VELK_GetGPKICardNo",
        "VELK_GetSelectedCertB64",
        "VELK_GetSelectedCertSerial",
        "VELK_GetSelectedCertSubject",
        "VELK_GetSelectedCertIssuer",
        "VELK_GetSelectedCertNotBefore",
        "VELK_GetSelectedCertNotAfter",
        "VELK_GetHiCertType",
        "VELK_GetHiCertTailCitizenID",
        "VELK_GetHiCertUniformOrganizationID",
        "VELK_GetCardPriSec",
        "VELK_GetPKCS1Data",
        "VELK_GetPKCS7Data",
        "IFXSign1",
        "retIFXSign1XML",
        "retIFXSign2XML",
        "retSignatureInfoHash",
        "IFXSign2",
        "base64_decode",
        "base64_encode",
    };

    constexpr const char* PFX_LIBRARY_NAMES[] = {
        "MakePKCS10",
        "getPfxSize",
        "LoadDerPfx",
        "ChangePfxPwd",
        "PKCS7Sign",
        "PKCS1Sign",
        "ExportMobileFromPfx",
        "getPfx",
        "getPKCS1Data",
        "getPKCS7Data",
        "getX509Base64Cert",
        "getBase64PKCS10",
        "getX509Subject",
        "getX509Issuer",
        "getX509Serial",
        "getX509CommonName",
        "getMobileCert",
        "signclean",
        "getX509Cert",
    };

} // namespace

RuntimeLibrary handle1;
RuntimeLibrary handle2;
RuntimeLibrary handle3;

// Spans over the arrays, so their sizes follow the lists with no separate count.
const std::span<const char* const> BANK_CARD_FUNCTIONS(BANK_CARD_NAMES);
const std::span<const char* const> CARD_LIBRARY_FUNCTIONS(CARD_LIBRARY_NAMES);
const std::span<const char* const> PFX_LIBRARY_FUNCTIONS(PFX_LIBRARY_NAMES);

bool RuntimeLibrary::open(const std::string& path)
{
    // The path is kept even when opening fails.
    path_ = path;
    // Local binding keeps the three libraries' own dependencies (and any name they share) apart.
    handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    return handle_ != nullptr;
}

void RuntimeLibrary::bind(std::span<const char* const> names)
{
    for (const char* name : names) {
        // Without an open handle every name is still recorded with a null address, so boundCount
        // is 0 and each call through BRISEL3_BOUND throws.
        void* address = handle_ ? dlsym(handle_, name) : nullptr;
        // Entries are appended, so binding the same name twice keeps both entries.
        symbols_.emplace_back(name, address);
    }
}

void* RuntimeLibrary::symbol(std::string_view name) const
{
    // Linear search by name; the first matching entry is used.
    auto it = std::find_if(
        symbols_.begin(), symbols_.end(), [&](const auto& s) { return s.first == name; });
    return it == symbols_.end() ? nullptr : it->second;
}

size_t RuntimeLibrary::boundCount() const
{
    // Counts only names that resolved to an address.
    return static_cast<size_t>(std::count_if(
        symbols_.begin(), symbols_.end(), [](const auto& s) { return s.second != nullptr; }));
}

void takeLibraryError()
{
    // Goes through BRISEL3_BOUND, so if VELK_GetErrorCode is unbound it throws before either value
    // changes.
    errorCode = BRISEL3_BOUND(handle1, VELK_GetErrorCode)();
    errorFrom = ERROR_FROM_CARD_LIBRARY;
}

void RuntimeLibrary::resetForTests()
{
    // The handle is dropped without dlclose, so the library stays loaded.
    handle_ = nullptr;
    path_.clear();
    symbols_.clear();
}

} // namespace brisel3
