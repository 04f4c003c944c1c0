#pragma once

#include <string>

// The agent's side of the bank IC card library: the reader choice and opening, closing and
// unlocking the card. Main thread.
namespace brisel3 {

inline constexpr int BANK_CARD_NO_READER = 8195; // "No Reader!"
inline constexpr int BANK_CARD_USER_CANCEL = 8198; // "User Cancel!"

// The reader last chosen in the reader picker.
extern std::string selectedReader;

// Lists the readers, lets the user pick one and opens the card in it; the result is also
// stored in `errorCode`. 8195 without a dialog when no reader is listed; 8198 without opening
// anything when the picker is closed without its button.
int ConnectCard();
// Closes the card; always 0, the result of closing goes into `errorCode`.
int DisConnect();
// Unblocks the card's PIN; the library's result.
int UnlockANPin();

} // namespace brisel3
