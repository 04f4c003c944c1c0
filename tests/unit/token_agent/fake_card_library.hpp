#pragma once

#include <map>
#include <string>
#include <vector>

// A scripted stand-in for the card library and the bank IC card library's GetCardType, loaded by
// path as the agent loads the real ones. Every exported function writes one line to `calls`;
// int functions return `results[name]` (default 0) and text functions `texts[name]` (null when
// absent). VELK_GetErrorCode answers `apiCode`; nothing else changes it.
struct FakeCardLibrary
{
    std::vector<std::string> calls;
    std::map<std::string, int> results;
    std::map<std::string, std::string> texts;
    int apiCode = 0;
    // VELK_Login logs "right pin" or "other pin" against this: the PIN itself is never logged.
    std::string expectedPin;
    std::string lastSigned; // the bytes handed to the last signing call

    void reset() { *this = FakeCardLibrary(); }
};

extern "C" FakeCardLibrary* fake_card_library();
