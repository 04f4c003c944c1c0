/*
 * Holds the site-authentication secrets. They start from built-in defaults, are overridden key by
 * key from the [site_auth] section, are kept once per process in a function-local optional, and
 * are wiped on destruction. Readers go through siteAuthSecrets, which loads on first use, and
 * setSiteAuthSecrets replaces the kept copy. Two form checks judge the challenge key and the
 * response marker.
 */
#include "site_auth_settings.hpp"

#include "core/secret.hpp"
#include "core/settings.hpp"

#include <optional>

namespace brisel3 {

namespace {

    constexpr const char* SECTION = "site_auth";

    bool isUpperHex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    }

    std::optional<SiteAuthSecrets>& current()
    {
        // Empty until the first read or set.
        static std::optional<SiteAuthSecrets> secrets;
        return secrets;
    }

} // namespace

SiteAuthSecrets::~SiteAuthSecrets()
{
    wipe(challengeKey);
    wipe(aPart);
    wipe(bPart);
    wipe(cPart);
    wipe(responseMarker);
}

SiteAuthSecrets defaultSiteAuthSecrets()
{
    SiteAuthSecrets s;
    s.challengeKey = "5B7D977-A577CEE-814C2AE";
    s.aPart = "ADA6F367F31AB132DEFF6163716F77D92CFF51A29815723C2361BD42";
    s.bPart = "EEB1B6303A506E6BFA3A27FEED4103D59C17B595AF524BFEC50A0E00";
    s.cPart = "DC1B6C1E";
    s.responseMarker = "|BRISEL3-SITE-AUTHEN-OK|";
    return s;
}

SiteAuthSecrets siteAuthSecretsFrom(const Settings& settings)
{
    SiteAuthSecrets s = defaultSiteAuthSecrets();
    // Only keys present in the section replace their default; the old value is wiped before it is
    // overwritten, and the returned copy after.
    auto take = [&](const char* key, std::string& field) {
        if (auto value = settings.value(SECTION, key)) {
            wipe(field);
            field = *value;
            wipe(*value);
        }
    };
    take("challenge_key", s.challengeKey);
    take("a_part", s.aPart);
    take("b_part", s.bPart);
    take("c_part", s.cPart);
    take("response_marker", s.responseMarker);
    return s;
}

const SiteAuthSecrets& siteAuthSecrets()
{
    auto& secrets = current();
    // The file is read once; later calls return the cached secrets.
    if (!secrets)
        secrets = siteAuthSecretsFrom(Settings::loadAgentConf());
    return *secrets;
}

void setSiteAuthSecrets(const SiteAuthSecrets& secrets)
{
    current() = secrets;
}

bool challengeKeyValid(std::string_view key)
{
    // The end checks let the loop read key[i - 1] without a bounds check: a '-' is never at index
    // 0. "0123456789ABCDEF-012345" passes, while "AB--" or lower-case letters fail.
    if (key.size() != 23 || key.front() == '-' || key.back() == '-')
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '-') {
            if (key[i - 1] == '-')
                return false;
        } else if (!isUpperHex(key[i])) {
            return false;
        }
    }
    return true;
}

bool responseMarkerValid(std::string_view marker)
{
    // Only the length and the two end characters are checked; the characters between them are not.
    return marker.size() == 24 && marker.front() == '|' && marker.back() == '|';
}

} // namespace brisel3
