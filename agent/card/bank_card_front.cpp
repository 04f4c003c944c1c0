/*
 * Front end to the bank card library. ConnectCard lists the readers, has the installed dialogs
 * pick one, remembers it in selectedReader and opens the card there; the other two calls pass
 * straight to the library.
 */
#include "bank_card_front.hpp"

#include "../../bankcard/SolvaneCARDJNI.h"
#include "card_dialogs.hpp"
#include "core/agent_state.hpp"
#include "core/libraries.hpp"

namespace brisel3 {

std::string selectedReader;

int ConnectCard()
{
    const std::string readers = copied(BRISEL3_BOUND(handle3, GetReaderList)());
    int result = BANK_CARD_NO_READER;
    // An empty list skips the picker and leaves 8195.
    if (!readers.empty()) {
        auto choice = cardDialogs().pickReader(language, readers);
        if (choice) {
            selectedReader = *choice;
            result = BRISEL3_BOUND(handle3, OpenCard)(selectedReader.c_str());
        } else {
            // The picker has no Cancel button; closing its window is the user's way to cancel.
            result = BANK_CARD_USER_CANCEL;
        }
    }
    errorCode = result;
    return result;
}

int DisConnect()
{
    errorCode = BRISEL3_BOUND(handle3, CloseCard)();
    // The return is fixed; the closing result is seen only through errorCode.
    return 0;
}

int UnlockANPin()
{
    return BRISEL3_BOUND(handle3, UnlockPin)();
}

} // namespace brisel3
