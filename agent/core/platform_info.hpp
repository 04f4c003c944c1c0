#pragma once

#include <string>
#include <string_view>

namespace brisel3 {

// The user's preferred language as the agent's message language: the first of LANGUAGE (its first
// entry), LC_ALL, LC_MESSAGES and LANG, without encoding and modifier. "en_US" gives 437; "zh_CN",
// "zh_SG" or a "Hans" script gives 936; anything else 950.
int languageFromEnvironment();
int languageFromLocaleName(std::string_view locale);

// The operating system's version text, e.g. "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64".
std::string osVersionText();

// The user's home folder: $HOME, else the password database.
std::string homeFolder();

} // namespace brisel3
