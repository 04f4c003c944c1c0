/*
 * Runs the authentication handshake on process-wide state. GenAuthenCode decodes three hex parts
 * from the site settings and checks each key part, and their XOR, against check values. It then
 * draws a random 24-byte key and encrypts a request holding that key and the page host under the
 * XOR key, leaving hex in AuthenCode. CheckAuthenResponse decrypts the site's hex answer with the
 * random key and compares its first 24 bytes with the response marker, setting authenCheckSuccess.
 * Once that flag is set, both calls refuse to run again until resetAuthenState.
 */
#include "cryptolib_authen.hpp"

#include "c_des.hpp"
#include "c_hex.hpp"
#include "core/agent_state.hpp"
#include "core/secret.hpp"
#include "site_auth_settings.hpp"

#include <cctype>
#include <cstdio>
#include <openssl/crypto.h>

namespace brisel3 {

// a and b each hold a 24-byte key followed by its 4-byte check value; c holds only the check value
// of their XOR.
cBytes aCode, bCode, cCode;
bool aCodeChecked = false;
bool bCodeChecked = false;
bool cCodeChecked = false;
bool hasDoChecked = false;
bool authenCheckSuccess = false;
cBytes randomKey;
std::string AuthenCode;
int errorCode_w = 0;

namespace {

    constexpr int KEY_LENGTH = 24;
    constexpr int KCV_LENGTH = 4;
    // Length of a decoded a or b part: 24 + 4 = 28 bytes.
    constexpr int HALF_LENGTH = KEY_LENGTH + KCV_LENGTH;
    constexpr size_t MARKER_LENGTH = 24;
    // Longest plaintext request accepted for encryption.
    constexpr size_t REQUEST_MAX = 499;

    bool decodeInto(const std::string& hexText, cBytes& out, int length)
    {
        cHex hex;
        // Anything other than exactly `length` bytes empties `out`, so a buffer that is kept has
        // the length the KCV checks read from it.
        if (!hex.decode(hexText.c_str()) || hex.result.bytesLength() != length) {
            out.bytesFree();
            return false;
        }
        out = hex.result;
        return true;
    }

    // The host of an origin: after the first ":" and every ":", "/" and backslash that follow
    // it, up to the next backslash, "/" or ":". Empty when there is none.
    std::string hostOf(const std::string& origin)
    {
        auto colon = origin.find(':');
        if (colon == std::string::npos)
            return {};
        auto start = origin.find_first_not_of(":/\\", colon);
        if (start == std::string::npos)
            return {};
        auto end = origin.find_first_of(":/\\", start);
        return origin.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    int fail(int code)
    {
        errorCode_w = code;
        return code;
    }

    // Steps 2 and 3 of a new code: the key material from the settings and its check values.
    // Leaves the combined key in `combined`.
    bool checkKeyMaterial(cBytes& combined)
    {
        // The flags are cleared first, so a failure part way through leaves set only the steps
        // that passed.
        aCodeChecked = bCodeChecked = cCodeChecked = hasDoChecked = false;
        if (!initABC() || !responseMarkerValid(siteAuthSecrets().responseMarker))
            return false;
        // Each part's check value sits right after its 24 key bytes.
        aCodeChecked
            = checkKCV(aCode.bytesAddr(), KEY_LENGTH, aCode.bytesAddr() + KEY_LENGTH, KCV_LENGTH);
        if (!aCodeChecked)
            return false;
        bCodeChecked
            = checkKCV(bCode.bytesAddr(), KEY_LENGTH, bCode.bytesAddr() + KEY_LENGTH, KCV_LENGTH);
        if (!bCodeChecked)
            return false;
        // The combined key is the byte-wise XOR of the two parts, and cCode is its check value.
        combined.bytesInit(KEY_LENGTH);
        for (int i = 0; i < KEY_LENGTH; ++i)
            combined.bytesAddr()[i] = aCode.bytesAddr()[i] ^ bCode.bytesAddr()[i];
        // hasDoChecked records that the XOR was formed, whatever the c check then gives.
        hasDoChecked = true;
        cCodeChecked = checkKCV(combined.bytesAddr(), KEY_LENGTH, cCode.bytesAddr(), KCV_LENGTH);
        return cCodeChecked;
    }

} // namespace

bool initABC()
{
    const auto& secrets = siteAuthSecrets();
    bool decoded = decodeInto(secrets.aPart, aCode, HALF_LENGTH);
    // All three decodes run even after one fails, so every buffer is either set or emptied;
    // decoded ends true only when all three succeed.
    decoded = decodeInto(secrets.bPart, bCode, HALF_LENGTH) && decoded;
    decoded = decodeInto(secrets.cPart, cCode, KCV_LENGTH) && decoded;
    return decoded;
}

bool checkKCV(
    const unsigned char* key, int keyLength, const unsigned char* checkValue, int checkLength)
{
    // checkLength is limited to 8 because only the first ciphertext block is compared.
    if (!key || !checkValue || keyLength != KEY_LENGTH || checkLength < 0 || checkLength > 8)
        return false;
    cDes des;
    des.setCipherAlgorithm(cDes::ALG_3DES);
    des.setCipherMode(cDes::MODE_CBC);
    des.setCipherKey(key, keyLength);
    const unsigned char zeros[8] = {};
    // With the default zero IV, 8 zero bytes encrypt to 16 bytes, a data block and a padding
    // block; only the first checkLength bytes are compared.
    if (!des.encrypt(zeros, sizeof zeros)) {
        std::printf("Error KCV encrypt\n");
        return false;
    }
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(des.result.bytesAddr(), checkValue, checkLength) != 0) {
        std::printf("Error KCV check\n");
        return false;
    }
    return true;
}

int GenAuthenCode(const std::string& origin)
{
    errorCode_w = 0;
    // No new code is issued after a successful response.
    if (authenCheckSuccess)
        return fail(AUTHEN_ALREADY);

    cBytes combined;
    if (!checkKeyMaterial(combined))
        return fail(AUTHEN_FAILURE);

    if (origin.size() <= 5)
        return fail(AUTHEN_FAILURE);
    // The scheme test looks for HTTP anywhere in the origin, ignoring case, so both http and https
    // pass.
    if (ToUpper_(origin).find("HTTP") == std::string::npos)
        return fail(AUTHEN_UNTRUSTED);

    // A host name is used as it stands, like a dotted IPv4 address: the bank's site compares the
    // host it receives with its own. A "|" would change the fields the site reads, so such a host
    // is refused.
    std::string host = hostOf(origin);
    if (host.empty() || host.find('|') != std::string::npos)
        return fail(AUTHEN_FAILURE);

    unsigned char keyBytes[KEY_LENGTH];
    if (!cDes::genRandomBytes(KEY_LENGTH, keyBytes))
        return fail(AUTHEN_FAILURE);
    // The random key is kept for CheckAuthenResponse, and the stack copy is wiped.
    randomKey = cBytes(keyBytes, KEY_LENGTH);
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);

    cHex hex;
    hex.encode(randomKey.bytesAddr(), randomKey.bytesLength());
    // The request carries the new key: it is wiped on every way out.
    std::string request;
    WipeOnExit requestWiper(request);
    request = "|";
    // The hex result reads as a C string because cBytes keeps zero bytes after its content; a
    // 24-byte key gives 48 characters.
    request += reinterpret_cast<const char*>(hex.result.bytesAddr());
    request += "|AUTHENREQUEST|" + host + "|" + host + "||";
    hex.result.bytesFree();
    // The fixed part is 1 + 48 + 15 + 1 + 2 = 67 characters, so hosts of up to 216 characters
    // pass: 67 + 2 * 216 = 499.
    if (request.size() > REQUEST_MAX)
        return fail(AUTHEN_FAILURE);

    cDes des;
    des.setCipherAlgorithm(cDes::ALG_3DES);
    des.setCipherMode(cDes::MODE_CBC);
    des.setCipherKey(combined.bytesAddr(), combined.bytesLength());
    // The request is encrypted with a zero IV and padded up to the next multiple of 8 bytes.
    if (!des.encrypt(reinterpret_cast<const unsigned char*>(request.data()),
            static_cast<int>(request.size())))
        return fail(AUTHEN_FAILURE);
    if (!hex.encode(des.result.bytesAddr(), des.result.bytesLength()))
        return fail(AUTHEN_FAILURE);
    AuthenCode = reinterpret_cast<const char*>(hex.result.bytesAddr());
    // errorCode_w is still 0 at this point.
    return errorCode_w;
}

std::string GetAuthenCodeData()
{
    return AuthenCode;
}

int CheckAuthenResponse(const std::string& response)
{
    errorCode_w = 0;
    // Needs all three checks and a 24-byte random key from GenAuthenCode, and is refused once a
    // response has already succeeded.
    if (!aCodeChecked || !bCodeChecked || !cCodeChecked || response.empty() || authenCheckSuccess
        || randomKey.bytesLength() != KEY_LENGTH)
        return fail(AUTHEN_FAILURE);

    std::printf("CheckAuthenResponse: response of %zu characters\n", response.size());
    std::fflush(stdout);

    cHex hex;
    if (!hex.decode(response.c_str()))
        return fail(AUTHEN_FAILURE);

    const auto& marker = siteAuthSecrets().responseMarker;
    cDes des;
    des.setCipherAlgorithm(cDes::ALG_3DES);
    des.setCipherMode(cDes::MODE_CBC);
    des.setCipherKey(randomKey.bytesAddr(), randomKey.bytesLength());
    // The marker is checked before decryption, and a plaintext shorter than 24 bytes fails instead
    // of being compared.
    if (!responseMarkerValid(marker)
        || !des.decrypt(hex.result.bytesAddr(), hex.result.bytesLength())
        || des.result.bytesLength() < static_cast<int>(MARKER_LENGTH)
        || CRYPTO_memcmp(des.result.bytesAddr(), marker.data(), MARKER_LENGTH) != 0)
        return fail(AUTHEN_FAILURE);

    authenCheckSuccess = true;
    return errorCode_w;
}

int GetAuthenState()
{
    // Both the c check and a successful response are needed for 0.
    errorCode_w = cCodeChecked && authenCheckSuccess ? 0 : AUTH_NOT_YET;
    return errorCode_w;
}

int GetErrorCode_w()
{
    return errorCode_w;
}

void resetError()
{
    errorCode_w = 0;
}

void resetError(int code, int)
{
    errorCode_w = code;
}

std::string ToUpper_(const std::string& text)
{
    std::string upper = text;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

void resetAuthenState()
{
    // bytesFree wipes each key buffer before releasing it.
    aCode.bytesFree();
    bCode.bytesFree();
    cCode.bytesFree();
    aCodeChecked = bCodeChecked = cCodeChecked = hasDoChecked = false;
    authenCheckSuccess = false;
    randomKey.bytesFree();
    AuthenCode.clear();
    errorCode_w = 0;
}

} // namespace brisel3
