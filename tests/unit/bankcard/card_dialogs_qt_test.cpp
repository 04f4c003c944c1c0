// The card dialogs as Qt windows, driven as a user would under the offscreen platform.
#include "card/card_presence.hpp"
#include "core/agent_state.hpp"
#include "dialogs/ic_card_msg_box.hpp"
#include "dialogs/ic_login_dlg.hpp"
#include "dialogs/reader_picker.hpp"
#include "modal_dialog.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>

namespace brisel3 {
namespace {

    using brisel3_test::whenModal;

    // Finds a child widget by type and object name. If it is missing, the test fails but the null
    // pointer is still returned.
    template <class T> T* child(QWidget* w, const char* name)
    {
        T* found = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    TEST(ICLoginDlg, OkStoresThePinAndCancelAnswers1)
    {
        struct Row
        {
            const char* typed;
            const char* button;
            int result;
            std::string stored;
        };
        // Rows give the typed PIN, the button pressed, the expected runModal result and the
        // expected password. OK stores even an empty entry, while cancel returns 1 and leaves the
        // preset value.
        for (const Row& row : { Row { "", "ok", 0, "" }, Row { "1234", "ok", 0, "1234" },
                 Row { "9999", "cancel", 1, "kept" } }) {
            // password lives outside the dialog, so it is preset to show whether cancel leaves it
            // alone.
            password = "kept";
            ICLoginDlg dialog;
            // The actions are registered before runModal, because that call does not return until
            // the dialog closes.
            whenModal([&](QWidget* w) {
                QTest::keyClicks(child<QLineEdit>(w, "pin"), QString::fromLatin1(row.typed));
                QTest::mouseClick(child<QPushButton>(w, row.button), Qt::LeftButton);
            });
            EXPECT_EQ(dialog.runModal(), row.result) << row.typed;
            EXPECT_EQ(password, row.stored) << row.typed;
        }
        // Clears the stored PIN so it does not carry over into later tests.
        wipe(password);
    }

    TEST(ReaderPicker, ConfirmsThePickedReader)
    {
        ReaderPicker picker;
        picker.setLang(LANGUAGE_ENGLISH);
        // Two reader names give three combo entries, because entry 0 is the prompt, which is also
        // the window title.
        picker.parseItems("Reader A\nReader B\n");
        EXPECT_EQ(picker.windowTitle(), QStringLiteral("Please Select Card Reader"));
        whenModal([](QWidget* w) {
            auto* combo = child<QComboBox>(w, "readers");
            auto* ok = child<QPushButton>(w, "ok");
            ASSERT_EQ(combo->count(), 3);
            EXPECT_EQ(combo->itemText(0), QStringLiteral("Please Select Card Reader"));
            EXPECT_EQ(combo->itemText(2), QStringLiteral("Reader B"));
            EXPECT_EQ(combo->currentIndex(), 0);
            EXPECT_FALSE(ok->isEnabled());
            // Down moves the choice as the user's pick does.
            combo->setFocus();
            // Two Down presses move from the prompt at index 0 to Reader B at index 2. OK is
            // enabled only once a real reader is selected.
            QTest::keyClick(combo, Qt::Key_Down);
            QTest::keyClick(combo, Qt::Key_Down);
            EXPECT_TRUE(ok->isEnabled());
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        EXPECT_EQ(picker.runModal(), 0);
        EXPECT_EQ(picker.chosenReader(), std::optional<std::string>("Reader B"));
    }

    TEST(ReaderPicker, ClosedWithoutTheButtonChoosesNothing)
    {
        ReaderPicker picker;
        picker.setLang(LANGUAGE_SIMPLIFIED_CHINESE);
        picker.parseItems("Reader A\n");
        EXPECT_EQ(picker.windowTitle(), QStringLiteral("请选择要使用的读卡机"));
        whenModal([](QWidget* w) { w->close(); });
        // Closing the window still returns 0. Only chosenReader tells a confirmed pick apart from
        // no pick.
        EXPECT_EQ(picker.runModal(), 0);
        EXPECT_EQ(picker.chosenReader(), std::nullopt);
    }

    // The message box with a card state that changes after `callsUntilChange` reads.
    class MsgBoxTest : public ::testing::Test
    {
    protected:
        // Card-state reads return before for the first callsUntilChange calls and after from then
        // on. With 4, reads 1 to 4 give before and read 5 gives after.
        void script(int before, int after, int callsUntilChange)
        {
            calls = 0;
            setCardStateSource([=, this] { return ++calls > callsUntilChange ? after : before; });
        }
        // Clears the source, since its lambda captures this fixture, which is destroyed after the
        // test.
        void TearDown() override { setCardStateSource(nullptr); }

        // Samples the message text every 100 ms while the box runs and records each change, then
        // records the final text. texts thus holds the distinct texts in order.
        int run(ICCardMsgBox& box, QStringList& texts, std::function<void(QWidget*)> act = {})
        {
            auto* sampler = new QTimer;
            sampler->setInterval(100);
            QObject::connect(sampler, &QTimer::timeout, [&] {
                if (texts.isEmpty() || texts.last() != box.messageText())
                    texts.append(box.messageText());
            });
            sampler->start();
            if (act)
                whenModal(act);
            int result = box.runModal();
            // The timer is deleted before returning because its slot captures texts and box by
            // reference.
            delete sampler;
            if (texts.isEmpty() || texts.last() != box.messageText())
                texts.append(box.messageText());
            return result;
        }
        std::atomic<int> calls { 0 };
    };

    TEST_F(MsgBoxTest, CountsDownAndEndsWhenTheCardArrives)
    {
        // The card arrives at the watcher's fifth look, well after the count has shown 28 even
        // when a loaded machine delays the timer or the watcher.
        script(CARD_STATE_NO_CARD, CARD_STATE_CARD_PRESENT, 4);
        ICCardMsgBox box;
        box.setMsg(std::string(INSERT_PROMPT));
        box.setTime(30);
        box.setType(CARD_BOX_WAIT_INSERTION);
        QStringList texts;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(run(box, texts), CARD_BOX_SEEN);
        EXPECT_LT(clock.elapsed(), 15000); // long before the 30 s run out
        ASSERT_GE(texts.size(), 3);
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("為維護交易安全，請於30秒內")));
        EXPECT_TRUE(texts[0].endsWith(QStringLiteral("insert the smart card in 30 seconds")));
        EXPECT_TRUE(texts[1].contains(QStringLiteral("29秒"))) << texts[1].toStdString();
        EXPECT_TRUE(texts[2].contains(QStringLiteral("in 28 seconds"))) << texts[2].toStdString();
    }

    TEST_F(MsgBoxTest, TimeRunsOut)
    {
        // Every read shows the card present, so waiting for removal never succeeds and the 2
        // seconds run down to 0 in both placeholders.
        script(CARD_STATE_CARD_PRESENT, CARD_STATE_CARD_PRESENT, 0);
        ICCardMsgBox box;
        box.setMsg("%d/%d");
        box.setTime(2);
        box.setType(CARD_BOX_WAIT_REMOVAL);
        QStringList texts;
        EXPECT_EQ(run(box, texts), CARD_BOX_TIMED_OUT);
        EXPECT_EQ(texts.first(), QStringLiteral("2/2"));
        EXPECT_EQ(texts.last(), QStringLiteral("0/0"));
    }

    TEST_F(MsgBoxTest, CancelAnswers2AtOnce)
    {
        // The card never arrives, so only the cancel click can end the box early.
        script(CARD_STATE_NO_CARD, CARD_STATE_NO_CARD, 0);
        ICCardMsgBox box;
        box.setMsg("%d %d");
        box.setTime(30);
        box.setType(CARD_BOX_WAIT_INSERTION);
        QStringList texts;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(run(box, texts,
                      [](QWidget* w) {
                          QTest::mouseClick(child<QPushButton>(w, "cancel"), Qt::LeftButton);
                      }),
            CARD_BOX_CANCELLED);
        EXPECT_LT(clock.elapsed(), 15000); // long before the 30 s run out
    }

    TEST_F(MsgBoxTest, WithoutLimitShowsItsSecondsUntilTheCardGoes)
    {
        script(CARD_STATE_CARD_PRESENT, CARD_STATE_NO_CARD, 2);
        ICCardMsgBox box;
        box.setMsg("%d|%d");
        box.setTime(600);
        box.setType(CARD_BOX_WAIT_REMOVAL);
        // With setInfinite the text never counts down; it stays at 600|600 until the third read
        // finds the card gone.
        box.setInfinite();
        QStringList texts;
        EXPECT_EQ(run(box, texts), CARD_BOX_SEEN);
        EXPECT_EQ(texts, QStringList { QStringLiteral("600|600") });
    }

} // namespace
} // namespace brisel3

int main(int argc, char** argv)
{
    // Selects the offscreen platform before QApplication is constructed, since the platform is
    // chosen then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Closing a test's dialog, as ClosedWithoutTheButtonChoosesNothing does, must not make the
    // application quit.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
