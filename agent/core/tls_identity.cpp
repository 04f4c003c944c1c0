/*
 * Supplies the listener's TLS key and certificate as PEM text. loadOrCreateTlsIdentity reads the
 * two files named in the settings, or else the pair in the config folder. Only when that pair is
 * missing or empty does it call generateLocalhostIdentity to make a new self-signed pair and store
 * it with writePrivateFile. The helpers wrap OpenSSL steps that either succeed or make the caller
 * give up with no identity.
 */
#include "tls_identity.hpp"

#include "file_io.hpp"
#include "owners.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel3 {

namespace {

    bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
    {
        // A null extension, which comes from a value string OpenSSL can't parse, becomes false and
        // so fails the whole certificate.
        ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
        return ext && X509_add_ext(cert, ext.get(), -1) == 1;
    }

    bool setUtcTime(X509* cert, const char* utc, bool notBefore)
    {
        // The set1 calls store their own copy in the certificate, so the TimePtr frees this one
        // whatever the outcome.
        TimePtr t(ASN1_UTCTIME_new());
        if (!t || ASN1_UTCTIME_set_string(t.get(), utc) != 1)
            return false;
        return notBefore ? X509_set1_notBefore(cert, t.get()) == 1
                         : X509_set1_notAfter(cert, t.get()) == 1;
    }

    std::string bioText(BIO* bio)
    {
        char* data = nullptr;
        // The pointer refers into the BIO's own buffer, so the text is copied out before the
        // caller frees the BIO.
        long len = BIO_get_mem_data(bio, &data);
        return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
    }

    std::optional<std::string> readFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Only a file that can't be opened gives nothing; an empty file gives an empty string,
        // which the caller checks where it matters.
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Writes the whole file with mode 0600 through a temporary beside it, so that a half-written
    // key never replaces a good one.
    bool writePrivateFile(const std::filesystem::path& path, const std::string& text)
    {
        std::filesystem::path tmp = path;
        tmp += ".tmp";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        if (!writeAll(fd, text.data(), text.size())) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        // The mode given to open is filtered by the umask and applies only when the file is new,
        // so fchmod sets 0600 on a leftover temporary too; fsync puts the bytes on disk before the
        // rename makes them visible.
        bool ok = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        // rename replaces the old file in one step on the same filesystem, so readers see either
        // the old key or the whole new one.
        if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
            ::unlink(tmp.c_str());
            return false;
        }
        return true;
    }

} // namespace

std::optional<TlsIdentity> generateLocalhostIdentity()
{
    PkeyPtr key(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    if (!key || !cert)
        return std::nullopt;

    BIGNUM* serialBn = nullptr;
    // BN_hex2bn allocates the number into serialBn, and BnPtr takes ownership only once that
    // succeeded.
    if (!BN_hex2bn(&serialBn, "1234567890"))
        return std::nullopt;
    BnPtr serial(serialBn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Version value 2 means an X.509 v3 certificate, which the extensions below need; setting the
    // issuer to the subject makes the certificate self-signed.
    bool ok = X509_set_version(cert.get(), 2) == 1
        && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr
        && setUtcTime(cert.get(), "170420104900Z", true)
        && setUtcTime(cert.get(), "380420104900Z", false)
        && X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_PRINTABLESTRING,
               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0)
            == 1
        && X509_set_issuer_name(cert.get(), name) == 1
        && X509_set_pubkey(cert.get(), key.get()) == 1;
    if (!ok)
        return std::nullopt;

    // The extensions go in before X509_sign because the signature covers them.
    X509V3_CTX ctx;
    // The certificate is both issuer and subject in this context, so the authority key identifier
    // is taken from its own key.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The subject key identifier goes first: the authority key identifier copies it.
    ok = addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash")
        && addExtension(
            cert.get(), &ctx, NID_authority_key_identifier, "keyid:always,issuer:always")
        && addExtension(
            cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment")
        && addExtension(cert.get(), &ctx, NID_ext_key_usage, "critical,serverAuth,clientAuth")
        && addExtension(cert.get(), &ctx, NID_subject_alt_name, "DNS:localhost")
        && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok)
        return std::nullopt;

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // The traditional writer puts out the key in the PKCS#1 form rather than PKCS#8, with no
    // passphrase.
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1
        || PEM_write_bio_PrivateKey_traditional(
               keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
            != 1)
        return std::nullopt;
    TlsIdentity identity { bioText(certBio.get()), bioText(keyBio.get()) };
    return identity;
}

std::optional<TlsIdentity> loadOrCreateTlsIdentity(const Settings& settings)
{
    auto certSetting = settings.value("agent", "tls_cert");
    auto keySetting = settings.value("agent", "tls_key");
    // Either setting alone switches to named files, so one without the other is an error rather
    // than a fallback to the generated pair.
    if (certSetting || keySetting) {
        if (!certSetting || !keySetting) {
            std::fputs("agent.conf: tls_cert and tls_key must be given together\n", stderr);
            return std::nullopt;
        }
        auto cert = readFile(*certSetting);
        auto key = readFile(*keySetting);
        if (!cert || !key) {
            std::fprintf(
                stderr, "can't read %s\n", !cert ? certSetting->c_str() : keySetting->c_str());
            return std::nullopt;
        }
        // Named files are returned as read, even when empty; only the generated pair in the config
        // folder is checked for content.
        return TlsIdentity { std::move(*cert), std::move(*key) };
    }

    auto dir = Settings::configDir();
    auto certPath = dir / "cert.pem";
    auto keyPath = dir / "key.pem";
    auto cert = readFile(certPath);
    auto key = readFile(keyPath);
    // A missing or empty file on either side makes both new, overwriting the other so that the
    // pair always matches.
    if (cert && key && !cert->empty() && !key->empty())
        return TlsIdentity { std::move(*cert), std::move(*key) };

    // The folder is made only on this path, the one that writes.
    if (!ensurePrivateDir(dir)) {
        std::fprintf(stderr, "can't create the config folder %s\n", dir.c_str());
        return std::nullopt;
    }
    auto identity = generateLocalhostIdentity();
    if (!identity) {
        std::fputs("can't make the listener's key and certificate\n", stderr);
        return std::nullopt;
    }
    // The key first: a certificate without its key would be useless on the next start.
    if (!writePrivateFile(keyPath, identity->privateKeyPem)
        || !writePrivateFile(certPath, identity->certificatePem)) {
        std::fprintf(stderr, "can't write the listener's key and certificate in %s\n", dir.c_str());
        return std::nullopt;
    }
    return identity;
}

} // namespace brisel3
