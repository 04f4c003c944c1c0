/*
 * Issues and checks the server challenge. GetServerAuth draws a fresh random session number into
 * the shared authSession. VerifyServerResponse expects the digest of that number plus one, made
 * with the same challenge key. Both read the key from siteAuthSecrets, hash nothing when its form
 * check fails, and clear errorCode before deciding. GetServerAuth has to run first, because the
 * verifier reads only the stored session number.
 */
#include "server_auth.hpp"

#include "c_hex.hpp"
#include "c_sha256.hpp"
#include "core/agent_state.hpp"
#include "core/secret.hpp"
#include "site_auth_settings.hpp"

#include <cstdlib>
#include <openssl/crypto.h>

namespace brisel3 {

int authSession = 0;

namespace {

    constexpr int AUTH_FAILURE = 3002;
    constexpr int AUTH_WRONG_RESPONSE = 3004;
    constexpr size_t DIGEST_HEX = 64;

    // Upper-case hex of SHA-256(key + "-" + the 4 bytes of `session` in hex, most significant
    // first).
    std::string sessionDigest(const std::string& key, int session)
    {
        // Casting to unsigned keeps the shifts well defined for any bit pattern; session
        // 0x12345678, for example, gives the bytes 12 34 56 78.
        auto value = static_cast<unsigned int>(session);
        const unsigned char bytes[4]
            = { static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value) };
        cHex hex;
        hex.encode(bytes, sizeof bytes);
        std::string text = key + "-" + reinterpret_cast<const char*>(hex.result.bytesAddr());
        cSha256 sha;
        sha.hash(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        // The text holding the challenge key is wiped as soon as it has been hashed.
        wipe(text);
        // The same encoder is reused for the 32-byte digest, which gives the 64 digits that
        // DIGEST_HEX counts.
        hex.encode(sha.result.bytesAddr(), sha.result.bytesLength());
        return reinterpret_cast<const char*>(hex.result.bytesAddr());
    }

    int random15()
    {
        // Keeps 15 bits (0 to 32767) of each arc4random draw.
        return static_cast<int>(arc4random() % 32768);
    }

} // namespace

std::string GetServerAuth()
{
    serverAuthState = AUTH_NOT_YET;
    errorCode = 0;
    // Two 15-bit draws give at most 32767 * 65536 + 32767 = 2147450879, so the session is never
    // negative and authSession + 1 stays within int.
    authSession = random15() * 65536 + random15();
    const auto& key = siteAuthSecrets().challengeKey;
    // With an unusable key the session has still changed and the state has still been reset to
    // AUTH_NOT_YET.
    if (!challengeKeyValid(key))
        return {};
    return sessionDigest(key, authSession) + "-" + std::to_string(authSession);
}

int VerifyServerResponse(const std::string& response)
{
    errorCode = 0;
    int result = AUTH_FAILURE;
    const auto& key = siteAuthSecrets().challengeKey;
    if (challengeKeyValid(key)) {
        std::string expected = sessionDigest(key, authSession + 1);
        // Only the first 64 characters are compared, in constant time; a shorter response fails
        // before any read, and text after the digest is ignored.
        bool matches = response.size() >= DIGEST_HEX
            && CRYPTO_memcmp(response.data(), expected.data(), DIGEST_HEX) == 0;
        result = matches ? 0 : AUTH_WRONG_RESPONSE;
    }
    errorCode = result;
    // The state keeps this code until the next GetServerAuth or resetServerAuth.
    serverAuthState = result;
    return result;
}

void resetServerAuth()
{
    authSession = 0;
    serverAuthState = AUTH_NOT_YET;
}

} // namespace brisel3
