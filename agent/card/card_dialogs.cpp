#include "card_dialogs.hpp"

#include "core/agent_state.hpp"

#include <stdexcept>

namespace brisel3 {

namespace {

    CardDialogs* installed = nullptr;

    struct PickerTexts
    {
        const char* title;
        const char* prompt;
        const char* button;
    };

    PickerTexts pickerTexts(int language)
    {
        switch (language) {
        case LANGUAGE_SIMPLIFIED_CHINESE:
            return { "请选择要使用的读卡机", "请选择读卡机\n", "确认" };
        case LANGUAGE_ENGLISH:
            return { "Please Select Card Reader", "Please Select Card Reader\n", "OK" };
        default:
            return { "選擇要使用的讀卡機", "請選擇讀卡機\n", "確定" };
        }
    }

} // namespace

CardDialogs& cardDialogs()
{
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
    const std::string all = pickerTexts(language).prompt + readerList;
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
    return pickerTexts(language).title;
}

std::string readerPickerButton(int language)
{
    return pickerTexts(language).button;
}

std::string cardMessageText(const std::string& format, int seconds)
{
    // Only "%d" is a directive here; the format is a fixed text of ours, never a page's.
    const std::string number = std::to_string(seconds);
    std::string text;
    for (size_t i = 0; i < format.size(); ++i) {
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
