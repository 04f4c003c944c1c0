#pragma once

#include <string>
#include <string_view>

// The agent's token front-end: thin functions around the card library's VELK_ API, adding the
// PIN dialog, the page's form of certificate names, the card-type source of each variant and the
// two-phase IFX signature with the hash signed on the card. Main thread only; every text comes
// back as the agent's own copy, empty when the library gives none.
namespace brisel3 {

inline constexpr int LOGIN_CANCELLED = 5070; // the PIN dialog was cancelled

// The library's one-line name "/C=TW/O=Bank/CN=Wang" as pages read it: "C=TW,O=Bank,CN=Wang"
// (first character dropped, every "/" made ",", also one inside a value).
std::string pageName(std::string_view oneLine);

// Hands the token mode and `pkcs11ATXPath` to the library; its result.
int SetTokenType(int tokenType);
int GetCardStatus();
// Variant 4: the bank IC card library's card type; variants 2 and 3: the card library's, with
// its error state; any other: 0.
int getCardType();
std::string GetGPKICardNo();
// With an empty pin the PIN dialog asks for it; cancelled, 5070 without calling the library.
int Login(const std::string& pin, const std::string& pfxPath);
int Logout();
int SelectCert(int usage);

std::string GetSelectedCertB64();
std::string GetSelectedCertSerial();
std::string GetSelectedCertNotBefore();
std::string GetSelectedCertNotAfter();
std::string GetSelectedCertSubject(); // converted by pageName
std::string GetSelectedCertIssuer(); // converted by pageName
std::string GetHiCertType();

// Prepares the signature over the elements named in `third` with the signature Id `second`,
// signs its SignedInfo digest with the selected card key and completes the document for
// retIFXSign2XML. Returns (and leaves in `errorCode`) the first failing step's code, else 0.
int IFXSign(const std::string& xmlDocument, const std::string& second, const std::string& third);

} // namespace brisel3
