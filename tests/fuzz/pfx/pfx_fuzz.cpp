// Fuzz target for the PFX library's loader: the input is the bytes of a ".pfx" file, opened with
// the seeds' password and with an empty one; what loads must give its names, serial and DER without
// crashing. The seeds (tests/fuzz/make_seeds.py) include files without a MAC and without
// encryption, so that mutations reach the bags and the certificate inside.
#include "pfxlib/VELKLibPFX.h"
#include "pfxlib/pfx_file.hpp"

#include <cstdlib>
#include <span>

namespace {

// The password tests/fuzz/make_seeds.py gives its PKCS#12 seeds.
constexpr char SEED_PASSWORD[] = "fuzz-Pass-7";

void loadAndRead(std::span<const unsigned char> der, const char* password)
{
    velkpfx::LoadedPfx loaded;
    if (velkpfx::decodePfx(der, password, loaded) != VELKPFX_OK)
        return;
    if (!loaded.key || !loaded.cert)
        std::abort();
    velkpfx::nameOneLine(X509_get_subject_name(loaded.cert.get()));
    velkpfx::nameOneLine(X509_get_issuer_name(loaded.cert.get()));
    velkpfx::serialHex(loaded.cert.get());
    velkpfx::commonName(loaded.cert.get());
    const std::string der2 = velkpfx::certDer(loaded.cert.get());
    velkpfx::base64(std::span(reinterpret_cast<const unsigned char*>(der2.data()), der2.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velkpfx::LibraryContextScope scope;
    std::span<const unsigned char> der(data, size);
    loadAndRead(der, SEED_PASSWORD);
    loadAndRead(der, "");
    return 0;
}
