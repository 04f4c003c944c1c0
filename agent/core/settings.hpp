#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The agent's settings: agent.conf (INI) and the TLS files, in the per-user config folder.
namespace brisel3 {

class Settings
{
public:
    // $BRISEL3_CONFIG_DIR, else $XDG_CONFIG_HOME/brisel3, else ~/.config/brisel3.
    static std::filesystem::path configDir();
    // Reads an INI file; a missing file gives no settings. Lines are "key = value" under
    // "[section]" headers; "#" and ";" start comment lines.
    static Settings load(const std::filesystem::path& file);
    // agent.conf in the config folder.
    static Settings loadAgentConf();

    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    std::string valueOr(
        const std::string& section, const std::string& key, std::string fallback) const;
    void set(const std::string& section, const std::string& key, std::string value);

private:
    std::map<std::pair<std::string, std::string>, std::string> values_;
};

// Creates `dir` (and its parents) if needed and makes it 0700. False when it cannot.
bool ensurePrivateDir(const std::filesystem::path& dir);

// The folder that holds the run-time libraries: $BRISEL3_RESOURCE_DIR, else ../lib/brisel3 from the
// agent binary's own folder.
std::filesystem::path resourceDir();

} // namespace brisel3
