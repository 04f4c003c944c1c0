// Shared helpers of the PKCS#11 layer's tests: a loaded module with its slot list, and readers for
// the OpenSSL error queue.
#pragma once

#include "pkcs11/p11_internal.hpp"

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <memory>
#include <ostream>
#include <string>

// Loads a module into a fresh context and lists its slots; releases and unloads on destruction.
class LoadedModule
{
public:
    explicit LoadedModule(const std::string& path)
    {
        ctx = PKCS11_CTX_new();
        if (ctx == nullptr || PKCS11_CTX_load(ctx, path.c_str()) != 0)
            return;
        loaded = true;
        listed = PKCS11_enumerate_slots(ctx, &slots, &count) == 0;
    }
    ~LoadedModule()
    {
        if (listed)
            PKCS11_release_all_slots(ctx, slots, count);
        if (loaded)
            PKCS11_CTX_unload(ctx);
        PKCS11_CTX_free(ctx);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    PKCS11_CTX* ctx = nullptr;
    PKCS11_SLOT_ENTRY* slots = nullptr;
    unsigned int count = 0;
    bool loaded = false;
    bool listed = false;
};

struct QueuedError
{
    unsigned long code = 0;
    std::string text;
    std::string function;
    std::string file;
};

// The first entry of the error queue (the one the token code reads), and empties the queue.
inline QueuedError firstError()
{
    QueuedError e;
    const char* file = nullptr;
    const char* func = nullptr;
    int line = 0;
    e.code = ERR_get_error_all(&file, &line, &func, nullptr, nullptr);
    if (e.code != 0) {
        char buf[256];
        ERR_error_string_n(e.code, buf, sizeof(buf));
        e.text = buf;
        e.function = func != nullptr ? func : "";
        e.file = file != nullptr ? file : "";
    }
    ERR_clear_error();
    return e;
}

// The reason text of a queued error, as the token code shows it.
inline std::string reasonText(unsigned long code)
{
    const char* r = ERR_reason_error_string(code);
    return r != nullptr ? r : "";
}

struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

namespace p11test {

// Table rows print as their names in test output; test files bring this into the namespace of their
// rows with a using-declaration.
template <class Row>
requires requires(const Row& row)
{
    row.name;
}
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

} // namespace p11test
