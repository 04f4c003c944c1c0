#pragma once

#include <string>

// Wiping the texts that carry PINs, passwords, keys and site secrets once they have done their
// work: one `wipe` for a text, and a guard that wipes one on every way out of a scope.
namespace brisel3 {

// Overwrites the text with zeros and empties it.
void wipe(std::string& text);

// Wipes the text it watches when the scope ends, by return or by exception.
class WipeOnExit
{
public:
    explicit WipeOnExit(std::string& text)
        : text_(text)
    { }
    ~WipeOnExit() { wipe(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& text_;
};

} // namespace brisel3
