/*
 * Chooses the PFX signer, through the selection dialog or a named file, and keeps the shared error
 * state. Each operation calls startOperation, then loads bytes with loadPfx, which sets
 * signerCert, and may check the validity window. On success commitSigner records the path and the
 * fingerprint. Every failure goes through fail, which sets errorCode and errorFrom. SelectSigner
 * also applies the certificate filter and drops the loaded file when no group matches.
 */
#include "signer_selection.hpp"

#include "cert_filter.hpp"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "pfx_dialogs.hpp"
#include "pfx_state.hpp"
#include "pfxlib/VELKLibPFX.h"

namespace brisel3 {

namespace {

    int validityWindow(int flags)
    {
        // Without PFX_CHECK_VALIDITY in flags, an expired certificate is still accepted.
        if (!(flags & PFX_CHECK_VALIDITY))
            return 0;
        return checkValidityWindow(
            notBeforeText(signerCert), notAfterText(signerCert), currentTimeText());
    }

    void commitSigner(const std::string& path)
    {
        SplitPath parts = splitPath(path);
        signerPfxFilepath = std::move(parts.folder);
        signerPfxFilename = std::move(parts.file);
        // The fingerprint comes from the library's current certificate, so commitSigner must
        // follow a successful load.
        CertFinger1 = CertFinger(BRISEL3_BOUND(handle2, getX509Base64Cert)());
    }

    // Loads the file the selection dialog confirmed, with the password typed there (wiped
    // afterwards), and checks the validity window. `loadFailure` maps the library's code.
    template <class MapLoadFailure> int loadFromDialog(int flags, MapLoadFailure&& loadFailure)
    {
        auto bytes = readWholeFile(fullsignerPfxFilpath);
        if (!bytes) {
            // The typed password is wiped on every path, including an unreadable file.
            wipe(password);
            return fail(PFX_FILE_UNREADABLE);
        }
        int code = loadPfx(*bytes, password);
        wipe(password);
        if (code != 0)
            return fail(loadFailure(code));
        // This must come after the load because it reads the signerCert that loadPfx just set.
        if (int validity = validityWindow(flags))
            return fail(validity);
        return 0;
    }

} // namespace

int fail(int code)
{
    errorCode = code;
    errorFrom = ERROR_FROM_AGENT;
    return code;
}

void startOperation()
{
    errorCode = 0;
    errorFrom = ERROR_FROM_AGENT;
}

int loadPfx(const std::vector<unsigned char>& bytes, const std::string& passwordText)
{
    int code = BRISEL3_BOUND(handle2, LoadDerPfx)(
        bytes.data(), static_cast<int>(bytes.size()), passwordText.c_str(), 0);
    // signerCert changes only on success; after a failed load it still points at the earlier
    // certificate.
    if (code == 0)
        signerCert = BRISEL3_BOUND(handle2, getX509Cert)();
    return code;
}

int SelectSigner(const std::string& filter, int flags, int)
{
    startOperation();
    // Cleared before the dialog so that a cancelled or failed selection leaves no file recorded as
    // signer.
    signerPfxFilepath.clear();
    signerPfxFilename.clear();
    // The selection dialog always starts from the default pattern here, whatever the page passed.
    fullsignerPfxFilpath = defaultPfxPattern();

    if (runSelectPfxDialog(language) != DIALOG_CONFIRMED)
        return fail(PFX_DIALOG_CANCELLED);
    // Whatever the library says, a file that does not open is reported as a password error.
    if (int code = loadFromDialog(flags, [](int) { return PFX_PASSWORD_ERROR; }))
        return code;

    // A filter without two markers has no group, so no file passes it and the selection fails.
    bool accepted = anyFilterGroupHolds(filter, [](const std::vector<std::string>& conditions) {
        return checkCertFilter(signerCert, &conditions);
    });
    if (!accepted) {
        BRISEL3_BOUND(handle2, signclean)();
        signerCert = nullptr; // it belonged to the file just forgotten
        return fail(PFX_NO_FILTER_MATCH);
    }
    // fullsignerPfxFilpath now holds the path that the dialog wrote back.
    commitSigner(fullsignerPfxFilpath);
    return 0;
}

int QueryPfxInfo(
    const std::string& folder, const std::string& file, const std::string& passwd, int flags, int)
{
    startOperation();
    // A path counts only when both folder and file are given; either one alone means no path.
    const bool pathGiven = !folder.empty() && !file.empty();
    bool presetPath = pathGiven;

    if (pathGiven && !passwd.empty()) {
        const std::string path = joinPath(folder, file);
        // A readable named file with a password never shows a dialog. A wrong password or an
        // invalid window returns the library's or the window's code at once.
        if (auto bytes = readWholeFile(path)) {
            if (int code = loadPfx(*bytes, passwd))
                return fail(code);
            if (int validity = validityWindow(flags))
                return fail(validity);
            commitSigner(path);
            return 0;
        }
        // An unreadable named file: the user chooses, starting from the default pattern.
        presetPath = false;
    }

    // Example: folder "/tmp" and file "a.pfx" with no password show the dialog preset with
    // "/tmp/a.pfx".
    fullsignerPfxFilpath = presetPath ? joinPath(folder, file) : defaultPfxPattern();
    if (runSelectPfxDialog(language) != DIALOG_CONFIRMED)
        return fail(PFX_DIALOG_CANCELLED);
    // Unlike SelectSigner, this passes the library's own load code to the page and applies no
    // filter.
    if (int code = loadFromDialog(flags, [](int libraryCode) { return libraryCode; }))
        return code;
    commitSigner(fullsignerPfxFilpath);
    return 0;
}

} // namespace brisel3
