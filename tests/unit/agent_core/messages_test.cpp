// Message texts by language and source, and the language taken from the locale.
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "core/messages.hpp"
#include "core/platform_info.hpp"

#include <gtest/gtest.h>

using namespace brisel3;

namespace {

TEST(Messages, ByLanguageWithDefaults)
{
    struct Case {
        int code;
        int lang;
        const char* text;
    };
    // 437 selects English and 936 the simplified texts; 950 and 1252 both get the 950 texts.
    // Unknown 99999 gets a per-language fallback, in English "Undefined " with a trailing space,
    // as 3004 shows. 8195, 8450 and 4096 give English text even under 936 or 950.
    for (const auto& c : std::vector<Case> {
             { 0, 437, "Success" },
             { 0, 936, "成功" },
             { 3004, 437, "Undefined " },
             { 3004, 950, "認證(回覆)識別元錯誤, 認證失敗" },
             { 3004, 936, "认证(回覆)识别元错误, 认证失败" },
             { 5070, 437, "User presses the \"Cancel\" button" },
             { 5070, 950, "使用者按下\"取消\"按鈕" },
             { 99999, 437, "Undefined " },
             { 99999, 936, "错误码未定义" },
             { 99999, 950, "錯誤碼未定義" },
             { 99999, 1252, "錯誤碼未定義" },
             { 8195, 936, "No Reader!" },
             { 8450, 950, "DELETE LABEL RECORDS ERROR" },
             { 4096, 936, "error!" },
         }) {
        resetAgentState();
        language = c.lang;
        EXPECT_EQ(getErrorMessage(c.code), c.text) << c.code << " in " << c.lang;
    }
}

TEST(Messages, CardLibraryCodesUseAgentTableUnlessVariant2Or3)
{
    handle1.resetForTests();
    // Under every variant tried, 3001 marked as a card-library code falls back to the agent's
    // English text while handle1 is unbound.
    for (int variant : { 1, 2, 3, 4 }) {
        resetAgentState();
        dllnumber = variant;
        language = 437;
        errorCode = 3001;
        errorFrom = ERROR_FROM_CARD_LIBRARY;
        // With no card library bound, its message cannot be had; the agent's text stands in.
        EXPECT_EQ(GetErrorMsg(), "Not yet authenticate") << variant;
    }
}

TEST(Language, FromLocaleName)
{
    struct Case {
        const char* locale;
        int lang;
    };
    // The language part of the locale decides. en_US with any suffix gives 437; zh_CN, zh_SG and
    // zh_Hans give 936. Anything else, other English locales, C and empty included, gives 950.
    for (auto c : { Case { "en_US", 437 }, Case { "en_US.UTF-8", 437 }, Case { "zh_CN.UTF-8", 936 }, Case { "zh_SG", 936 },
             Case { "zh_Hans", 936 }, Case { "zh_TW.UTF-8", 950 }, Case { "zh-Hant-TW", 950 }, Case { "en_GB.UTF-8", 950 },
             Case { "C", 950 }, Case { "", 950 }, Case { "en_US@euro", 437 } })
        EXPECT_EQ(languageFromLocaleName(c.locale), c.lang) << c.locale;
}

// LANGUAGE is read ahead of LANG, and its first entry zh_CN gives 936. With LANGUAGE, LC_ALL and
// LC_MESSAGES unset, LANG's en_US gives 437. These changes are process-wide, and LANG stays set
// afterwards.
TEST(Language, FirstSetVariableWins)
{
    setenv("LANGUAGE", "zh_CN:en_US", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(languageFromEnvironment(), 936);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(languageFromEnvironment(), 437);
}

} // namespace
