#pragma once

#include "core/utf8.hpp" // utf8ToUtf16le: the bytes that get signed

#include <optional>
#include <string>
#include <string_view>

// Signing with the chosen PFX file and reading its certificate's fields. No dialog; main thread.
namespace brisel3 {

inline constexpr int PFX_NO_SIGNER = 5067;

// The PFX library's texts about its current file, copied.
std::string GetCertB64();
std::string GetCertSubject();
std::string GetCertSubjectCN();
std::string GetCertIssuer();
std::string GetCertSerial();
// `signerCert`'s validity times as encoded; "" and errorCode 5067 before any selection.
std::string GetCertNotBefore();
std::string GetCertNotAfter();
// Variant 1: the PFX signer's fingerprint; variants 2 and 3: the card library's (its error code
// becomes `errorCode`); other variants: nothing.
std::optional<std::string> GetCertFinger();
std::string GetSignerPfxFilePath();
std::string GetSignerPfxFileName();

// Sign the text's UTF-16LE bytes with the current file's key; `errorCode` is the library's code.
// On success the library's Base64 result, else nothing.
std::optional<std::string> SignPkcs1(const std::string& text, int unused);
std::optional<std::string> SignPkcs7(const std::string& text, int unused);

} // namespace brisel3
