// Runs the fuzz target without libFuzzer: every seed, then a fixed number of deterministic
// mutations of them (bytes flipped, inserted, cut, spliced), so that CI exercises the target with
// any compiler. libFuzzer builds (clang, BRISEL3_FUZZ=ON) explore further.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Each call gets one input, and its return value is not looked at here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: request_fuzz_replay CORPUS_DIR [ITERATIONS]\n", stderr);
        return 2;
    }
    std::vector<std::string> seeds;
    // Every folder entry is read whole, in binary, as one seed. The listing order is up to the
    // filesystem, so which seed an index picks can differ between machines.
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 1;
    }
    // atol gives 0 for a text that is not a number, and a negative count runs no mutations either;
    // all seeds still run once.
    const long iterations = argc > 2 ? std::atol(argv[2]) : 20000;
    // A fixed seed makes every run pick the same mutations from the same seeds, so a failing input
    // can be reproduced.
    std::mt19937 rng(12345);
    // Uniform index in 0 to n-1. The n == 0 guard avoids asking the distribution for an empty
    // range.
    auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
    const std::string alphabet = "&=%+ P1ExecMethod\r\n\0\xff\xe4\xb8\xad?/HTTP";
    for (const auto& s : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    for (long i = 0; i < iterations; ++i) {
        std::string input = seeds[pick(seeds.size())];
        // Each input gets one to eight mutations, each of one of four kinds with equal chance.
        for (int m = 0, n = 1 + static_cast<int>(pick(8)); m < n; ++m) {
            switch (pick(4)) {
            case 0:
                if (!input.empty())
                    input[pick(input.size())] = alphabet[pick(alphabet.size())];
                break;
            case 1:
                input.insert(pick(input.size() + 1), 1, alphabet[pick(alphabet.size())]);
                break;
            case 2:
                if (!input.empty())
                    input.erase(pick(input.size()), 1 + pick(8));
                break;
            default:
                // Splice: appends the first 0 to 63 bytes of a random seed; substr clamps to that
                // seed's length.
                input += seeds[pick(seeds.size())].substr(0, pick(64));
                break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    // Reached only if no call aborted or crashed. It prints the count that was asked for.
    std::printf("%zu seeds, %ld mutations: no fault\n", seeds.size(), iterations);
    return 0;
}
