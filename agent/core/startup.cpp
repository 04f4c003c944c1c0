/*
 * Turns the command line into a port and a variant, then fills the agent's process-wide state. The
 * resource libraries are opened and bound, the PC/SC context is established, and the password
 * limits and the PKCS#11 module list are set. parseCommandLine must succeed before startUp gets
 * its CommandLine.
 */
#include "startup.hpp"

#include "agent_state.hpp"
#include "libraries.hpp"
#include "platform_info.hpp"
#include "request.hpp"

#include <cstdio>

namespace brisel3 {

SCARDCONTEXT hSC = 0;

std::optional<CommandLine> parseCommandLine(int argc, const char* const* argv)
{
    if (argc < 3 || !argv[1] || !argv[2])
        return std::nullopt;
    // E.g. "brisel3 8443 2" gives port 8443 and variant 2; a non-numeric argument reads as 0.
    CommandLine commandLine { leadingInt(argv[1]), leadingInt(argv[2]) };
    // A port no listener can have would wrap silently while the window shows the number given.
    if (commandLine.port < MIN_PORT || commandLine.port > MAX_PORT)
        return std::nullopt;
    return commandLine;
}

void initcard()
{
    SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &hSC);
}

void startUp(const CommandLine& commandLine, const std::filesystem::path& resources)
{
    const std::string cardLibrary = (resources / "VELKCryptolib.so").string();
    const std::string pfxLibrary = (resources / "libVELKLibPFX.so").string();
    const std::string enrolmentModule = (resources / "libQUINMARKPKCS11.so").string();
    const std::string bankCardLibrary = (resources / "SolvaneCARDJNI.so").string();
    const std::string hicosModule = (resources / "libHiCOSPKCS11.so").string();

    // Each library is opened before its functions are bound.
    handle1.open(cardLibrary);
    handle2.open(pfxLibrary);
    handle3.open(bankCardLibrary);
    handle3.bind(BANK_CARD_FUNCTIONS);
    handle1.bind(CARD_LIBRARY_FUNCTIONS);
    handle2.bind(PFX_LIBRARY_FUNCTIONS);

    initcard();

    minPasswdLen = 1;
    maxPasswdLen = 16;

    // The two module paths are joined with a comma, hicosModule first. snprintf cuts the list at
    // the buffer's size rather than writing past it.
    std::snprintf(
        p11_dylib, sizeof p11_dylib, "%s,%s", hicosModule.c_str(), enrolmentModule.c_str());
    pkcs11ATXPath = p11_dylib;

    port = commandLine.port;
    dllnumber = commandLine.dllnumber;
    language = languageFromEnvironment();
}

} // namespace brisel3
