#include "messages.hpp"

#include "agent_state.hpp"
#include "libraries.hpp"
#include "message_table.hpp"

#include <VELKCryptolib.h>

namespace brisel3 {

namespace {

    constexpr size_t MESSAGE_MAX = 199;

    // The text of a code that the language's column does not list.
    constexpr LangText UNDEFINED { "Undefined ", "错误码未定义", "錯誤碼未定義" };

    // Cuts at MESSAGE_MAX bytes without splitting a UTF-8 sequence.
    std::string bounded(std::string text)
    {
        if (text.size() <= MESSAGE_MAX)
            return text;
        size_t cut = MESSAGE_MAX;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
        return text;
    }

} // namespace

std::string getErrorMessage(int code)
{
    if ((dllnumber == 2 || dllnumber == 3) && errorFrom == ERROR_FROM_CARD_LIBRARY) {
        // Without the card library bound there is no message of its own to give; the agent's
        // table is the next best answer.
        if (auto* cardMessage = BRISEL3_BOUND_OR_NULL(handle1, VELK_GetErrorMsg))
            return bounded(copied(cardMessage()));
    }
    const char* text = agentMessageText(code, language);
    return bounded(text ? text : UNDEFINED.pick(language));
}

int GetErrorCode()
{
    return errorCode;
}

std::string GetErrorMsg()
{
    return getErrorMessage(errorCode);
}

} // namespace brisel3
