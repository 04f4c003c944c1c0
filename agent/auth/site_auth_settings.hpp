#pragma once

#include <string>
#include <string_view>

// The secrets the agent shares with the bank's site, from agent.conf section [site_auth]. Their
// values are never printed or logged.
namespace brisel3 {

class Settings;

struct SiteAuthSecrets
{
    std::string challengeKey; // challenge_key: 23 characters, upper-case hex groups joined by "-"
    std::string aPart; // a_part: 56 hex digits, a 24-byte key half and its 4-byte check value
    std::string bPart; // b_part: the other half, same form
    std::string cPart; // c_part: 8 hex digits, the check value of the combined key
    std::string responseMarker; // response_marker: 24 characters, "|" at both ends

    SiteAuthSecrets() = default;
    SiteAuthSecrets(const SiteAuthSecrets&) = default;
    SiteAuthSecrets& operator=(const SiteAuthSecrets&) = default;
    ~SiteAuthSecrets();
};

// The project's own defaults, which pass their own check values. They are public (they stand in
// the source and the README), so a real deployment sets its own in agent.conf.
SiteAuthSecrets defaultSiteAuthSecrets();

// The [site_auth] values of `settings`, each key that is missing taking its default.
SiteAuthSecrets siteAuthSecretsFrom(const Settings& settings);

// The secrets in use: read from agent.conf on first use and kept for the life of the process.
const SiteAuthSecrets& siteAuthSecrets();
// Replaces the secrets in use (the tests set their own).
void setSiteAuthSecrets(const SiteAuthSecrets& secrets);

// The form checks: a challenge key of 23 characters made of upper-case hex groups joined by single
// "-"; a response marker of 24 characters that begins and ends with "|".
bool challengeKeyValid(std::string_view key);
bool responseMarkerValid(std::string_view marker);

} // namespace brisel3
