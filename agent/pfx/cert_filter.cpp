#include "cert_filter.hpp"

#include "core/libraries.hpp"
#include "core/request.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <cstring>

namespace brisel3 {

namespace {

    // The bytes a one-line name value stands for: every "\XHH" becomes the byte HH.
    std::string unescape(std::string_view value)
    {
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 3 < value.size()
                && (value[i + 1] == 'X' || value[i + 1] == 'x') && hexDigitValue(value[i + 2]) >= 0
                && hexDigitValue(value[i + 3]) >= 0) {
                out += static_cast<char>(
                    hexDigitValue(value[i + 2]) * 16 + hexDigitValue(value[i + 3]));
                i += 3;
            } else {
                out += value[i];
            }
        }
        return out;
    }

    std::string_view afterFirstEquals(std::string_view text)
    {
        size_t eq = text.find('=');
        return eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1);
    }

    std::string_view upToFirstEquals(std::string_view text)
    {
        size_t eq = text.find('=');
        return eq == std::string_view::npos ? text : text.substr(0, eq + 1);
    }

    // A CN clause holds when its value is contained in the value of some CN component. Escaped
    // bytes are compared as the bytes they stand for, so a plain UTF-8 name finds an escaped one.
    bool cnClauseHolds(std::string_view clause, const std::vector<std::string>& components)
    {
        const std::string wanted = unescape(clause.size() > 3 ? clause.substr(3) : "");
        for (const auto& component : components) {
            if (component.compare(0, 2, "CN") != 0)
                continue;
            std::string_view value
                = std::string_view(component).substr(std::min<size_t>(3, component.size()));
            if (unescape(value).find(wanted) != std::string::npos)
                return true;
        }
        return false;
    }

    // Any other clause must equal a whole component. A component with escaped bytes is compared
    // by key and by the hex of the bytes its value stands for.
    bool exactClauseHolds(std::string_view clause, const std::vector<std::string>& components)
    {
        for (const auto& component : components) {
            if (component.find("\\X") == std::string::npos) {
                if (clause == component)
                    return true;
                continue;
            }
            if (upToFirstEquals(clause) == upToFirstEquals(component)
                && tohex(unescape(afterFirstEquals(clause)))
                    == tohex(unescape(afterFirstEquals(component))))
                return true;
        }
        return false;
    }

    bool clauseHolds(std::string_view clause, const std::vector<std::string>& components)
    {
        if (clause.substr(0, 2) == "CN")
            return cnClauseHolds(clause, components);
        return exactClauseHolds(clause, components);
    }

} // namespace

std::vector<std::string> getFilters(const char* text, const char* delimiters)
{
    std::vector<std::string> pieces;
    if (!text)
        return pieces;
    std::string piece;
    for (const char* p = text;; ++p) {
        if (*p == '\0' || std::strchr(delimiters, *p)) {
            if (!piece.empty())
                pieces.push_back(std::move(piece));
            piece.clear();
            if (*p == '\0')
                break;
            continue;
        }
        char c = *p;
        piece += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return pieces;
}

std::string tohex(std::string_view text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += HEX[c >> 4];
        out += HEX[c & 0x0f];
    }
    return out;
}

bool conditionsHold(
    const std::vector<std::string>& conditions, std::string_view subject, std::string_view issuer)
{
    const std::string subjectText(subject), issuerText(issuer);
    const auto subjectComponents = getFilters(subjectText.c_str(), "/");
    const auto issuerComponents = getFilters(issuerText.c_str(), "/");
    for (const auto& condition : conditions) {
        const std::vector<std::string>* components = nullptr;
        if (condition[0] == 'S')
            components = &subjectComponents;
        else if (condition[0] == 'I')
            components = &issuerComponents;
        else
            continue;
        std::string_view clause
            = std::string_view(condition).substr(std::min<size_t>(2, condition.size()));
        if (!clauseHolds(clause, *components))
            return false;
    }
    return true;
}

bool checkCertFilter(const X509* cert, const std::vector<std::string>* conditions)
{
    const std::string subject = copied(BRISEL3_BOUND(handle2, getX509Subject)());
    const std::string issuer = copied(BRISEL3_BOUND(handle2, getX509Issuer)());
    if (!cert || !conditions)
        return false;
    return conditionsHold(*conditions, subject, issuer);
}

bool anyFilterGroupHolds(
    std::string_view filter, const std::function<bool(const std::vector<std::string>&)>& test)
{
    size_t p = filter.find("//");
    if (p == std::string_view::npos)
        return false;
    for (;;) {
        size_t next = filter.find("//", p + 1);
        if (next == std::string_view::npos)
            return false;
        std::string group(next > p + 2 ? filter.substr(p + 2, next - p - 2) : std::string_view());
        auto conditions = getFilters(group.c_str(), ",");
        if (!conditions.empty() && test(conditions))
            return true;
        p = next;
    }
}

} // namespace brisel3
