#include "qt_pfx_dialogs.hpp"

#include "change_pfx_passwd_dlg.hpp"
#include "select_pfx_dlg.hpp"

namespace brisel3 {

int QtPfxDialogs::runSelectPfx(int language)
{
    SelectPfxDlg dialog;
    dialog.setLang(language);
    return dialog.runModal();
}

int QtPfxDialogs::runChangePfxPasswd(int language)
{
    ChangePfxPasswdDlg dialog;
    dialog.setLang(language);
    return dialog.runModal();
}

QtPfxDialogs& qtPfxDialogs()
{
    static QtPfxDialogs dialogs;
    return dialogs;
}

} // namespace brisel3
