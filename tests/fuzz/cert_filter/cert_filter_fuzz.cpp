// Fuzz target for the page's certificate filter: the input is the filter, the subject and the
// issuer (one-line form) on three lines. Cutting the filter into groups and conditions and testing
// them against the names must neither crash nor read outside the texts, and every piece that
// getFilters gives is non-empty and upper-case.
#include "fuzz_input.hpp"
#include "pfx/cert_filter.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parts = brisel3::fuzz::fields(brisel3::fuzz::text(data, size), '\n', 3);
    const std::string& filter = parts[0];
    brisel3::anyFilterGroupHolds(filter, [&](const std::vector<std::string>& conditions) {
        for (const auto& condition : conditions)
            if (condition.empty())
                std::abort();
        return brisel3::conditionsHold(conditions, parts[1], parts[2]);
    });
    for (const auto& piece : brisel3::getFilters(filter.c_str(), "/,"))
        for (char c : piece)
            if (piece.empty() || (c >= 'a' && c <= 'z'))
                std::abort();
    if (brisel3::tohex(filter).size() != 2 * filter.size())
        std::abort();
    return 0;
}
