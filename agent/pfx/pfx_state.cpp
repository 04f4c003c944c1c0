/*
 * Holds the globals the PFX methods share and the helpers built around them. Selection and export
 * code set the path globals, loadPfx sets signerCert, and the password texts are wiped after each
 * use; resetPfxState clears all of them. The helpers build default paths from the XDG user-dirs
 * file, join and split paths, and read a file whole without blocking. They also compare
 * certificate validity texts with the UTC clock and derive a Base64 SHA-1 fingerprint from a
 * Base64 certificate.
 */
#include "pfx_state.hpp"

#include "core/platform_info.hpp"
#include "core/secret.hpp"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel3 {

std::string fullsignerPfxFilpath;
std::string signerPfxFilepath;
std::string signerPfxFilename;
X509* signerCert = nullptr;
std::string CertFinger1;
std::string fullloadPfxFilpath;
std::string passwordori;
std::string passwordnew;
std::string passwordnewre;
std::string exportPfxFilepath;
std::string exportPfxFilename;
std::string Path;

namespace {

    // XDG_DESKTOP_DIR from user-dirs.dirs, with "$HOME" expanded; "" when it is not set there.
    std::string desktopFromUserDirs(const std::string& home)
    {
        // An unset or empty XDG_CONFIG_HOME falls back to home + "/.config".
        const char* configHome = std::getenv("XDG_CONFIG_HOME");
        std::string file = (configHome && *configHome ? std::string(configHome) : home + "/.config")
            + "/user-dirs.dirs";
        std::ifstream in(file);
        std::string line;
        const std::string key = "XDG_DESKTOP_DIR=";
        // The first matching line whose value is an absolute path wins. A line whose value is not
        // absolute is skipped, and the search goes on.
        while (std::getline(in, line)) {
            if (line.rfind(key, 0) != 0)
                continue;
            std::string value = line.substr(key.size());
            // Example: XDG_DESKTOP_DIR="$HOME/Desktop" with home /home/u gives /home/u/Desktop.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // Only a leading "$HOME" is expanded; any other variable stays as text and usually
            // fails the absolute-path test below.
            if (value.rfind("$HOME", 0) == 0)
                value = home + value.substr(5);
            if (!value.empty() && value.front() == '/')
                return value;
        }
        return {};
    }

    // UTCTime (YYMMDDhhmmssZ) read with the usual century rule (50-99 is 19xx); a text in any
    // other form is left as it is.
    std::string fourDigitYear(std::string_view time)
    {
        // A UTCTime text has exactly 13 characters: 12 digits, then Z.
        bool utcTime = time.size() == 13 && time.back() == 'Z';
        for (size_t i = 0; utcTime && i < 12; ++i)
            utcTime = std::isdigit(static_cast<unsigned char>(time[i])) != 0;
        if (!utcTime)
            return std::string(time);
        // Example: 491231235959Z becomes 20491231235959Z and 500101000000Z becomes
        // 19500101000000Z. A 15-character GeneralizedTime passes through unchanged.
        return (time[0] >= '5' ? "19" : "20") + std::string(time);
    }

    std::string timeText(const ASN1_TIME* time)
    {
        if (!time)
            return {};
        // The bytes are copied by the ASN.1 string's length, not up to a NUL.
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
            static_cast<size_t>(ASN1_STRING_length(time)));
    }

} // namespace

void wipePfxPasswords()
{
    wipe(passwordori);
    wipe(passwordnew);
    wipe(passwordnewre);
}

void resetPfxState()
{
    fullsignerPfxFilpath.clear();
    signerPfxFilepath.clear();
    signerPfxFilename.clear();
    // The pointer is only forgotten, not freed, because the library owns the certificate.
    signerCert = nullptr;
    CertFinger1.clear();
    fullloadPfxFilpath.clear();
    wipePfxPasswords();
    exportPfxFilepath.clear();
    exportPfxFilename.clear();
    Path.clear();
}

std::string defaultFolder()
{
    const std::string home = homeFolder();
    std::string desktop = desktopFromUserDirs(home);
    // The fallback is not checked for existence; home + "/Desktop" is returned either way.
    return desktop.empty() ? home + "/Desktop" : desktop;
}

std::string defaultPfxPattern()
{
    return defaultFolder() + "/*.pfx";
}

std::string joinPath(std::string_view folder, std::string_view file)
{
    std::string path(folder);
    // An empty folder still gets the slash, so joinPath("", "a.pfx") is "/a.pfx".
    if (path.empty() || path.back() != '/')
        path += '/';
    path += file;
    return path;
}

SplitPath splitPath(std::string_view path)
{
    size_t slash = path.rfind('/');
    // A path with no slash has an empty folder, and all of its text is the file name.
    if (slash == std::string_view::npos)
        return { {}, std::string(path) };
    // Example: "/home/u/a.pfx" splits into "/home/u/" and "a.pfx".
    return { std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1)) };
}

std::optional<std::vector<unsigned char>> readWholeFile(const std::string& path)
{
    // A page names the path: a FIFO or a device must not hold the open (and with it every later
    // request). Without blocking, and only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info
    {
    };
    std::optional<std::vector<unsigned char>> bytes;
    // The size is capped at INT_MAX because loadPfx passes it to the library as an int.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= INT_MAX) {
        std::vector<unsigned char> buffer(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // An error or early end of file stops the loop, and only a read matching the fstat size is
        // returned. An empty regular file gives an empty vector.
        while (done < buffer.size()) {
            ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            // A read interrupted by a signal is retried.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        if (done == buffer.size())
            bytes = std::move(buffer);
    }
    ::close(fd);
    return bytes;
}

std::string currentTimeText()
{
    // Certificate times are UTC, so the clock is read in UTC too.
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    // The four-digit year makes this text the same 15-character form that fourDigitYear gives
    // certificate times, so they compare directly.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", utc.tm_year + 1900,
        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

int checkValidityWindow(std::string_view notBefore, std::string_view notAfter, std::string_view now)
{
    // The comparison is lexicographic on texts. It orders times correctly only because all of them
    // are YYYYMMDDhhmmssZ of equal length; a text in another form is compared as it stands.
    const std::string current = fourDigitYear(now);
    if (fourDigitYear(notBefore) > current)
        return CERT_NOT_YET_VALID;
    if (fourDigitYear(notAfter) < current)
        return CERT_EXPIRED;
    return 0;
}

std::string notBeforeText(const X509* cert)
{
    return cert ? timeText(X509_get0_notBefore(cert)) : std::string();
}

std::string notAfterText(const X509* cert)
{
    return cert ? timeText(X509_get0_notAfter(cert)) : std::string();
}

std::string CertFinger(const char* base64Cert)
{
    if (!base64Cert)
        return {};
    std::string text;
    for (const char* p = base64Cert; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            text += *p;
    // EVP_DecodeBlock needs a length that is a multiple of 4 with no whitespace, so line breaks
    // and spaces are removed first.
    if (text.empty() || text.size() % 4 != 0 || text.size() > INT_MAX)
        return {};
    // Each 4 Base64 characters decode to 3 bytes, so this is the most the decoder can write.
    std::vector<unsigned char> der(text.size() / 4 * 3);
    int length = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(text.data()),
        static_cast<int>(text.size()));
    if (length < 0)
        return {};
    // The decoder counts the padding as zero bytes; the certificate ends before them.
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), static_cast<size_t>(length) - padding, digest);
    // The 20 digest bytes encode to 28 characters; the buffer holds 29 so that it ends in a NUL.
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1] = {};
    EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return reinterpret_cast<const char*>(encoded);
}

} // namespace brisel3
