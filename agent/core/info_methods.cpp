/*
 * Information, error and settings method rows, all open. The plain and Capi-named error methods
 * share their handlers, so both names answer from the same errorCode state. The version text
 * depends on the variant held in dllnumber.
 */
#include "info_methods.hpp"

#include "agent_state.hpp"
#include "messages.hpp"
#include "platform_info.hpp"

namespace brisel3 {

namespace {

    void errorCodeMethod(MethodCall& call)
    {
        call.replyText = std::to_string(GetErrorCode());
    }

    void errorMsgMethod(MethodCall& call)
    {
        call.replyText = GetErrorMsg();
    }

    void dllVersionMethod(MethodCall& call)
    {
        call.replyText = GetDLLVersion();
    }

    void SetCodePage(MethodCall& call)
    {
        errorCode = 0;
        // 936 and 437 select those languages; any other number, 950 included, selects Traditional
        // Chinese.
        switch (call.paramInt(1)) {
        case LANGUAGE_SIMPLIFIED_CHINESE:
            language = LANGUAGE_SIMPLIFIED_CHINESE;
            break;
        case LANGUAGE_ENGLISH:
            language = LANGUAGE_ENGLISH;
            break;
        default:
            language = LANGUAGE_TRADITIONAL_CHINESE;
            break;
        }
        // Always "0", since errorCode was just zeroed.
        call.replyText = std::to_string(errorCode);
        // The setting belongs to the agent, so the agent becomes the error owner.
        errorFrom = ERROR_FROM_AGENT;
    }

    const MethodRow ROWS[] = {
        { "GetOSName", Access::Open, [](MethodCall& call) { call.replyText = osVersionText(); } },
        { "GetDLLVersion", Access::Open, dllVersionMethod },
        { "GetDllVersion", Access::Open, dllVersionMethod },
        { "GetUserHomePath", Access::Open,
            [](MethodCall& call) { call.replyText = homeFolder(); } },
        { "GetErrorCode", Access::Open, errorCodeMethod },
        { "GetErrorMsg", Access::Open, errorMsgMethod },
        { "GetCapiErrorCode", Access::Open, errorCodeMethod },
        { "GetCapiErrorMsg", Access::Open, errorMsgMethod },
        // Accepted for the pages' sake; there is nothing to do for them on this platform.
        { "GetMacAddress", Access::Open, doNothing },
        { "RegReadHKCU", Access::Open, doNothing },
        { "RegWriteHKCUInt", Access::Open, doNothing },
        { "RegWriteHKCUStr", Access::Open, doNothing },
        { "RegReadHKLM", Access::Open, doNothing },
        { "SetCodePage", Access::Open, SetCodePage },
    };

} // namespace

std::string GetDLLVersion()
{
    // Only variants 2 and 3 also make the agent the error owner; variants 1 and 4 leave the error
    // state as it was, and any other variant answers an empty text.
    switch (dllnumber) {
    case 2:
    case 3:
        errorFrom = ERROR_FROM_AGENT;
        return "2.0.0.25";
    case 1:
    case 4:
        return "4.2.3.25";
    default:
        return {};
    }
}

std::span<const MethodRow> informationMethods()
{
    return ROWS;
}

} // namespace brisel3
