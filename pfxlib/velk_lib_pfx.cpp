// The exported functions: thin trampolines over pfx_file.cpp. Each runs in the library's own
// OpenSSL context, catches everything at the C boundary and leaves the caller's OpenSSL error
// queue empty (the host serves TLS on the same thread and reads that queue).
#include "pfx_file.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <new>

namespace {

using namespace velkpfx;

// The current file and the texts handed out about it (one caller, one thread).
struct LibraryState
{
    LoadedPfx current;
    std::string base64Cert, subject, issuer, serial, commonName;
    std::string pkcs1, pkcs7;
    // The re-encoded file and the export (they hold the key, protected by a password).
    std::string pfx, mobile;
    // The key of the last certificate request and the request in Base64.
    PkeyPtr requestKey;
    std::string pkcs10;
};

void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

LibraryState& state()
{
    static LibraryState s;
    return s;
}

// The one guard of every export: the body runs in the library's context, nothing thrown crosses
// the boundary, and the caller's OpenSSL error queue is left empty. When the body throws,
// failed(outOfMemory) gives the call's result (it must not throw).
template <class Body, class Failed> auto guarded(Body&& body, Failed&& failed) noexcept
{
    decltype(body()) result;
    try {
        LibraryContextScope scope;
        result = body();
    } catch (const std::bad_alloc&) {
        result = failed(true);
    } catch (...) {
        result = failed(false);
    }
    ERR_clear_error();
    return result;
}

// An operation: its code, or the code of what went wrong inside.
template <class F> int guardedCode(F&& operation)
{
    return guarded(operation,
        [](bool outOfMemory) { return outOfMemory ? VELKPFX_ERR_MEMORY : VELKPFX_ERR_PARAM; });
}

// A getter of what the library keeps: a failure inside gives `fallback`.
template <class R, class F> R guardedGet(R fallback, F&& get)
{
    return guarded([&]() -> R { return get(); }, [&](bool) { return fallback; });
}

// A text about the current file's certificate, kept in `slot` until asked again.
template <class F> const char* certText(std::string& slot, F&& make)
{
    return guarded(
        [&] {
            X509* cert = state().current.cert.get();
            slot = cert ? make(cert) : std::string();
            return slot.c_str();
        },
        [&](bool) {
            slot.clear();
            return slot.c_str();
        });
}

template <class Sign>
int signInto(std::string& slot, const unsigned char* data, int size, Sign&& sign)
{
    return guardedCode([&] {
        slot.clear();
        LoadedPfx& current = state().current;
        if (!current.key)
            return VELKPFX_ERR_NOT_LOADED;
        if (size < 0 || (size > 0 && !data))
            return VELKPFX_ERR_PARAM;
        std::string raw;
        int code = sign(current, std::span(data, static_cast<size_t>(size)), raw);
        if (code == VELKPFX_OK)
            slot
                = base64(std::span(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
        return code;
    });
}

void forgetTexts(LibraryState& s)
{
    for (std::string* text :
        { &s.base64Cert, &s.subject, &s.issuer, &s.serial, &s.commonName, &s.pkcs1, &s.pkcs7 })
        text->clear();
    wipe(s.pfx);
    wipe(s.mobile);
}

} // namespace

extern "C" {

VELKPFX_EXPORT int LoadDerPfx(const unsigned char* data, int size, const char* password, int)
{
    return guardedCode([&] {
        if ((!data && size != 0) || size < 0 || !password)
            return VELKPFX_ERR_PARAM;
        if (size == 0)
            return VELKPFX_ERR_FORMAT;
        LoadedPfx loaded;
        int code = decodePfx(std::span(data, static_cast<size_t>(size)), password, loaded);
        if (code != VELKPFX_OK)
            return code;
        LibraryState& s = state();
        s.current = std::move(loaded);
        forgetTexts(s);
        return VELKPFX_OK;
    });
}

VELKPFX_EXPORT void signclean(void)
{
    guardedCode([] {
        LibraryState& s = state();
        s.current = {};
        forgetTexts(s);
        return VELKPFX_OK;
    });
}

VELKPFX_EXPORT X509* getX509Cert(void)
{
    return guardedGet(static_cast<X509*>(nullptr), [] { return state().current.cert.get(); });
}

VELKPFX_EXPORT const char* getX509Base64Cert(void)
{
    return certText(state().base64Cert, [](X509* cert) {
        std::string der = certDer(cert);
        return base64(std::span(reinterpret_cast<const unsigned char*>(der.data()), der.size()));
    });
}

VELKPFX_EXPORT const char* getX509Subject(void)
{
    return certText(
        state().subject, [](X509* cert) { return nameOneLine(X509_get_subject_name(cert)); });
}

VELKPFX_EXPORT const char* getX509Issuer(void)
{
    return certText(
        state().issuer, [](X509* cert) { return nameOneLine(X509_get_issuer_name(cert)); });
}

VELKPFX_EXPORT const char* getX509Serial(void)
{
    return certText(state().serial, [](X509* cert) { return serialHex(cert); });
}

VELKPFX_EXPORT const char* getX509CommonName(void)
{
    return certText(state().commonName, [](X509* cert) { return commonName(cert); });
}

VELKPFX_EXPORT int PKCS1Sign(const unsigned char* data, int size)
{
    return signInto(state().pkcs1, data, size,
        [](LoadedPfx& pfx, std::span<const unsigned char> bytes, std::string& out) {
            return signPkcs1(pfx.key.get(), bytes, out);
        });
}

VELKPFX_EXPORT int PKCS7Sign(const unsigned char* data, int size)
{
    return signInto(state().pkcs7, data, size,
        [](LoadedPfx& pfx, std::span<const unsigned char> bytes, std::string& out) {
            return signPkcs7(pfx.key.get(), pfx.cert.get(), bytes, out);
        });
}

VELKPFX_EXPORT const char* getPKCS1Data(void)
{
    return guardedGet(static_cast<const char*>(""), [] { return state().pkcs1.c_str(); });
}

VELKPFX_EXPORT const char* getPKCS7Data(void)
{
    return guardedGet(static_cast<const char*>(""), [] { return state().pkcs7.c_str(); });
}

VELKPFX_EXPORT int ChangePfxPwd(const char* newPassword)
{
    return guardedCode([&] {
        wipe(state().pfx);
        LoadedPfx& current = state().current;
        if (!newPassword)
            return VELKPFX_ERR_PARAM;
        if (!current.key)
            return VELKPFX_ERR_NOT_LOADED;
        std::string der;
        int code = encodePfx(current, newPassword, der);
        if (code == VELKPFX_OK) {
            state().pfx = std::move(der);
            current.password = SecretText(newPassword);
        }
        return code;
    });
}

VELKPFX_EXPORT const unsigned char* getPfx(void)
{
    return guardedGet(static_cast<const unsigned char*>(nullptr), [] {
        const std::string& pfx = state().pfx;
        return pfx.empty() ? nullptr : reinterpret_cast<const unsigned char*>(pfx.data());
    });
}

VELKPFX_EXPORT int getPfxSize(void)
{
    return guardedGet(0, [] { return static_cast<int>(state().pfx.size()); });
}

VELKPFX_EXPORT int ExportMobileFromPfx(void)
{
    return guardedCode([] {
        wipe(state().mobile);
        std::string pem;
        int code = exportPem(state().current, pem);
        if (code == VELKPFX_OK)
            state().mobile = std::move(pem);
        return code;
    });
}

VELKPFX_EXPORT const char* getMobileCert(void)
{
    return guardedGet(static_cast<const char*>(""), [] { return state().mobile.c_str(); });
}

VELKPFX_EXPORT int MakePKCS10(const char* subject, int bits)
{
    return guardedCode([&] {
        LibraryState& s = state();
        s.pkcs10.clear();
        s.requestKey.reset();
        std::string der;
        int code = makeRequest(subject, bits, s.requestKey, der);
        if (code == VELKPFX_OK)
            s.pkcs10
                = base64(std::span(reinterpret_cast<const unsigned char*>(der.data()), der.size()));
        return code;
    });
}

VELKPFX_EXPORT const char* getBase64PKCS10(void)
{
    return guardedGet(static_cast<const char*>(""), [] { return state().pkcs10.c_str(); });
}

} // extern "C"
