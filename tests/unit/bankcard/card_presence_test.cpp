// The card presence check and its prompt's watcher, with the dialogs and the card state scripted.
#include "card/bank_card_methods.hpp"
#include "card/card_dialogs.hpp"
#include "card/card_presence.hpp"
#include "card/card_watcher.hpp"
#include "core/agent_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>

namespace brisel3 {
namespace {

    // One recorded message box: the fields of the setup that the cases compare, with defaulted
    // equality so that a whole sequence of boxes is checked with one EXPECT_EQ.
    struct Box
    {
        std::string_view format;
        int seconds;
        int type;
        bool infinite;
        bool operator==(const Box&) const = default;
    };

    // Stands in for the user. Each message box is recorded in `shown` and answered with the next
    // value of `boxResults`, in order. The PIN and reader prompts answer fixed values that these
    // tests do not check.
    class ScriptedDialogs : public CardDialogs
    {
    public:
        std::deque<int> boxResults;
        std::vector<Box> shown;

        int askPin() override { return 1; }
        std::optional<std::string> pickReader(int, const std::string&) override
        {
            return std::nullopt;
        }
        int showCardMessageBox(const CardMessageBoxSetup& setup) override
        {
            // The recorded view points at one of the two prompt constants, not at the setup's own
            // text, so it stays valid after the call. Any format other than the insert prompt is
            // recorded as the pull-out prompt, and the next expectation flags it.
            const std::string_view format
                = setup.format == INSERT_PROMPT ? INSERT_PROMPT : PULL_OUT_PROMPT;
            EXPECT_TRUE(setup.format == INSERT_PROMPT || setup.format == PULL_OUT_PROMPT);
            shown.push_back({ format, setup.seconds, setup.type, setup.infinite });
            // A box beyond the script fails the case. It is then answered with CARD_BOX_CANCELLED
            // instead of reading from an empty deque.
            EXPECT_FALSE(boxResults.empty()) << "a box the case did not expect";
            if (boxResults.empty())
                return CARD_BOX_CANCELLED;
            int r = boxResults.front();
            boxResults.pop_front();
            return r;
        }
    };

    // One ICCardCheck scenario: the state the source reports on every read, the seconds passed in,
    // the box answers in order, the expected return (errorCode must hold the same value
    // afterwards) and the boxes that must be shown.
    struct CheckCase
    {
        const char* name;
        int state;
        int seconds;
        std::vector<int> boxResults;
        int expected;
        std::vector<Box> boxes;
    };

    // Expected boxes for a call with 10 seconds: the pull-out box is typed to wait for removal,
    // the insert box for insertion.
    const Box PULL_10 { PULL_OUT_PROMPT, 10, CARD_BOX_WAIT_REMOVAL, false };
    const Box INSERT_10 { INSERT_PROMPT, 10, CARD_BOX_WAIT_INSERTION, false };
    constexpr int PCSC_ERROR = 0x8010001D; // SCARD_E_NO_SERVICE

    // Scripted dialogs and card state, the agent state as at launch.
    class ScriptedCardTest : public ::testing::Test
    {
    protected:
        // Each case starts from the launch agent state with the scripted dialogs installed.
        // TearDown removes both hooks, so nothing is left pointing at this fixture's dialogs or
        // its state source once the fixture is destroyed.
        void SetUp() override
        {
            resetAgentState();
            setCardDialogs(&dialogs);
        }
        void TearDown() override
        {
            setCardDialogs(nullptr);
            setCardStateSource(nullptr);
        }
        ScriptedDialogs dialogs;
    };

    class ICCardCheckTest : public ScriptedCardTest, public ::testing::WithParamInterface<CheckCase>
    {
    };

    TEST_P(ICCardCheckTest, AnswersAndPrompts)
    {
        const auto& c = GetParam();
        // The source answers the same state on every read. The state cannot change between boxes,
        // so the scripted answers alone drive the flow.
        setCardStateSource([state = c.state] { return state; });
        dialogs.boxResults.assign(c.boxResults.begin(), c.boxResults.end());
        // No case expects this value, so the errorCode check proves that ICCardCheck writes it,
        // including 0 on success.
        errorCode = 4096;
        EXPECT_EQ(ICCardCheck(c.seconds), c.expected);
        EXPECT_EQ(errorCode, c.expected);
        EXPECT_EQ(dialogs.shown, c.boxes);
        // Every scripted answer must be used: a case that scripts two answers but gets only one
        // box fails here.
        EXPECT_TRUE(dialogs.boxResults.empty());
    }

    // Traces: state 3 with 10 seconds shows the pull-out box, then on answer 0 the insert box, and
    // a second 0 returns 0. An answer of 1 in either box returns 3202, and 2 returns 3201. Seconds
    // are capped at 600, so 700 gives 600. In state 3, 0 gives 600 with infinite set; in state 2
    // it gives 600 counted down. -5 becomes 0. States 1 and 0 return without a box, and the PC/SC
    // error state returns 0 without one.
    INSTANTIATE_TEST_SUITE_P(Cases, ICCardCheckTest,
        ::testing::Values(CheckCase { "present_removed_then_inserted", 3, 10, { 0, 0 }, 0,
                              { PULL_10, INSERT_10 } },
            CheckCase { "present_pull_out_times_out", 3, 10, { 1 }, 3202, { PULL_10 } },
            CheckCase { "present_cancel_in_pull_out", 3, 10, { 2 }, 3201, { PULL_10 } },
            CheckCase { "present_insert_times_out", 3, 10, { 0, 1 }, 3202, { PULL_10, INSERT_10 } },
            CheckCase { "present_cancel_in_insert", 3, 10, { 0, 2 }, 3201, { PULL_10, INSERT_10 } },
            CheckCase { "present_seconds_0_has_no_limit", 3, 0, { 0, 0 }, 0,
                { { PULL_OUT_PROMPT, 600, 1, true }, { INSERT_PROMPT, 600, 2, true } } },
            CheckCase { "present_700_is_600", 3, 700, { 0, 0 }, 0,
                { { PULL_OUT_PROMPT, 600, 1, false }, { INSERT_PROMPT, 600, 2, false } } },
            CheckCase { "no_card_inserted", 2, 10, { 0 }, 0, { INSERT_10 } },
            CheckCase {
                "no_card_700_is_600", 2, 700, { 0 }, 0, { { INSERT_PROMPT, 600, 2, false } } },
            CheckCase { "no_card_seconds_0_counts_600", 2, 0, { 1 }, 3202,
                { { INSERT_PROMPT, 600, 2, false } } },
            CheckCase { "no_card_negative_ends_at_once", 2, -5, { 1 }, 3202,
                { { INSERT_PROMPT, 0, 2, false } } },
            CheckCase { "no_card_cancel", 2, 30, { 2 }, 3201, { { INSERT_PROMPT, 30, 2, false } } },
            CheckCase { "no_reader", 1, 10, {}, 3201, {} },
            CheckCase { "state_zero", 0, 10, {}, 3203, {} },
            CheckCase { "pcsc_error_no_prompt", PCSC_ERROR, 10, {}, 0, {} }),
        [](const auto& info) { return std::string(info.param.name); });

    // The rows as a page reaches them: the presence prompt is open, the card methods are gated.
    struct RowCase
    {
        const char* name;
        int variant;
        const char* method;
        std::vector<std::string> params;
        int replyCode;
        std::string replyText;
        // The global errorCode expected after the dispatch, checked apart from the reply.
        int errorCode;
        int boxSeconds; // -1: no box
    };

    // Traces: ICCardInsertCheck with an empty or missing parameter shows a 30-second insert box,
    // and with "10" a 10-second one; the box is answered as seen and the reply is "0". VerifyANPin
    // answers "3001" in variant 1 without a box. In variant 4 it answers empty text, with
    // errorCode 5004.
    const RowCase ROW_CASES[] = {
        { "insert_check_default_30", 1, "ICCardInsertCheck", { "" }, 0, "0", 0, 30 },
        { "insert_check_10_before_any_handshake", 2, "ICCardInsertCheck", { "10" }, 0, "0", 0, 10 },
        { "insert_check_without_parameter", 4, "ICCardInsertCheck", {}, 0, "0", 0, 30 },
        { "verify_is_gated_in_variant_1", 1, "VerifyANPin", { "1234" }, 0, "3001", 3001, -1 },
        { "verify_has_no_gate_in_variant_4", 4, "VerifyANPin", { "1234" }, 0, "", 5004, -1 },
        { "count_cards_not_supported", 4, "countCardConnected", {}, 5004, "5004", 5004, -1 },
        { "first_card_not_supported", 4, "ConnectFirstCard", {}, 5004, "5004", 5004, -1 },
    };

    class BankCardRowsTest : public ScriptedCardTest, public ::testing::WithParamInterface<RowCase>
    {
    };

    TEST_P(BankCardRowsTest, Answers)
    {
        // The library is not loaded here: a row that reaches it answers as unbound (5004).
        const RowCase& row = GetParam();
        // The variant is the global dllnumber, which the methods read when they are dispatched.
        dllnumber = row.variant;
        // The source reports no card on every read, so an insert check opens with the insert box,
        // as the no_card rows of the check table show.
        setCardStateSource([] { return CARD_STATE_NO_CARD; });
        // One answer, CARD_BOX_SEEN, for a row that reaches the prompt. Rows that show no box
        // leave it unused, which this test does not treat as a failure; it is cleared at the end.
        dialogs.boxResults = { CARD_BOX_SEEN };
        const MethodTable table { bankCardMethods() };
        auto result = table.dispatch(row.method, row.params, "");
        EXPECT_EQ(result.replyCode, row.replyCode);
        EXPECT_EQ(result.replyText, row.replyText);
        EXPECT_EQ(errorCode, row.errorCode);
        if (row.boxSeconds < 0)
            EXPECT_TRUE(dialogs.shown.empty());
        else
            EXPECT_EQ(
                dialogs.shown, (std::vector<Box> { { INSERT_PROMPT, row.boxSeconds, 2, false } }));
        dialogs.boxResults.clear();
    }

    INSTANTIATE_TEST_SUITE_P(Rows, BankCardRowsTest, ::testing::ValuesIn(ROW_CASES),
        [](const auto& info) { return std::string(info.param.name); });

    // The watcher with a scripted card state: `states` is answered in order, the last one
    // repeated.
    struct WatchRun
    {
        // Members are built in declaration order, so states_ and both counters exist before the
        // watcher that calls into them, and the watcher is destroyed first.
        explicit WatchRun(CardMessageBoxSetup setup, std::vector<int> states)
            : states_(std::move(states))
            , watcher(
                  setup,
                  [this] {
                      // Each read takes the next index atomically. Past the end the last state is
                      // repeated, so `states` must hold at least one entry.
                      size_t i = calls++;
                      return states_[std::min(i, states_.size() - 1)];
                  },
                  [this] { ++finished; })
        { }
        std::vector<int> states_;
        std::atomic<size_t> calls { 0 };
        std::atomic<int> finished { 0 };
        CardWatcher watcher;
    };

    // Builds a setup with only seconds, type and infinite set; the format keeps its default.
    CardMessageBoxSetup setupFor(int seconds, int type, bool infinite = false)
    {
        CardMessageBoxSetup s;
        s.seconds = seconds;
        s.type = type;
        s.infinite = infinite;
        return s;
    }

    // Polls every 20 ms and returns true as soon as pred holds, or false once the limit has
    // passed, so a stuck watcher fails the case instead of hanging it.
    template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    TEST(CardWatcher, EndsWhenTheCardArrivesInTime)
    {
        // The states read are 2, 2, then 3. The watcher ends with CARD_BOX_SEEN on the third read,
        // and remaining() is expected at 27, three below the 30 it started with. The 6-second
        // limit leaves room for those reads.
        WatchRun run(setupFor(30, CARD_BOX_WAIT_INSERTION), { 2, 2, 3 });
        run.watcher.start();
        ASSERT_TRUE(waitFor([&] { return run.finished == 1; }, std::chrono::seconds(6)));
        EXPECT_EQ(run.watcher.result(), CARD_BOX_SEEN);
        EXPECT_EQ(run.watcher.remaining(), 27);
    }

    TEST(CardWatcher, RemovalIsWhatTheFirstBoxWaitsFor)
    {
        // A removal box ends when the state read first, 3, turns to 2.
        WatchRun run(setupFor(30, CARD_BOX_WAIT_REMOVAL), { 3, 2 });
        run.watcher.start();
        ASSERT_TRUE(waitFor([&] { return run.finished == 1; }, std::chrono::seconds(5)));
        EXPECT_EQ(run.watcher.result(), CARD_BOX_SEEN);
    }

    TEST(CardWatcher, TimesOut)
    {
        // State 2 forever with 2 seconds: the countdown reaches 0, the result is
        // CARD_BOX_TIMED_OUT, and the end callback runs once.
        WatchRun run(setupFor(2, CARD_BOX_WAIT_INSERTION), { 2 });
        run.watcher.start();
        ASSERT_TRUE(waitFor([&] { return run.finished == 1; }, std::chrono::seconds(5)));
        EXPECT_EQ(run.watcher.result(), CARD_BOX_TIMED_OUT);
        EXPECT_EQ(run.watcher.remaining(), 0);
    }

    TEST(CardWatcher, WithoutLimitKeepsItsSeconds)
    {
        // With infinite set, the card seen on the third read ends the box, but remaining() still
        // shows the 600 it started with.
        WatchRun run(setupFor(600, CARD_BOX_WAIT_INSERTION, true), { 2, 2, 3 });
        run.watcher.start();
        ASSERT_TRUE(waitFor([&] { return run.finished == 1; }, std::chrono::seconds(6)));
        EXPECT_EQ(run.watcher.remaining(), 600);
        EXPECT_EQ(run.watcher.result(), CARD_BOX_SEEN);
    }

    TEST(CardWatcher, CancelStopsAtOnceWithoutEndingAnything)
    {
        // Held by unique_ptr so that the moment of destruction can be timed. finished is read
        // before the reset and must be 0: cancelling does not run the end callback.
        auto run
            = std::make_unique<WatchRun>(setupFor(30, CARD_BOX_WAIT_INSERTION), std::vector { 2 });
        run->watcher.start();
        const auto started = std::chrono::steady_clock::now();
        run->watcher.cancel();
        const int finished = run->finished;
        run.reset(); // joins
        EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(900)); // not the watcher's 1 s wait
        EXPECT_EQ(finished, 0);
    }

    TEST(CardDialogTexts, ReaderListEntriesStartWithThePrompt)
    {
        using V = std::vector<std::string>;
        // The first entry is the prompt text chosen by the code page (437, 936 and 950 each give
        // their own), followed by one entry per newline-terminated reader name. An empty list
        // gives the prompt alone.
        EXPECT_EQ(readerPickerItems(437, "Reader A\nReader B\n"),
            (V { "Please Select Card Reader", "Reader A", "Reader B" }));
        EXPECT_EQ(readerPickerItems(936, "R\n"), (V { "请选择读卡机", "R" }));
        EXPECT_EQ(readerPickerItems(950, ""), (V { "請選擇讀卡機" }));
        // A name without its newline is not a complete entry.
        EXPECT_EQ(readerPickerItems(437, "A\nB"), (V { "Please Select Card Reader", "A" }));
    }

    TEST(CardDialogTexts, MessageFillsBothSeconds)
    {
        // Every %d is replaced by the number, while %s and a lone % stay as written. The pull-out
        // prompt takes 10 in place of its count.
        EXPECT_EQ(cardMessageText("in %d s, %d!", 29), "in 29 s, 29!");
        EXPECT_EQ(cardMessageText("100% %s %d%", 5), "100% %s 5%");
        EXPECT_EQ(cardMessageText(std::string(PULL_OUT_PROMPT), 10),
            "為維護交易安全，請於10秒內將您的載具拔出，謝謝！\nFor security reasons, please pull "
            "out the smart card in 10 seconds");
    }

} // namespace
} // namespace brisel3
