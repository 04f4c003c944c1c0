// PKCS#7 signing speed of the PFX library against OpenSSL's own CMS_sign with the same key, the
// same certificate and the same data, in the same process.
//   bench_pfx_sign LIBRARY PFX PASSWORD COUNT
// prints "<ours per second> <CMS_sign per second> <median ratio>"
#include "pfxlib/VELKLibPFX.h"

#include "../common/interleave.hpp"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pkcs12.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int PER_BATCH = 10;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: bench_pfx_sign LIBRARY PFX PASSWORD COUNT\n", stderr);
        return 2;
    }
    const int count = std::atoi(argv[4]);
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<unsigned char> pfx(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "bench_pfx_sign: %s\n", dlerror());
        return 1;
    }
    auto load = reinterpret_cast<decltype(&LoadDerPfx)>(dlsym(library, "LoadDerPfx"));
    auto sign = reinterpret_cast<decltype(&PKCS7Sign)>(dlsym(library, "PKCS7Sign"));
    auto data = reinterpret_cast<decltype(&getPKCS7Data)>(dlsym(library, "getPKCS7Data"));
    if (!load || !sign || !data
        || load(pfx.data(), static_cast<int>(pfx.size()), argv[3], 0) != 0) {
        std::fputs("bench_pfx_sign: the library does not load the file\n", stderr);
        return 1;
    }

    // The same key and certificate for OpenSSL's own call.
    const unsigned char* cursor = pfx.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    if (!p12 || !PKCS12_parse(p12, argv[3], &key, &cert, nullptr)) {
        std::fputs("bench_pfx_sign: openssl does not parse the file\n", stderr);
        return 1;
    }

    // A page's text of 200 characters as UTF-16LE.
    std::string text(400, '\0');
    for (size_t i = 0; i < text.size(); i += 2)
        text[i] = static_cast<char>('a' + i / 2 % 26);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const int size = static_cast<int>(text.size());

    // Small batches of both in alternating order (bench/common/interleave.hpp).
    auto ours = [&] { return sign(bytes, size) == 0 && *data(); };
    auto theirs = [&] {
        BIO* in = BIO_new_mem_buf(bytes, size);
        CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY);
        unsigned char* der = nullptr;
        int length = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
        // The library hands out Base64; encode here too, so both make the same text.
        std::string b64(4 * ((static_cast<size_t>(length) + 2) / 3) + 1, '\0');
        if (length > 0)
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der, length);
        OPENSSL_free(der);
        CMS_ContentInfo_free(cms);
        BIO_free(in);
        return length > 0;
    };
    const bench::Comparison c = bench::interleave(
        count / PER_BATCH, bench::repeat(PER_BATCH, ours), bench::repeat(PER_BATCH, theirs));
    if (!c.ok) {
        std::fputs("bench_pfx_sign: signing failed\n", stderr);
        return 1;
    }
    std::printf("%.1f %.1f %.2f\n", c.ourRate(PER_BATCH), c.baseRate(PER_BATCH), c.ratio);
    X509_free(cert);
    EVP_PKEY_free(key);
    PKCS12_free(p12);
    return 0;
}
