/*
 * Reference implementations of triple-DES CBC, SHA-256, random bytes and hex conversion, built on
 * OpenSSL's EVP and RAND interfaces for comparison with the helpers under test. Each
 * OpenSSL-backed function throws std::runtime_error when OpenSSL reports failure rather than
 * returning a partial result.
 */
#include "openssl_oracle.hpp"

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace oracle {

Bytes tdesCbc(bool encrypt, const Bytes& key, const Bytes& data, bool pad, const Bytes& iv)
{
    // A 16-byte key selects two-key EDE; any other size goes to three-key EDE.
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_des_ede_cbc() : EVP_des_ede3_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
        EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Leaves room for the input plus two blocks, more than the one 8-byte padding block encryption
    // can add.
    Bytes out(data.size() + 16);
    int n = 0;
    int tail = 0;
    // The calls short-circuit in order, so any failing step throws before later ones run. Final
    // writes after the n bytes that Update produced.
    if (!EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0)
        || !EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0)
        || !EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size()))
        || !EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail))
        throw std::runtime_error("openssl triple DES failed");
    // Trims to the bytes actually written. On decryption this removes the padding and unused
    // space.
    out.resize(n + tail);
    return out;
}

Bytes sha256(const std::string& text)
{
    Bytes digest(32);
    unsigned int n = 0;
    if (!EVP_Digest(text.data(), text.size(), digest.data(), &n, EVP_sha256(), nullptr))
        throw std::runtime_error("openssl SHA-256 failed");
    return digest;
}

Bytes random(size_t n)
{
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("openssl random failed");
    return out;
}

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    // Parses pairs of characters as base 16; a trailing odd character is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const Bytes& bytes)
{
    // Indexes by the high then the low nibble, so each byte becomes two upper-case digits.
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace oracle
