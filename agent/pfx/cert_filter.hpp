#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_st X509;

// The page's certificate filter: groups between "//" markers, each a comma-separated list of
// conditions on the subject ("S") or issuer ("I") name, e.g. "//S_CN=WANG,I_O=ACME//S_O=BANK//".
namespace brisel3 {

// Splits `text` at every byte found in `delimiters` (runs count as one, empty pieces are dropped)
// and upper-cases ASCII letters of each piece. A null or empty text gives no pieces.
std::vector<std::string> getFilters(const char* text, const char* delimiters);
// The bytes of `text` as upper-case hex pairs, no separators.
std::string tohex(std::string_view text);

// Whether every condition holds for the two names (one-line form, as the PFX library gives them).
// Conditions naming a side other than S or I count as holding.
bool conditionsHold(
    const std::vector<std::string>& conditions, std::string_view subject, std::string_view issuer);
// The same for the PFX library's current file: false when `cert` or `conditions` is absent.
bool checkCertFilter(const X509* cert, const std::vector<std::string>* conditions);

// Cuts the filter into its groups and tries them in order; true at the first group whose
// (non-empty) condition list satisfies `test`. A filter without two markers has no group.
bool anyFilterGroupHolds(
    std::string_view filter, const std::function<bool(const std::vector<std::string>&)>& test);

} // namespace brisel3
