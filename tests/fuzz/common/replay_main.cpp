// Runs a fuzz target without libFuzzer: every seed, then a fixed number of deterministic mutations
// of them (bytes changed, inserted, cut, repeated, spliced from another seed), so that CI exercises
// every target with any compiler. libFuzzer builds (clang, BRISEL3_FUZZ=ON) explore further.
//
//   NAME_fuzz_replay [-n MUTATIONS] CORPUS_DIR...
//
// What the target prints goes to /dev/null, so that the test's log holds the verdict only. When
// the target crashes, the input that did it is written to NAME-crash-input in the working folder
// (run it again with: NAME_fuzz_replay -n 0 FOLDER_WITH_IT, or with the libFuzzer binary).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Bytes that the inputs of our parsers are made of, besides those of the seeds themselves.
const std::string ALPHABET = std::string("&=%+ /,:|\r\n\0\x01\x7f\x80\xff\xe4\xb8\xad<>\"'", 22)
    + "0123456789ABCDEFabcdef+/=" + std::string("\x30\x31\x02\x04\x06\x13\x0c\x81\x82\x83\xa0", 11);

// The input under test, for the crash handler.
const std::string* current = nullptr;
char crashPath[4096];

void onCrash(int sig)
{
    if (current != nullptr) {
        int fd = open(crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ssize_t ignored = write(fd, current->data(), current->size());
            (void)ignored;
            close(fd);
        }
        const char note[] = "the crashing input is in ";
        ssize_t ignored = write(STDERR_FILENO, note, sizeof note - 1);
        ignored = write(STDERR_FILENO, crashPath, strlen(crashPath));
        ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void run(const std::string& input)
{
    current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    current = nullptr;
}

bool readSeeds(const char* dir, std::vector<std::string>& seeds)
{
    std::error_code error;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.is_regular_file())
            paths.push_back(entry.path());
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", dir, error.message().c_str());
        return false;
    }
    std::sort(paths.begin(), paths.end()); // the same order, so the same mutations, every run
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long iterations = 20000;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        iterations = std::atol(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [-n MUTATIONS] CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> seeds;
    for (int i = first; i < argc; ++i)
        if (!readSeeds(argv[i], seeds))
            return 1;
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in the corpus folders\n");
        return 1;
    }

    // The verdict goes to the original stdout; the target's own output is dropped.
    std::fflush(stdout);
    const int verdict = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (verdict < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
        return 1;
    close(null);

    const std::string self = std::filesystem::path(argv[0]).filename().string();
    std::snprintf(crashPath, sizeof crashPath, "%s-crash-input",
        self.substr(0, self.rfind("_fuzz_replay")).c_str());
    for (int sig : { SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL })
        signal(sig, onCrash);

    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::mt19937 rng(12345);
    auto pick
        = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
    auto anyByte = [&](const std::string& input) {
        return pick(2) ? ALPHABET[pick(ALPHABET.size())]
                       : static_cast<char>(
                           input.empty() ? pick(256) : input[pick(input.size())] ^ (1 << pick(8)));
    };
    for (const auto& s : seeds)
        run(s);
    for (long i = 0; i < iterations; ++i) {
        std::string input = seeds[pick(seeds.size())];
        for (int m = 0, n = 1 + static_cast<int>(pick(8)); m < n; ++m) {
            switch (pick(6)) {
            case 0:
                if (!input.empty())
                    input[pick(input.size())] = anyByte(input);
                break;
            case 1:
                input.insert(pick(input.size() + 1), 1, anyByte(input));
                break;
            case 2:
                if (!input.empty())
                    input.erase(pick(input.size()), 1 + pick(8));
                break;
            case 3:
                input.resize(pick(input.size() + 1));
                break;
            case 4:
                if (!input.empty()) {
                    size_t at = pick(input.size());
                    input.insert(at, input.substr(at, 1 + pick(16)));
                }
                break;
            default: {
                const std::string& other = seeds[pick(seeds.size())];
                size_t from = pick(other.size() + 1);
                input.insert(pick(input.size() + 1), other.substr(from, pick(64)));
                break;
            }
            }
        }
        run(input);
    }
    std::fflush(stdout);
    dup2(verdict, STDOUT_FILENO);
    std::printf("%zu seeds, %ld mutations: no fault\n", seeds.size(), iterations);
    return 0;
}
