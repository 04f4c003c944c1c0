#include "pfx_manage.hpp"

#include "core/agent_state.hpp"
#include "core/file_io.hpp"
#include "core/libraries.hpp"
#include "pfx_dialogs.hpp"
#include "pfx_state.hpp"
#include "pfxlib/VELKLibPFX.h"
#include "signer_selection.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel3 {

namespace {

    bool syncFolder(const std::string& folder)
    {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool synced = ::fsync(fd) == 0;
        ::close(fd);
        return synced;
    }

    // Read, open with the old password, re-encode under the new one, write back.
    int changeFile(
        const std::string& path, const std::string& oldPassword, const std::string& newPassword)
    {
        auto bytes = readWholeFile(path);
        if (!bytes)
            return fail(PFX_CHANGE_UNREADABLE);
        if (int code = loadPfx(*bytes, oldPassword))
            return fail(code);
        if (int code = BRISEL3_BOUND(handle2, ChangePfxPwd)(newPassword.c_str()))
            return fail(code);
        const unsigned char* pfx = BRISEL3_BOUND(handle2, getPfx)();
        int size = BRISEL3_BOUND(handle2, getPfxSize)();
        // A library that answers success without bytes has not changed anything: say so.
        if (!pfx || size <= 0)
            return fail(PFX_WRITE_FAILED);
        if (int code = replaceFileSafely(path, std::vector<unsigned char>(pfx, pfx + size)))
            return fail(code);
        return 0;
    }

} // namespace

int PresetPasswdLengthRange(int a, int b)
{
    minPasswdLen = std::min(a, b);
    maxPasswdLen = std::max(a, b);
    errorCode = 0;
    return 0;
}

int replaceFileSafely(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // The file itself, not a link to it, is what gets replaced.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return PFX_WRITE_FAILED;
    const std::string target = resolved;
    struct stat original
    {
    };
    if (::stat(target.c_str(), &original) != 0 || !S_ISREG(original.st_mode))
        return PFX_WRITE_FAILED;

    const SplitPath parts = splitPath(target);
    std::string temp = parts.folder + "." + parts.file + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return PFX_WRITE_FAILED;
    bool written = ::fchmod(fd, original.st_mode & 07777) == 0
        && writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // The owner stays when the agent may set it (it runs as the file's owner anyway).
    if (written && ::geteuid() == 0)
        written = ::fchown(fd, original.st_uid, original.st_gid) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return PFX_WRITE_FAILED;
    }
    // The rename is only lasting once the folder is on disk too. The new file is in place either
    // way, so a folder that cannot be synced is not reported as a failed change.
    syncFolder(parts.folder);
    return 0;
}

int ChangePfxPasswd(const std::string& folder, const std::string& file,
    const std::string& oldPassword, const std::string& newPassword, int)
{
    startOperation();
    if (!folder.empty() && !file.empty() && !oldPassword.empty() && !newPassword.empty())
        return changeFile(joinPath(folder, file), oldPassword, newPassword);

    fullloadPfxFilpath.clear();
    wipePfxPasswords();
    if (!oldPassword.empty())
        passwordori = oldPassword;
    if (!newPassword.empty())
        passwordnew = passwordnewre = newPassword;
    if (!folder.empty() && !file.empty())
        fullloadPfxFilpath = joinPath(folder, file);

    int code = 0;
    if (runChangePfxPasswdDialog(language) != DIALOG_CONFIRMED)
        code = fail(PFX_DIALOG_CANCELLED);
    else if (passwordnew != passwordnewre)
        code = fail(PFX_PASSWORDS_DIFFER);
    else
        code = changeFile(fullloadPfxFilpath, passwordori, passwordnew);
    wipePfxPasswords();
    return code;
}

std::string ExportMobileFromPfx1(
    const std::string& folder, const std::string& file, const std::string& passwd, int, int)
{
    startOperation();
    // Everything given: no direct export is offered (the user confirms every export).
    if (!folder.empty() && !file.empty() && !passwd.empty())
        return {};
    fullsignerPfxFilpath
        = !folder.empty() && !file.empty() ? joinPath(folder, file) : defaultPfxPattern();
    if (runSelectPfxDialog(language) != DIALOG_CONFIRMED) {
        fail(PFX_DIALOG_CANCELLED);
        return {};
    }
    auto bytes = readWholeFile(fullsignerPfxFilpath);
    int code = bytes ? loadPfx(*bytes, password) : PFX_FILE_UNREADABLE;
    wipe(password);
    if (code != 0) {
        fail(code);
        return {};
    }
    SplitPath parts = splitPath(fullsignerPfxFilpath);
    exportPfxFilepath = std::move(parts.folder);
    exportPfxFilename = std::move(parts.file);
    errorCode = BRISEL3_BOUND(handle2, ExportMobileFromPfx)();
    if (errorCode != 0)
        return {};
    return copied(BRISEL3_BOUND(handle2, getMobileCert)());
}

std::string GetExportedPfxFilePath()
{
    return exportPfxFilepath;
}

std::string GetExportedPfxFileName()
{
    return exportPfxFilename;
}

std::string CreatePKCS10(const std::string& text, int number, int)
{
    startOperation();
    errorCode = BRISEL3_BOUND(handle2, MakePKCS10)(text.c_str(), number);
    if (errorCode != 0)
        return {};
    return copied(BRISEL3_BOUND(handle2, getBase64PKCS10)());
}

} // namespace brisel3
