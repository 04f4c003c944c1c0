#pragma once

#include <string>
#include <vector>

// Managing PFX files: the password length range of the PFX dialogs, changing a file's password
// (written back in place without ever losing the file), the export form of a file and a certificate
// request made by the PFX library. Main thread.
namespace brisel3 {

inline constexpr int PFX_CHANGE_UNREADABLE = 1102;
inline constexpr int PFX_WRITE_FAILED = 1103;
inline constexpr int PFX_PASSWORDS_DIFFER = 5209;

// Sets the range every later PFX dialog enforces to [min(a, b), max(a, b)]; `errorCode` 0. Returns
// 0.
int PresetPasswdLengthRange(int a, int b);

// Returns `errorCode`. With all four texts given the file is changed without a dialog; otherwise
// the password-change dialog shows what was given and the user completes it (5070 cancelled, 5209
// new password and confirmation differ). 1102: the file cannot be read; the library's code when
// the old password does not open it; 1103 when the new file could not be written (the original
// is then untouched).
int ChangePfxPasswd(const std::string& folder, const std::string& file,
    const std::string& oldPassword, const std::string& newPassword, int unused);

// The export form of a file the user confirms in the selection dialog (preset with the named path),
// or "" with `errorCode` set (5070, 1101, the library's code). With folder, file and password all
// given it does nothing and answers "" with `errorCode` 0.
std::string ExportMobileFromPfx1(const std::string& folder, const std::string& file,
    const std::string& password, int unused1, int unused2);

// Folder (ending in "/") and file name of the file last exported; "" before any export.
std::string GetExportedPfxFilePath();
std::string GetExportedPfxFileName();

// The library's Base64 PKCS#10 request for `text` (a subject) and `number` (a key size), or "" with
// the library's code in `errorCode`.
std::string CreatePKCS10(const std::string& text, int number, int unused);

// Replaces the regular file at `path` (a symbolic link is followed) by `bytes`: a temporary file in
// the same folder with the original's permissions is written, flushed and synced, then renamed over
// the original, and the folder is synced. 0, or PFX_WRITE_FAILED with the original untouched.
int replaceFileSafely(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace brisel3
