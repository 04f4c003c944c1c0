#pragma once

#include <string>
#include <vector>

// Choosing the PFX signer: SelectSigner (always through the selection dialog, with the page's
// filter) and QueryPfxInfo (the page may name the file and password; no filter). Main thread.
namespace brisel3 {

inline constexpr int PFX_FILE_UNREADABLE = 1101;
inline constexpr int PFX_NO_FILTER_MATCH = 5019;
inline constexpr int PFX_DIALOG_CANCELLED = 5070;
inline constexpr int PFX_PASSWORD_ERROR = 5208;
// The flag bit that asks for the validity-window check.
inline constexpr int PFX_CHECK_VALIDITY = 4;

// Every PFX method starts with `errorCode` 0 and ends with the code of its first failure, both as
// the agent's own codes (the PFX library's codes are in the agent's table).
void startOperation();
int fail(int code);

// The load step: the file's bytes and the password to the PFX library, which makes it its current
// file. Returns the library's code; `signerCert` is replaced only after a successful load (the
// previous one belonged to the file the library let go).
int loadPfx(const std::vector<unsigned char>& bytes, const std::string& password);

// Returns `errorCode`: 0 when a file chosen in the dialog opens with the typed password, passes
// the validity window (flag 4) and satisfies a group of `filter`; the signer is then committed.
int SelectSigner(const std::string& filter, int flags, int unused);
// Returns `errorCode`. With folder, file and password all given and the file readable, no dialog
// is shown; otherwise the selection dialog is (with the named path when there is no password).
int QueryPfxInfo(const std::string& folder, const std::string& file, const std::string& password,
    int flags, int unused);

} // namespace brisel3
