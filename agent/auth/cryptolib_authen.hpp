#pragma once

#include "c_bytes.hpp"

#include <string>

// The authentication code (variant 3): the agent draws a random triple-DES key and sends it with
// the page's host, encrypted under the key it shares with the bank's site; the site proves itself
// by answering the response marker encrypted under the random key.
namespace brisel3 {

inline constexpr int AUTHEN_FAILURE = 3002; // bad key material, origin, host, response
inline constexpr int AUTHEN_UNTRUSTED = 3003; // the origin is not an http(s) page
inline constexpr int AUTHEN_ALREADY = 3005;

extern cBytes aCode, bCode, cCode;
extern bool aCodeChecked, bCodeChecked, cCodeChecked;
extern bool hasDoChecked;
// The site has answered an authentication code; stays true for the life of the process.
extern bool authenCheckSuccess;
extern cBytes randomKey;
extern std::string AuthenCode;
extern int errorCode_w;

// Builds a new authentication code for the page at `origin` (its "Referer:" or "Origin:" URL):
// checks the key material, takes the host from the origin, draws a new random key and encrypts
// "|<key hex>|AUTHENREQUEST|<host>|<host>||" under the combined key. Returns `errorCode_w`.
int GenAuthenCode(const std::string& origin);
// The last authentication code, upper-case hex.
std::string GetAuthenCodeData();
// Checks the site's hex response against the latest code's random key. Returns `errorCode_w`.
int CheckAuthenResponse(const std::string& response);
// 0 when the site has authenticated, else 3001; also left in `errorCode_w`.
int GetAuthenState();
int GetErrorCode_w();
void resetError();
void resetError(int code, int ignored);

// Decodes the a, b and c parts of the settings into aCode, bCode and cCode.
bool initABC();
// True when `key` has 24 bytes and the first `checkLength` (at most 8) bytes of its check block
// (the triple-DES encryption of 8 zero bytes) equal `checkValue`.
bool checkKCV(
    const unsigned char* key, int keyLength, const unsigned char* checkValue, int checkLength);
std::string ToUpper_(const std::string& text);

// Back to the launch state; for the tests.
void resetAuthenState();

} // namespace brisel3
