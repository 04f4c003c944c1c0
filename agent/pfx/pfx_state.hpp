#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_st X509;

// The certificate-file state the PFX methods share, and the pieces they are built from: paths,
// reading a file, the validity window and the certificate fingerprint. Main thread only.
namespace brisel3 {

// Full path of the PFX file to open: preset by the method, shown and replaced by the selection
// dialog.
extern std::string fullsignerPfxFilpath;
// Folder (ending in "/") and file name of the file whose certificate was last accepted.
extern std::string signerPfxFilepath;
extern std::string signerPfxFilename;
// The certificate of the file last loaded (owned by the PFX library), or nullptr.
extern X509* signerCert;
// Fingerprint of the last accepted certificate.
extern std::string CertFinger1;
// The password-change dialog's path and three passwords.
extern std::string fullloadPfxFilpath;
extern std::string passwordori;
extern std::string passwordnew;
extern std::string passwordnewre;
// Folder and file name of the file last used by the export.
extern std::string exportPfxFilepath;
extern std::string exportPfxFilename;
// The path last chosen with a Browse button of either PFX dialog ("" until one is chosen).
extern std::string Path;

// Wipes the four password texts of the PFX dialogs.
void wipePfxPasswords();
// Sets every value above back to its launch state (tests).
void resetPfxState();

// The user's Desktop folder: XDG_DESKTOP_DIR from user-dirs.dirs, else $HOME/Desktop.
std::string defaultFolder();
// The default folder followed by "/*.pfx": the pattern the selection dialog starts with.
std::string defaultPfxPattern();

// The folder, then "/" unless it already ends with one, then the file name.
std::string joinPath(std::string_view folder, std::string_view file);
struct SplitPath
{
    std::string folder; // up to and including the last "/"
    std::string file; // after it
};
SplitPath splitPath(std::string_view path);

// The whole regular file at `path`, or nothing when it does not exist, is not a regular file,
// cannot be read or is too large for the PFX library (2 GiB).
std::optional<std::vector<unsigned char>> readWholeFile(const std::string& path);

// Validity-window results.
inline constexpr int CERT_EXPIRED = 5011;
inline constexpr int CERT_NOT_YET_VALID = 5012;
// The current time in UTC as the GeneralizedTime text YYYYMMDDhhmmssZ.
std::string currentTimeText();
// 0 when notBefore <= now <= notAfter, else CERT_NOT_YET_VALID or CERT_EXPIRED. The three texts
// are ASN.1 time texts (UTCTime or GeneralizedTime, in UTC); both forms are brought to a four-digit
// year before they are compared, so equal times pass.
int checkValidityWindow(
    std::string_view notBefore, std::string_view notAfter, std::string_view now);
// The certificate's notBefore and notAfter exactly as encoded.
std::string notBeforeText(const X509* cert);
std::string notAfterText(const X509* cert);

// The 28-character Base64 SHA-1 digest of the DER certificate given as Base64; "" when the input
// is absent or not Base64.
std::string CertFinger(const char* base64Cert);

} // namespace brisel3
