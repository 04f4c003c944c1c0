/*
 * Locates the per-user config folder and the resource folder, and reads INI files into an
 * in-memory map keyed by section and key. load parses the whole file once; value, valueOr and set
 * then work only on that map. Nothing here writes the map back to disk.
 */
#include "settings.hpp"

#include "platform_info.hpp"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel3 {

namespace {

    std::string trim(const std::string& s)
    {
        auto begin = s.find_first_not_of(" \t\r\n");
        if (begin == std::string::npos)
            return {};
        auto end = s.find_last_not_of(" \t\r\n");
        // A whitespace-only line has already returned empty, so begin and end bracket at least one
        // character here.
        return s.substr(begin, end - begin + 1);
    }

    std::string envOrEmpty(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? value : "";
    }

} // namespace

std::filesystem::path Settings::configDir()
{
    if (auto dir = envOrEmpty("BRISEL3_CONFIG_DIR"); !dir.empty())
        return dir;
    if (auto xdg = envOrEmpty("XDG_CONFIG_HOME"); !xdg.empty())
        return std::filesystem::path(xdg) / "brisel3";
    return std::filesystem::path(homeFolder()) / ".config" / "brisel3";
}

Settings Settings::load(const std::filesystem::path& file)
{
    Settings settings;
    std::ifstream in(file);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // Keys before any header land under the empty section name, and "[]" selects it too.
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // A repeated key in the same section keeps its last value. Everything after the first "="
        // is the value, so values may contain "=".
        settings.values_[{ section, trim(line.substr(0, eq)) }] = trim(line.substr(eq + 1));
    }
    return settings;
}

Settings Settings::loadAgentConf()
{
    return load(configDir() / "agent.conf");
}

std::optional<std::string> Settings::value(const std::string& section, const std::string& key) const
{
    auto it = values_.find({ section, key });
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::string Settings::valueOr(
    const std::string& section, const std::string& key, std::string fallback) const
{
    auto v = value(section, key);
    return v ? *v : std::move(fallback);
}

void Settings::set(const std::string& section, const std::string& key, std::string value)
{
    values_[{ section, key }] = std::move(value);
}

bool ensurePrivateDir(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Errors from create_directories are ignored, because a folder that already exists also
    // counts. An existing folder is tightened to 0700 as well.
    if (!std::filesystem::is_directory(dir, ec))
        return false;
    return chmod(dir.c_str(), 0700) == 0;
}

std::filesystem::path resourceDir()
{
    if (auto dir = envOrEmpty("BRISEL3_RESOURCE_DIR"); !dir.empty())
        return dir;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "lib/brisel3";
    // E.g. /opt/brisel3/bin/brisel3 gives /opt/brisel3/lib/brisel3. Without /proc, the relative
    // fallback resolves against the current directory.
    return (exe.parent_path() / ".." / "lib" / "brisel3").lexically_normal();
}

} // namespace brisel3
