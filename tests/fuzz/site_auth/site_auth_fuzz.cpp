// Fuzz target for what the bank's site (or anything on the loopback) answers in the two
// site-authentication handshakes: the first byte chooses the step, the rest is the text.
//   0  "VerifyServerResponse" after a challenge
//   1  "GenAuthenCode" with the text as the page's Referer/Origin
//   2  "CheckAuthenResponse" with the text as the site's hex answer
//   3  "CheckAuthenResponse" with the text encrypted under the code's random key, so that the
//      fuzzer reaches the padding and the marker check behind the decryption
// None may crash, and a text without the marker never opens the gate.
#include "auth/c_des.hpp"
#include "auth/cryptolib_authen.hpp"
#include "auth/server_auth.hpp"
#include "auth/site_auth_settings.hpp"

#include <cstdlib>
#include <string>

namespace {

std::string hex(const unsigned char* bytes, int n)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += HEX[bytes[i] >> 4];
        out += HEX[bytes[i] & 15];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The project's defaults, never a config file of the user running the fuzzer.
    brisel3::setSiteAuthSecrets(brisel3::defaultSiteAuthSecrets());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    brisel3::resetServerAuth();
    brisel3::resetAuthenState();
    switch (data[0] % 4) {
    case 0:
        brisel3::GetServerAuth();
        brisel3::VerifyServerResponse(text);
        break;
    case 1:
        if (brisel3::GenAuthenCode(text) == 0 && brisel3::GetAuthenCodeData().empty())
            std::abort();
        break;
    case 2:
        if (brisel3::GenAuthenCode("https://bank.example/") != 0)
            std::abort();
        brisel3::CheckAuthenResponse(text);
        break;
    default: {
        if (brisel3::GenAuthenCode("https://bank.example/") != 0)
            std::abort();
        brisel3::cDes des;
        des.setCipherAlgorithm(brisel3::cDes::ALG_3DES);
        des.setCipherMode(brisel3::cDes::MODE_CBC);
        des.setCipherKey(brisel3::randomKey.bytesAddr(), brisel3::randomKey.bytesLength());
        if (!des.encrypt(
                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())))
            return 0;
        const bool opened
            = brisel3::CheckAuthenResponse(hex(des.result.bytesAddr(), des.result.bytesLength()))
            == 0;
        const std::string& marker = brisel3::siteAuthSecrets().responseMarker;
        if (opened != (text.compare(0, marker.size(), marker) == 0))
            std::abort();
        break;
    }
    }
    return 0;
}
