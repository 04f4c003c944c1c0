// Helpers for fuzz targets: cutting one input into the fields a function takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisel3::fuzz {

// The input as text.
inline std::string_view text(const uint8_t* data, size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// Cuts the input at `separator` into at most `count` fields (the last one takes the rest,
// separators included); missing fields are empty. Each field is a std::string, so c_str() gives a
// terminated copy.
inline std::vector<std::string> fields(std::string_view input, char separator, size_t count)
{
    std::vector<std::string> out;
    while (out.size() + 1 < count) {
        size_t cut = input.find(separator);
        if (cut == std::string_view::npos)
            break;
        out.emplace_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    out.emplace_back(input);
    out.resize(count);
    return out;
}

} // namespace brisel3::fuzz
