// One VERIFY round trip through SolvaneCARDJNI against a bare SCardTransmit of the same command to
// the same card, in the same run. Prints "<ours per second> <bare per second> <median ratio>".
// Usage: bench_verify_roundtrip LIBRARY READER COUNT
#include "../common/interleave.hpp"

#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <vector>

namespace {

using VerifyFn = int (*)(const char*);
using OpenFn = int (*)(const char*);

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: bench_verify_roundtrip LIBRARY READER COUNT\n", stderr);
        return 2;
    }
    const char* reader = argv[2];
    const int count = std::atoi(argv[3]);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto open = reinterpret_cast<OpenFn>(dlsym(library, "OpenCard"));
    auto verify = reinterpret_cast<VerifyFn>(dlsym(library, "VerifyANPin"));
    if (!open || !verify || open(reader) != 0) {
        std::fputs("OpenCard failed: is the virtual card in the reader?\n", stderr);
        return 1;
    }

    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS
        || SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
               &card, &protocol)
            != SCARD_S_SUCCESS) {
        std::fputs("bare SCardConnect failed\n", stderr);
        return 1;
    }
    // The same VERIFY the library sends for "1234".
    const unsigned char apdu[] = { 0x00, 0x20, 0x00, 0x81, 0x0C, '1', '2', '3', '4', 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    auto bare = [&] {
        unsigned char reply[258];
        DWORD length = sizeof reply;
        return SCardTransmit(card, pci, apdu, sizeof apdu, nullptr, reply, &length)
            == SCARD_S_SUCCESS
            && length == 2 && reply[0] == 0x90;
    };

    // Small blocks of both in alternating order (bench/common/interleave.hpp).
    const int block = 10;
    const bench::Comparison c = bench::interleave(count / block,
        bench::repeat(block, [&] { return verify("1234") == 0; }), bench::repeat(block, bare));
    if (!c.ok) {
        std::fputs("VerifyANPin or the bare VERIFY failed\n", stderr);
        return 1;
    }
    std::printf("%.0f %.0f %.2f\n", c.ourRate(block), c.baseRate(block), c.ratio);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return 0;
}
