#include "qt_card_dialogs.hpp"

#include "ic_card_msg_box.hpp"
#include "ic_login_dlg.hpp"
#include "reader_picker.hpp"

namespace brisel3 {

namespace {

    // The agent comes to the front before a dialog that asks the user something.
    void bringToFront(QDialog& dialog)
    {
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
    }

} // namespace

int QtCardDialogs::askPin()
{
    ICLoginDlg dialog;
    bringToFront(dialog);
    return dialog.runModal();
}

std::optional<std::string> QtCardDialogs::pickReader(int language, const std::string& readerList)
{
    ReaderPicker picker;
    picker.setLang(language);
    picker.parseItems(readerList);
    bringToFront(picker);
    picker.runModal();
    return picker.chosenReader();
}

int QtCardDialogs::showCardMessageBox(const CardMessageBoxSetup& setup)
{
    ICCardMsgBox box;
    box.setMsg(setup.format);
    box.setTime(setup.seconds);
    box.setType(setup.type);
    if (setup.infinite)
        box.setInfinite();
    return box.runModal();
}

QtCardDialogs& qtCardDialogs()
{
    static QtCardDialogs dialogs;
    return dialogs;
}

} // namespace brisel3
