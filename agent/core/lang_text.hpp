#pragma once

// The agent's three languages and its texts in them: messages, dialog texts, picker entries.
namespace brisel3 {

inline constexpr int LANGUAGE_ENGLISH = 437;
inline constexpr int LANGUAGE_SIMPLIFIED_CHINESE = 936;
inline constexpr int LANGUAGE_TRADITIONAL_CHINESE = 950;

// One text in the three languages, always in this column order. A column may be null where the
// text has no form in that language.
struct LangText
{
    const char* english;
    const char* simplified;
    const char* traditional;

    // The column of `language`: 437 English, 936 Simplified Chinese, anything else Traditional
    // Chinese.
    constexpr const char* pick(int language) const
    {
        switch (language) {
        case LANGUAGE_ENGLISH:
            return english;
        case LANGUAGE_SIMPLIFIED_CHINESE:
            return simplified;
        default:
            return traditional;
        }
    }
};

} // namespace brisel3
