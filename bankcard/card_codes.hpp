#pragma once

#include <cstdint>
#include <span>

// The library's result codes and how the card's status words turn into them.
namespace solvane {

inline constexpr int SUCCESS = 0;
inline constexpr int PCSC_DRIVER_ERROR = 8193;
inline constexpr int READER_DRIVER_ERROR = 8194;
inline constexpr int NO_READER = 8195;
inline constexpr int INVALID_CARD = 8196;
inline constexpr int CLOSE_CARD_ERROR = 8197;
inline constexpr int USER_PIN_NOT_INITIALIZED = 8199;
inline constexpr int USER_PIN_INCORRECT = 8200;
inline constexpr int USER_PIN_LOCKED = 8201;
inline constexpr int VERIFY_AN_PIN_ERROR = 8203;
inline constexpr int SELECT_FILE_ERROR = 8204;
inline constexpr int GEN_RANDOM_ERROR = 8206;
inline constexpr int TERM_AUTH_ERROR = 8207;
inline constexpr int TERM_AUTH_KEY_NOT_INITIALIZED = 8208;
inline constexpr int TERM_AUTH_VERIFY_FAIL = 8209;
inline constexpr int TERM_AUTH_KEY_LOCKED = 8210;
inline constexpr int UNLOCK_PIN_ERROR = 8211;
inline constexpr int UNLOCK_PIN_NO_SECURITY = 8212;
inline constexpr int READ_REC_ERROR = 8213;
inline constexpr int CLEAR8010_ERROR = 8214;
inline constexpr int CLEAR8010_NO_SECURITY = 8215;
inline constexpr int PARA_DATA_LEN_ERROR = 8216;
inline constexpr int TERM_AUTH_KEY_NAME_ERROR = 8218;
inline constexpr int NO_CARD_PRESENT = 8219;

inline constexpr uint16_t SW_SUCCESS = 0x9000;
// What a reply too short to carry a status word counts as.
inline constexpr uint16_t SW_NONE = 0x0000;

// One rule: a status word that matches `sw` under `mask` gives `code`.
struct StatusRule
{
    uint16_t sw;
    uint16_t mask;
    int code;
};

// The rules of one card operation and the code for any other failing status word.
struct StatusMap
{
    std::span<const StatusRule> rules;
    int otherwise;
};

// 0 for 9000; else the first matching rule's code; else the map's own code.
int codeForStatus(const StatusMap& map, uint16_t sw);

// The operations' maps (COMMANDS.md lists them as a table).
extern const StatusMap SELECT_APPLICATION_STATUS;
extern const StatusMap PIN_STATUS;
extern const StatusMap PIN_ADMIN_STATUS;
extern const StatusMap CHALLENGE_STATUS;
extern const StatusMap TERM_AUTH_STATUS;
extern const StatusMap SELECT_FILE_STATUS;
extern const StatusMap READ_BINARY_STATUS;
extern const StatusMap ERASE_LOG_STATUS;

// The code for a failing PC/SC call: service, reader, card or driver trouble.
int codeForPcsc(long rv);

} // namespace solvane
