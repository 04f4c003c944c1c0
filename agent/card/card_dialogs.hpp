#pragma once

#include <optional>
#include <string>
#include <vector>

// The card dialogs as the card front-end sees them: the PIN dialog, the reader picker and the
// timed card message box. The agent installs its Qt windows; the tests install a scripted set.
// Every call runs on the main thread and returns once the window has closed.
namespace brisel3 {

// Results of the card message box.
inline constexpr int CARD_BOX_SEEN = 0; // the awaited card state was seen in time
inline constexpr int CARD_BOX_TIMED_OUT = 1;
inline constexpr int CARD_BOX_CANCELLED = 2;

// Types of the card message box.
inline constexpr int CARD_BOX_WAIT_REMOVAL = 1;
inline constexpr int CARD_BOX_WAIT_INSERTION = 2;

struct CardMessageBoxSetup
{
    std::string format; // the message with two "%d" for the remaining seconds
    int seconds = 0; // where the countdown starts
    int type = CARD_BOX_WAIT_INSERTION;
    bool infinite = false; // no time limit: the seconds shown stay as given
};

class CardDialogs
{
public:
    virtual ~CardDialogs() = default;

    // ICLoginDlg: 0 when OK was pressed (the typed PIN is then in `password`), 1 on Cancel.
    virtual int askPin() = 0;
    // ReaderPicker with the entries of readerPickerItems(); the text of the entry confirmed with
    // the button, or nothing when the window was closed without it.
    virtual std::optional<std::string> pickReader(int language, const std::string& readerList) = 0;
    // ICCardMsgBox: CARD_BOX_SEEN, CARD_BOX_TIMED_OUT or CARD_BOX_CANCELLED.
    virtual int showCardMessageBox(const CardMessageBoxSetup& setup) = 0;
};

// The installed dialogs; nothing installed is a programming error (the agent installs its own at
// start-up).
CardDialogs& cardDialogs();
void setCardDialogs(CardDialogs* dialogs);

// The reader picker's entries: the prompt of the language first, then each reader name of the
// library's list (names each followed by "\n"; the piece after the last "\n" is dropped).
std::vector<std::string> readerPickerItems(int language, const std::string& readerList);
// The reader picker's window title and button text in the language.
std::string readerPickerTitle(int language);
std::string readerPickerButton(int language);

// The message box text: the format with both "%d" replaced by the remaining seconds.
std::string cardMessageText(const std::string& format, int seconds);

} // namespace brisel3
