#pragma once

#include <string>
#include <vector>

// The bank site's primitives, done with OpenSSL's EVP interface: an oracle independent of the
// agent's own helpers.
namespace oracle {

using Bytes = std::vector<unsigned char>;

// Triple DES in CBC mode: 24-byte keys are three-key, 16-byte keys two-key. With `pad` false the
// input must be whole blocks.
Bytes tdesCbc(bool encrypt, const Bytes& key, const Bytes& data, bool pad = true,
    const Bytes& iv = Bytes(8, 0));
Bytes sha256(const std::string& text);
Bytes random(size_t n);
Bytes fromHex(const std::string& hex);
std::string toHex(const Bytes& bytes); // upper case
Bytes bytesOf(const std::string& text);

} // namespace oracle
