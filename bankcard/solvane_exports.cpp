// The exported functions: each forwards to the library's one card session. Nothing thrown inside
// crosses this boundary; a failure inside becomes the reader driver code.
#include "SolvaneCARDJNI.h"

#include "bank_card.hpp"
#include "card_codes.hpp"

#include <string>

namespace {

solvane::BankCard& card()
{
    static solvane::BankCard session;
    return session;
}

// The texts handed out stay valid until the same function runs again.
std::string readerListText;
std::string serialText;
std::string randomText;

template <class F> int guarded(F&& f) noexcept
{
    try {
        return f();
    } catch (...) {
        return solvane::READER_DRIVER_ERROR;
    }
}

template <class F> const char* guardedText(std::string& keep, F&& f) noexcept
{
    try {
        keep = f();
    } catch (...) {
        keep.clear();
    }
    return keep.c_str();
}

} // namespace

extern "C" {

const char* GetReaderList(void)
{
    return guardedText(readerListText, [] { return card().readerList(); });
}

int OpenCard(const char* readerName)
{
    return guarded([&] { return card().open(readerName); });
}

int CloseCard(void)
{
    return guarded([] { return card().close(); });
}

int VerifyANPin(const char* pin)
{
    return guarded([&] { return card().verifyPin(pin); });
}

int ChangeANPin(const char* oldPin, const char* newPin)
{
    return guarded([&] { return card().changePin(oldPin, newPin); });
}

int GenRandom(void)
{
    return guarded([] { return card().genRandom(); });
}

int TermAuth(const char* keyName, const char* cryptogram)
{
    return guarded([&] { return card().termAuth(keyName, cryptogram); });
}

int UnlockPin(void)
{
    return guarded([] { return card().unlockPin(); });
}

int ResetANPin(const char* newPin)
{
    return guarded([&] { return card().resetPin(newPin); });
}

int ReadSN(void)
{
    return guarded([] { return card().readSerial(); });
}

int Clear8010(void)
{
    return guarded([] { return card().clearLog(); });
}

const char* GetSN(void)
{
    return guardedText(serialText, [] { return card().serialText(); });
}

const char* GetRand(void)
{
    return guardedText(randomText, [] { return card().randomText(); });
}

int GetCardType(void)
{
    return guarded([] { return card().cardType(); });
}

} // extern "C"
