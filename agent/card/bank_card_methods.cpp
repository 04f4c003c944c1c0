/*
 * Table of the bank IC card methods. The presence prompt is open and every other row is gated.
 * Most rows call the library bound to handle3 and report its integer through answer. Rows that
 * return text use answerText, which sets errorCode to 0. Two names are known but answer 5004.
 */
#include "bank_card_methods.hpp"

#include "../../bankcard/SolvaneCARDJNI.h"
#include "bank_card_front.hpp"
#include "card_presence.hpp"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"

namespace brisel3 {

namespace {

    constexpr int NOT_SUPPORTED = 5004;
    constexpr int DEFAULT_PROMPT_SECONDS = 30;

    // Every row answers with the decimal of its result and keeps it as the agent's own code.
    void answer(MethodCall& call, int result)
    {
        // Reply text and errorCode come from answerCode, tagged as the agent's own.
        answerCode(call, result, ERROR_FROM_AGENT);
    }

    void answerText(MethodCall& call, const char* text)
    {
        call.replyText = copied(text);
        // A text reply carries no code, so the error state is cleared.
        errorCode = 0;
        errorFrom = ERROR_FROM_AGENT;
    }

    void notSupported(MethodCall& call)
    {
        answer(call, NOT_SUPPORTED);
        // Sets the reply code as well, so 5004 also reaches the caller as the reply's code.
        call.replyCode = NOT_SUPPORTED;
    }

    const MethodRow ROWS[] = {
        { "ICCardInsertCheck", Access::Open,
            [](MethodCall& call) {
                // An empty first parameter means 30 seconds. Any other value goes to ICCardCheck
                // as parsed, so 0 becomes 600 seconds there and a negative number ends the prompt
                // as timed out at once.
                const int seconds
                    = call.param(1).empty() ? DEFAULT_PROMPT_SECONDS : call.paramInt(1);
                answer(call, ICCardCheck(seconds));
            } },
        { "TermAuth", Access::Gated,
            [](MethodCall& call) {
                // Both parameters are passed as C strings that live until the call returns.
                answer(call,
                    BRISEL3_BOUND(handle3, TermAuth)(call.param(1).c_str(), call.param(2).c_str()));
            } },
        { "ConnectCard", Access::Gated,
            [](MethodCall& call) {
                // The variant without the bank card does not know this method.
                if (dllnumber == 5) {
                    // The dispatcher then answers as if no such method existed.
                    call.answerAsUnknown = true;
                    return;
                }
                answer(call, ConnectCard());
            } },
        { "DisConnect", Access::Gated,
            [](MethodCall& call) {
                // DisConnect always returns 0, so the reply is "0"; errorCode keeps the closing
                // result that DisConnect stored.
                call.replyText = std::to_string(DisConnect());
                errorFrom = ERROR_FROM_AGENT;
            } },
        { "UnlockANPin", Access::Gated, [](MethodCall& call) { answer(call, UnlockANPin()); } },
        { "VerifyANPin", Access::Gated,
            [](MethodCall& call) {
                // The PIN text is passed as is.
                answer(call, BRISEL3_BOUND(handle3, VerifyANPin)(call.param(1).c_str()));
            } },
        { "ChangeANPin", Access::Gated,
            [](MethodCall& call) {
                // Parameter 1 is passed first, then parameter 2, as the library's two PIN
                // arguments.
                answer(call,
                    BRISEL3_BOUND(handle3, ChangeANPin)(
                        call.param(1).c_str(), call.param(2).c_str()));
            } },
        { "GenRandom", Access::Gated,
            [](MethodCall& call) { answer(call, BRISEL3_BOUND(handle3, GenRandom)()); } },
        { "ResetANPIN", Access::Gated,
            [](MethodCall& call) {
                // Parameter 1 is passed as the library's only argument.
                answer(call, BRISEL3_BOUND(handle3, ResetANPin)(call.param(1).c_str()));
            } },
        { "ReadSN", Access::Gated,
            [](MethodCall& call) { answer(call, BRISEL3_BOUND(handle3, ReadSN)()); } },
        { "Clear8010", Access::Gated,
            [](MethodCall& call) { answer(call, BRISEL3_BOUND(handle3, Clear8010)()); } },
        { "GetSN", Access::Gated,
            [](MethodCall& call) { answerText(call, BRISEL3_BOUND(handle3, GetSN)()); } },
        { "GetRand", Access::Gated,
            [](MethodCall& call) { answerText(call, BRISEL3_BOUND(handle3, GetRand)()); } },
        { "countCardConnected", Access::Gated, notSupported },
        { "ConnectFirstCard", Access::Gated, notSupported },
    };

} // namespace

std::span<const MethodRow> bankCardMethods()
{
    return ROWS;
}

} // namespace brisel3
