#pragma once

#include <PCSC/winscard.h>
#include <filesystem>
#include <optional>

namespace brisel3 {

// The process-wide PC/SC context, established at start-up; the card presence check makes a new
// one when pcscd has restarted since.
extern SCARDCONTEXT hSC;

struct CommandLine
{
    int port = 0;
    int dllnumber = 0;
};

// "brisel3 PORT VARIANT": each read as its leading decimal integer (0 when it has none). Nothing
// when the two arguments are not there or the port is outside MIN_PORT..MAX_PORT.
std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv);
inline constexpr const char* USAGE = "usage: brisel3 PORT VARIANT\n";

// Establishes `hSC` with the system scope; the result is not checked (without pcscd the card
// presence check simply finds no reader).
void initcard();

// Start-up in order: the library paths, opening and binding the three libraries, the PC/SC
// context, the password length range, the PKCS#11 module list, port and variant, the language.
// Starting the service thread is left to the caller.
void startUp(const CommandLine& commandLine, const std::filesystem::path& resources);

} // namespace brisel3
