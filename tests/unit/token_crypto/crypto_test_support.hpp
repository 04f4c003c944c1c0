// Shared by the encryption and enrolment tests: shell commands with their output, Base64 and file
// helpers over the test CA's folder.
#pragma once

#include "token/p11_main_crypto.hpp"

#include "token_ca_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace crypto_test {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

inline const char* const USER_PIN = "123456";

// Runs a shell command; its exit status, with its standard output in *out when asked.
inline int run(const std::string& command, std::string* out = nullptr)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        text.append(chunk.data(), n);
    int status = pclose(pipe);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string b64(const Bytes& bytes)
{
    char* text = velk::base64Text(bytes.data(), bytes.size());
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

inline std::string b64(const std::string& bytes)
{
    return b64(Bytes(bytes.begin(), bytes.end()));
}

inline std::string unb64(const char* text)
{
    std::string out;
    EXPECT_TRUE(text != nullptr && velk::decodeBase64(text, out, 1 << 26)) << "not Base64";
    return out;
}

inline std::string readFile(const fs::path& p)
{
    return token_ca::readText(p);
}

inline void writeFile(const fs::path& p, const std::string& bytes)
{
    token_ca::writeBytes(p, bytes.data(), bytes.size());
}

inline std::string hex(const unsigned char* bytes, std::size_t n)
{
    return velk::ByteToStr(bytes, n);
}

// Text of n bytes that repeats a sentence (so that a cut shows).
inline std::string textOf(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of a page's text;\n";
    s.resize(n);
    return s;
}

} // namespace crypto_test
