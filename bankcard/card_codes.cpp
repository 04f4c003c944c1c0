/*
 * Holds each card operation's status word rules and the mapping of PC/SC results to the library's
 * codes. Each StatusMap pairs an ordered rule list with a fallback code. codeForStatus checks 9000
 * first, then the rules in order, then the fallback, so SW_NONE, the value for a reply too short
 * to carry a status word, lands on the fallback in every map. codeForPcsc sorts PC/SC failures
 * into service, reader, card and driver codes.
 */
#include "card_codes.hpp"

#include <PCSC/winscard.h>

namespace solvane {

namespace {

    // EXACT matches one status word; LOW_NIBBLE_FREE ignores the last hexadecimal digit, so 0x63C2
    // & 0xFFF0 gives 0x63C0 and matches.
    constexpr uint16_t EXACT = 0xFFFF;
    constexpr uint16_t LOW_NIBBLE_FREE = 0xFFF0;

    // Used by both verify and change; 63Cx and 6300 both count as a wrong PIN.
    constexpr StatusRule PIN_RULES[] = {
        { 0x63C0, LOW_NIBBLE_FREE, USER_PIN_INCORRECT },
        { 0x6300, EXACT, USER_PIN_INCORRECT },
        { 0x6983, EXACT, USER_PIN_LOCKED },
        { 0x6984, EXACT, USER_PIN_NOT_INITIALIZED },
    };
    constexpr StatusRule PIN_ADMIN_RULES[] = {
        { 0x6982, EXACT, UNLOCK_PIN_NO_SECURITY },
    };
    constexpr StatusRule TERM_AUTH_RULES[] = {
        { 0x6A88, EXACT, TERM_AUTH_KEY_NOT_INITIALIZED },
        { 0x63C0, LOW_NIBBLE_FREE, TERM_AUTH_VERIFY_FAIL },
        { 0x6300, EXACT, TERM_AUTH_VERIFY_FAIL },
        { 0x6983, EXACT, TERM_AUTH_KEY_LOCKED },
    };
    constexpr StatusRule ERASE_LOG_RULES[] = {
        { 0x6982, EXACT, CLEAR8010_NO_SECURITY },
    };

} // namespace

// A map with no rules gives its fallback code for every status word other than 9000.
const StatusMap SELECT_APPLICATION_STATUS { {}, INVALID_CARD };
const StatusMap PIN_STATUS { PIN_RULES, VERIFY_AN_PIN_ERROR };
const StatusMap PIN_ADMIN_STATUS { PIN_ADMIN_RULES, UNLOCK_PIN_ERROR };
const StatusMap CHALLENGE_STATUS { {}, GEN_RANDOM_ERROR };
const StatusMap TERM_AUTH_STATUS { TERM_AUTH_RULES, TERM_AUTH_ERROR };
const StatusMap SELECT_FILE_STATUS { {}, SELECT_FILE_ERROR };
const StatusMap READ_BINARY_STATUS { {}, READ_REC_ERROR };
const StatusMap ERASE_LOG_STATUS { ERASE_LOG_RULES, CLEAR8010_ERROR };

int codeForStatus(const StatusMap& map, uint16_t sw)
{
    if (sw == SW_SUCCESS)
        return SUCCESS;
    // The first match wins, so rule order within a table decides the result when two rules could
    // match.
    for (const auto& rule : map.rules) {
        if ((sw & rule.mask) == rule.sw)
            return rule.code;
    }
    return map.otherwise;
}

int codeForPcsc(long rv)
{
    switch (rv) {
    case SCARD_S_SUCCESS:
        return SUCCESS;
    // Service or handle trouble and memory exhaustion count as driver errors.
    case SCARD_E_NO_SERVICE:
    case SCARD_E_SERVICE_STOPPED:
    case SCARD_E_INVALID_HANDLE:
    case SCARD_E_NO_MEMORY:
        return PCSC_DRIVER_ERROR;
    case SCARD_E_NO_READERS_AVAILABLE:
    case SCARD_E_UNKNOWN_READER:
    case SCARD_E_READER_UNAVAILABLE:
    case SCARD_E_INVALID_VALUE:
        return NO_READER;
    case SCARD_E_NO_SMARTCARD:
    case SCARD_W_REMOVED_CARD:
    case SCARD_W_UNPOWERED_CARD:
        return NO_CARD_PRESENT;
    case SCARD_W_UNRESPONSIVE_CARD:
    case SCARD_W_UNSUPPORTED_CARD:
    case SCARD_E_PROTO_MISMATCH:
    case SCARD_E_CARD_UNSUPPORTED:
        return INVALID_CARD;
    // Any PC/SC result not listed above gives READER_DRIVER_ERROR.
    default:
        return READER_DRIVER_ERROR;
    }
}

} // namespace solvane
