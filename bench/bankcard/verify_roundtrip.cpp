// One VERIFY round trip through SolvaneCARDJNI against a bare SCardTransmit of the same command to
// the same card, in the same run. Prints "<ours per second> <bare per second>".
// Usage: bench_verify_roundtrip LIBRARY READER COUNT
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

double perSecond(int count, std::chrono::steady_clock::duration elapsed)
{
    return count / std::chrono::duration<double>(elapsed).count();
}

template <class T> T median(std::vector<T> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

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

    // Alternate small blocks of both so that drift in the machine's load hits both alike, and
    // take the median block of each: the machine is shared and single blocks stall.
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::duration> oursTimes;
    std::vector<Clock::duration> bareTimes;
    const int block = 10;
    for (int done = 0; done < count; done += block) {
        auto t0 = Clock::now();
        for (int i = 0; i < block; ++i) {
            if (verify("1234") != 0) {
                std::fputs("VerifyANPin failed\n", stderr);
                return 1;
            }
        }
        auto t1 = Clock::now();
        for (int i = 0; i < block; ++i) {
            if (!bare()) {
                std::fputs("bare VERIFY failed\n", stderr);
                return 1;
            }
        }
        auto t2 = Clock::now();
        oursTimes.push_back(t1 - t0);
        bareTimes.push_back(t2 - t1);
    }
    std::printf(
        "%.0f %.0f\n", perSecond(block, median(oursTimes)), perSecond(block, median(bareTimes)));
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return 0;
}
