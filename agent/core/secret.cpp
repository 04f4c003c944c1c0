/*
 * Zeroes a text's bytes with OPENSSL_cleanse, then empties it.
 */
#include "secret.hpp"

#include <openssl/crypto.h>

namespace brisel3 {

void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace brisel3
