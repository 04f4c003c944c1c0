/*
 * Forwards each dialog call to the PfxDialogs object that setPfxDialogs stored last; while none is
 * stored, every call answers DIALOG_CANCELLED.
 */
#include "pfx_dialogs.hpp"

namespace brisel3 {

namespace {
    PfxDialogs* installed = nullptr;
}

void setPfxDialogs(PfxDialogs* dialogs)
{
    installed = dialogs;
}

int runSelectPfxDialog(int language)
{
    return installed ? installed->runSelectPfx(language) : DIALOG_CANCELLED;
}

int runChangePfxPasswdDialog(int language)
{
    return installed ? installed->runChangePfxPasswd(language) : DIALOG_CANCELLED;
}

} // namespace brisel3
