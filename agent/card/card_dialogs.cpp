/*
 * Holds a pointer to the installed CardDialogs, which it does not own. Builds the reader picker's
 * texts in three languages from LangText tables. readerPickerItems splits the prompt plus the
 * library's reader list at newlines, and cardMessageText fills in the countdown.
 */
#include "card_dialogs.hpp"

#include "core/agent_state.hpp"

#include <stdexcept>

namespace brisel3 {

namespace {

    CardDialogs* installed = nullptr;

    constexpr LangText PICKER_TITLE { "Please Select Card Reader", "请选择要使用的读卡机",
        "選擇要使用的讀卡機" };
    constexpr LangText PICKER_PROMPT { "Please Select Card Reader\n", "请选择读卡机\n",
        "請選擇讀卡機\n" };
    constexpr LangText PICKER_BUTTON { "OK", "确认", "確定" };

} // namespace

CardDialogs& cardDialogs()
{
    // Calling this before setCardDialogs throws instead of returning a null reference.
    if (!installed)
        throw std::logic_error("no card dialogs installed");
    return *installed;
}

void setCardDialogs(CardDialogs* dialogs)
{
    installed = dialogs;
}

std::vector<std::string> readerPickerItems(int language, const std::string& readerList)
{
    // The prompt ends in "\n", so it becomes the first item; prompt + "R1\nR2\n" gives [prompt,
    // R1, R2], and a trailing name without "\n" is dropped.
    const std::string all = PICKER_PROMPT.pick(language) + readerList;
    std::vector<std::string> items;
    size_t start = 0;
    for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
        items.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::string readerPickerTitle(int language)
{
    return PICKER_TITLE.pick(language);
}

std::string readerPickerButton(int language)
{
    return PICKER_BUTTON.pick(language);
}

std::string cardMessageText(const std::string& format, int seconds)
{
    // Only "%d" is a directive here; the format is a fixed text of ours, never a page's.
    const std::string number = std::to_string(seconds);
    std::string text;
    for (size_t i = 0; i < format.size(); ++i) {
        // Each "%d" is replaced and any other '%' is copied; with "in %d s" and 5 the result is
        // "in 5 s".
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
            text += number;
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

} // namespace brisel3
