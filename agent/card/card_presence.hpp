#pragma once

#include <functional>
#include <string_view>

// The card presence check: the reader state through PC/SC and the pull-out and re-insert prompt.
extern "C" {
// The state of the first reader: 1 no reader, 2 no card, 3 a card present, otherwise the PC/SC
// error of the call that failed. Uses the agent's PC/SC context; main or watcher thread.
int VELK_ICCardInsertCheck();
}

namespace brisel3 {

inline constexpr int CARD_STATE_NO_READER = 1;
inline constexpr int CARD_STATE_NO_CARD = 2;
inline constexpr int CARD_STATE_CARD_PRESENT = 3;

inline constexpr int CARD_SERVICE_STOPPED = 3201; // no reader, or Cancel in a prompt
inline constexpr int CARD_TIMED_OUT = 3202;
inline constexpr int CARD_OPERATION_FAILURE = 3203;

inline constexpr int MAX_PROMPT_SECONDS = 600;

extern const std::string_view INSERT_PROMPT;
extern const std::string_view PULL_OUT_PROMPT;

// The pull-out and re-insert sequence with `seconds` for each prompt; the agent error code (0 on
// success), also stored in `errorCode`. Main thread.
int ICCardCheck(int seconds);

// Where the card state comes from (VELK_ICCardInsertCheck unless a test replaces it).
using CardStateSource = std::function<int()>;
const CardStateSource& cardStateSource();
void setCardStateSource(CardStateSource source);

} // namespace brisel3
