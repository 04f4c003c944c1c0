#pragma once

#include "card/card_dialogs.hpp"

namespace brisel3 {

// The card dialogs as Qt windows (ICLoginDlg, ReaderPicker, ICCardMsgBox). Main thread.
class QtCardDialogs : public CardDialogs
{
public:
    int askPin() override;
    std::optional<std::string> pickReader(int language, const std::string& readerList) override;
    int showCardMessageBox(const CardMessageBoxSetup& setup) override;
};

// The one instance the application installs.
QtCardDialogs& qtCardDialogs();

} // namespace brisel3
