#pragma once
namespace brisel3 {
// The text of `code` in the column of `language` (437 English, 936 Simplified Chinese, anything
// else Traditional Chinese), or nullptr when that column does not list the code.
const char* agentMessageText(int code, int language);
}
