#include "card_presence.hpp"

#include "card_dialogs.hpp"
#include "core/agent_state.hpp"
#include "core/startup.hpp"

#include <PCSC/winscard.h>
#include <mutex>
#include <vector>

namespace {

// The group of every reader, as a list of one name ending in an empty name.
constexpr char ALL_READERS[] = "SCard$AllReaders\0";

// The card state as the first reader shows it, or the PC/SC code that kept it from being known.
int readCardState(SCARDCONTEXT context)
{
    DWORD size = 0;
    LONG rv = SCardListReaders(context, ALL_READERS, nullptr, &size);
    // pcsc-lite reports an empty reader list as an error of its own rather than as an empty
    // list; it is the same situation.
    if (rv == SCARD_E_NO_READERS_AVAILABLE)
        return brisel3::CARD_STATE_NO_READER;
    if (rv != SCARD_S_SUCCESS)
        return static_cast<int>(rv);
    std::vector<char> readers(size + 1, '\0');
    rv = SCardListReaders(context, ALL_READERS, readers.data(), &size);
    if (rv == SCARD_E_NO_READERS_AVAILABLE)
        return brisel3::CARD_STATE_NO_READER;
    if (rv != SCARD_S_SUCCESS)
        return static_cast<int>(rv);
    if (readers[0] == '\0')
        return brisel3::CARD_STATE_NO_READER;

    SCARD_READERSTATE state {};
    state.szReader = readers.data();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    rv = SCardGetStatusChange(context, 1000, &state, 1);
    if (rv != SCARD_S_SUCCESS)
        return static_cast<int>(rv);
    return (state.dwEventState & SCARD_STATE_PRESENT) ? brisel3::CARD_STATE_CARD_PRESENT
                                                      : brisel3::CARD_STATE_NO_CARD;
}

// The answers of a context that no longer reaches a running pcscd: the service was restarted
// since the context was made, or was not running then.
bool contextLost(int state)
{
    for (LONG rv : { SCARD_E_INVALID_HANDLE, SCARD_E_NO_SERVICE, SCARD_E_SERVICE_STOPPED,
             SCARD_F_COMM_ERROR }) {
        if (state == static_cast<int>(rv))
            return true;
    }
    return false;
}

// The main thread and the card message box's watcher both ask; a context is remade by one at a
// time.
std::mutex contextMutex;

} // namespace

extern "C" int VELK_ICCardInsertCheck()
{
    using brisel3::hSC;
    std::lock_guard lock(contextMutex);
    int state = readCardState(hSC);
    if (contextLost(state)) {
        // Make a new context and ask again; only when pcscd cannot be reached at all does the
        // lost context's code stand (and the check passes without a prompt, as without PC/SC).
        if (hSC)
            SCardReleaseContext(hSC);
        hSC = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &hSC) != SCARD_S_SUCCESS) {
            hSC = 0;
            return state;
        }
        state = readCardState(hSC);
    }
    return state;
}

namespace brisel3 {

const std::string_view INSERT_PROMPT
    = "為維護交易安全，請於%d秒內將您的載具重新插入，謝謝！\nFor security reasons, please insert "
      "the smart card in %d seconds";
const std::string_view PULL_OUT_PROMPT
    = "為維護交易安全，請於%d秒內將您的載具拔出，謝謝！\nFor security reasons, please pull out "
      "the smart card in %d seconds";

namespace {

    CardStateSource& source()
    {
        static CardStateSource current = [] { return VELK_ICCardInsertCheck(); };
        return current;
    }

    // A prompt of the sequence. Negative seconds start the box at 0, so it ends at once as timed
    // out; 0 means 600 seconds, and in the pull-out sequence no time limit either.
    int showPrompt(std::string_view format, int type, int seconds, bool noLimitForZero)
    {
        CardMessageBoxSetup setup;
        setup.format = std::string(format);
        setup.type = type;
        if (seconds > MAX_PROMPT_SECONDS || seconds == 0)
            setup.seconds = MAX_PROMPT_SECONDS;
        else if (seconds > 0)
            setup.seconds = seconds;
        setup.infinite = seconds == 0 && noLimitForZero;
        return cardDialogs().showCardMessageBox(setup);
    }

    int codeForBox(int result)
    {
        switch (result) {
        case CARD_BOX_SEEN:
            return 0;
        case CARD_BOX_CANCELLED:
            return CARD_SERVICE_STOPPED;
        default:
            return CARD_TIMED_OUT;
        }
    }

} // namespace

const CardStateSource& cardStateSource()
{
    return source();
}

void setCardStateSource(CardStateSource replacement)
{
    source() = replacement ? std::move(replacement) : [] { return VELK_ICCardInsertCheck(); };
}

int ICCardCheck(int seconds)
{
    errorCode = 0;
    const int state = source()();
    switch (state) {
    case CARD_STATE_NO_READER:
        errorCode = CARD_SERVICE_STOPPED;
        break;
    case CARD_STATE_NO_CARD:
        errorCode = codeForBox(showPrompt(INSERT_PROMPT, CARD_BOX_WAIT_INSERTION, seconds, false));
        break;
    case CARD_STATE_CARD_PRESENT: {
        int result = showPrompt(PULL_OUT_PROMPT, CARD_BOX_WAIT_REMOVAL, seconds, true);
        if (result == CARD_BOX_SEEN)
            result = showPrompt(INSERT_PROMPT, CARD_BOX_WAIT_INSERTION, seconds, true);
        errorCode = codeForBox(result);
        break;
    }
    case 0:
        errorCode = CARD_OPERATION_FAILURE;
        break;
    default:
        // PC/SC could not tell (for example pcscd is not running): no prompt, no failure.
        break;
    }
    return errorCode;
}

} // namespace brisel3
