/*
 * Reads the environment and system files to report the preferred message language, the operating
 * system's version text and the home folder. The functions keep no state. The locale-name mapping
 * is separate from the environment lookup, so a name can be mapped without touching the
 * environment.
 */
#include "platform_info.hpp"

#include "agent_state.hpp"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace brisel3 {

int languageFromLocaleName(std::string_view locale)
{
    // "zh_TW.UTF-8@euro" -> "zh_TW"
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "en_US")
        return LANGUAGE_ENGLISH;
    // The "Hans" test runs on the name after encoding and modifier are cut, so a script tag such
    // as "zh_Hans" counts wherever it appears.
    if (locale == "zh_CN" || locale == "zh_SG" || locale.find("Hans") != std::string_view::npos)
        return LANGUAGE_SIMPLIFIED_CHINESE;
    return LANGUAGE_TRADITIONAL_CHINESE;
}

int languageFromEnvironment()
{
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string_view text(value);
        // LANGUAGE is a priority list ("zh_TW:zh:en"); the first entry is the preferred one.
        return languageFromLocaleName(text.substr(0, text.find(':')));
    }
    // With none of the variables set, the empty name falls through to
    // LANGUAGE_TRADITIONAL_CHINESE.
    return languageFromLocaleName("");
}

std::string osVersionText()
{
    std::string pretty;
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // Skips the 12 characters of "PRETTY_NAME="; only the first such line is used.
            pretty = line.substr(12);
            if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'')
                && pretty.back() == pretty.front())
                pretty = pretty.substr(1, pretty.size() - 2);
            break;
        }
    }
    utsname uts {};
    std::string release = uname(&uts) == 0 ? uts.release : "";
    if (pretty.empty())
        pretty = uts.sysname;
    return release.empty() ? pretty : pretty + " " + release;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

} // namespace brisel3
