// Choosing the PFX signer without widgets: a scripted PfxDialogs answers the selection dialog as a
// user would (OK with a path and a password, or Cancel), and each branch of SelectSigner and
// QueryPfxInfo is checked with the real PFX library and the PKCS#12 files of tests/fixtures/pfx.
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "pfx/pfx_dialogs.hpp"
#include "pfx/pfx_state.hpp"
#include "pfx/signer_selection.hpp"
#include "pfx_library_support.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace brisel3;

namespace {

const std::string FIXTURES = BRISEL3_PFX_FIXTURES_DIR;
const std::string PASSWORD = "pfx-Secret1";

// What the user does in the selection dialog: OK with the path field and the typed password, or
// Cancel. Records what the dialog was shown.
struct ScriptedPfxDialogs : PfxDialogs
{
    int answer = DIALOG_CANCELLED;
    std::string path;
    std::string typed;

    int shown = 0;
    std::string shownPath;

    int runSelectPfx(int) override
    {
        ++shown;
        shownPath = fullsignerPfxFilpath;
        if (answer == DIALOG_CONFIRMED) {
            fullsignerPfxFilpath = path;
            password = typed;
        }
        return answer;
    }
    int runChangePfxPasswd(int) override { return DIALOG_CANCELLED; }
};

enum class Call { Select, Query };

struct SelectionRow
{
    const char* name;
    Call call;
    // QueryPfxInfo's arguments (folder is the fixtures' when `file` is not empty).
    const char* file;
    const char* givenPassword;
    // SelectSigner's filter; both calls take the flags.
    const char* filter;
    int flags;
    // The user: nullptr = no dialog expected; "" = Cancel; else OK with that fixture and password.
    const char* dialogFile;
    const char* dialogPassword;
    bool dialogShowsNamedPath; // the dialog opens on the named file instead of the default pattern
    int result;
    const char* committedFile; // the signer's file name afterwards ("" = none)
};

void PrintTo(const SelectionRow& row, std::ostream* os)
{
    *os << row.name;
}

class Selection : public testing::TestWithParam<SelectionRow>
{
protected:
    static void SetUpTestSuite() { openPfxLibrary(); }
    void SetUp() override
    {
        startPfxCase();
        setPfxDialogs(&dialogs);
    }
    void TearDown() override { setPfxDialogs(nullptr); }

    ScriptedPfxDialogs dialogs;
};

TEST_P(Selection, BranchGivesItsCodeAndCommitsOnlyOnSuccess)
{
    const SelectionRow& row = GetParam();
    if (row.dialogFile != nullptr && *row.dialogFile != '\0') {
        dialogs.answer = DIALOG_CONFIRMED;
        dialogs.path = FIXTURES + "/" + row.dialogFile;
        dialogs.typed = row.dialogPassword;
    }

    int code = row.call == Call::Select
        ? SelectSigner(row.filter, row.flags, 0)
        : QueryPfxInfo(*row.file ? FIXTURES : "", row.file, row.givenPassword, row.flags, 0);

    EXPECT_EQ(code, row.result);
    EXPECT_EQ(errorCode, row.result);
    EXPECT_EQ(errorFrom, ERROR_FROM_AGENT);
    EXPECT_EQ(dialogs.shown, row.dialogFile == nullptr ? 0 : 1);
    if (row.dialogFile != nullptr) {
        EXPECT_EQ(dialogs.shownPath,
            row.dialogShowsNamedPath ? FIXTURES + "/" + row.file : defaultPfxPattern());
    }
    EXPECT_EQ(signerPfxFilename, row.committedFile);
    EXPECT_EQ(signerPfxFilepath, *row.committedFile ? FIXTURES + "/" : "");
    EXPECT_TRUE(password.empty()) << "the typed password is wiped after the load";
}

constexpr int VALIDITY = PFX_CHECK_VALIDITY;
const char* const MATCH = "//S_CN=WANG//";

INSTANTIATE_TEST_SUITE_P(Pfx, Selection,
    testing::Values(
        // SelectSigner: always the dialog, then the file, the validity window and the filter.
        SelectionRow { "SelectCancelled", Call::Select, "", "", MATCH, 0, "", "", false,
            PFX_DIALOG_CANCELLED, "" },
        SelectionRow { "SelectCommits", Call::Select, "", "", MATCH, VALIDITY, "signer.pfx",
            "pfx-Secret1", false, 0, "signer.pfx" },
        SelectionRow { "SelectUnreadableFile", Call::Select, "", "", MATCH, 0, "missing.pfx",
            "pfx-Secret1", false, PFX_FILE_UNREADABLE, "" },
        SelectionRow { "SelectWrongPassword", Call::Select, "", "", MATCH, 0, "signer.pfx", "wrong",
            false, PFX_PASSWORD_ERROR, "" },
        SelectionRow { "SelectNotAPfxIsAPasswordError", Call::Select, "", "", MATCH, 0,
            "notpfx.pfx", "pfx-Secret1", false, PFX_PASSWORD_ERROR, "" },
        SelectionRow { "SelectExpiredWithValidityCheck", Call::Select, "", "", MATCH, VALIDITY,
            "expired.pfx", "pfx-Secret1", false, CERT_EXPIRED, "" },
        SelectionRow { "SelectNoFilterMatch", Call::Select, "", "", "//S_CN=BANK//", 0,
            "signer.pfx", "pfx-Secret1", false, PFX_NO_FILTER_MATCH, "" },
        // QueryPfxInfo: no dialog when the page names a readable file and its password.
        SelectionRow { "QueryNamedFileNoDialog", Call::Query, "signer.pfx", "pfx-Secret1", "",
            VALIDITY, nullptr, nullptr, false, 0, "signer.pfx" },
        SelectionRow { "QueryNamedFileWrongPasswordNoDialog", Call::Query, "signer.pfx", "wrong",
            "", 0, nullptr, nullptr, false, VELKPFX_ERR_PASSWORD, "" },
        SelectionRow { "QueryNoPasswordOpensOnTheNamedFile", Call::Query, "signer.pfx", "", "", 0,
            "", "", true, PFX_DIALOG_CANCELLED, "" },
        SelectionRow { "QueryUnreadableNamedFileOpensOnThePattern", Call::Query, "missing.pfx",
            "pfx-Secret1", "", 0, "signer.pfx", "pfx-Secret1", false, 0, "signer.pfx" },
        SelectionRow { "QueryNothingNamedOpensOnThePattern", Call::Query, "", "", "", 0,
            "signer.pfx", "pfx-Secret1", false, 0, "signer.pfx" },
        SelectionRow { "QueryDialogNotAPfxKeepsTheLibraryCode", Call::Query, "", "", "", 0,
            "notpfx.pfx", "pfx-Secret1", false, VELKPFX_ERR_FORMAT, "" }),
    [](const testing::TestParamInfo<SelectionRow>& info) { return std::string(info.param.name); });

} // namespace
