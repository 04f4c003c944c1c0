#pragma once

#include "xmlsig/bank.hpp"

#include <VELKCryptolib.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace ifxtest {

struct Signed
{
    int result;
    std::string xml; // retIFXSign1XML after the call, "" when null
};

inline Signed sign1(const char* doc, const char* ids, const char* signatureId)
{
    int result = IFXSign1(doc, ids, signatureId);
    const char* xml = retIFXSign1XML();
    return { result, xml ? xml : "" };
}

// Base64 of the SHA-256 (or SHA-1) digest of text, computed with OpenSSL alone.
inline std::string digestOf(const std::string& text, const EVP_MD* md = EVP_sha256())
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    unsigned char b64[128];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

// The text of every element "<ds:NAME>text</ds:NAME>" in document order, joined by "|".
inline std::string textsOf(const std::string& xml, const std::string& name)
{
    std::string open = "<ds:" + name + ">", close = "</ds:" + name + ">", out;
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        size_t start = at + open.size();
        if (!out.empty())
            out += "|";
        out += xml.substr(start, xml.find(close, start) - start);
    }
    return out;
}

class IfxTest : public ::testing::Test
{
protected:
    void SetUp() override { velk::xmlsig::resetBankState(); }
    void TearDown() override { velk::xmlsig::resetBankState(); }
};

} // namespace ifxtest
