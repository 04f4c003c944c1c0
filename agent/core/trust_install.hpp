#pragma once

#include <filesystem>
#include <string>
#include <vector>

// "brisel3 --install-trust" and "--remove-trust": the agent's certificate as a trusted server
// certificate (trust "P,,": SSL server only, never a CA) in the user's NSS databases that browsers
// read, through NSS's certutil.
namespace brisel3 {

inline constexpr const char* TRUST_USAGE = "       brisel3 --install-trust | --remove-trust\n";

// The name the certificate carries in every database.
inline constexpr const char* TRUST_NICKNAME = "Brisel3 localhost";

// The databases under `home` that browsers read: ~/.pki/nssdb (Chromium, always), the XDG one
// (~/.local/share/pki/nssdb) when its folder exists, every Firefox profile that has a cert9.db,
// and a snap Chromium's ~/snap/chromium/current/.pki/nssdb when that snap is there.
std::vector<std::filesystem::path> browserNssDatabases(const std::filesystem::path& home);

// The program `name` in the folders of $PATH; empty when it is in none.
std::filesystem::path findInPath(const std::string& name);

// Adds the listener's certificate (made first when the agent has never run) to every database,
// creating those that do not exist yet; an earlier copy under the same name is replaced, so running
// it twice leaves one entry. Reports each database on standard output; gives the exit status.
int installTrust();

// Removes every copy of the certificate's name from the databases; gives the exit status.
int removeTrust();

} // namespace brisel3
