// The card PIN dialog in Qt, driven as a user would (offscreen): only OK hands a PIN to the card;
// Escape, closing the window and Cancel answer 1 and leave `password` as it was. Its texts fit
// their frames in every language's fonts.
#include "core/agent_state.hpp"
#include "dialogs/ic_login_dlg.hpp"
#include "modal_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace brisel3;

namespace {

using brisel3_test::whenModal;

template <class T> T* child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

} // namespace

class ICLoginDlgTest : public QObject
{
    Q_OBJECT

private slots:
    void userEndsTheDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("stored");
        QTest::newRow("OK") << "1234"
                            << "ok" << 0 << "1234";
        QTest::newRow("Return presses OK") << "5678"
                                           << "return" << 0 << "5678";
        QTest::newRow("Cancel") << "1234"
                                << "cancel" << 1 << "kept";
        QTest::newRow("Escape") << "1234"
                                << "escape" << 1 << "kept";
        QTest::newRow("Escape with nothing typed") << ""
                                                   << "escape" << 1 << "kept";
        QTest::newRow("window closed") << "1234"
                                       << "close" << 1 << "kept";
    }

    void userEndsTheDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(QString, stored);
        password = "kept";
        ICLoginDlg dialog;
        whenModal([&](QWidget* w) {
            auto* pin = child<QLineEdit>(w, "pin");
            pin->setFocus();
            QTest::keyClicks(pin, typed);
            if (how == "ok" || how == "cancel")
                QTest::mouseClick(child<QPushButton>(w, qPrintable(how)), Qt::LeftButton);
            else if (how == "return")
                QTest::keyClick(pin, Qt::Key_Return);
            else if (how == "escape")
                QTest::keyClick(pin, Qt::Key_Escape);
            else
                w->close();
        });
        QCOMPARE(dialog.runModal(), result);
        QCOMPARE(QString::fromStdString(password), stored);
        wipe(password);
    }

    // A second run after an Escape still starts from Cancel's answer, not from the last one.
    void escapeAfterAnOkStillCancels()
    {
        for (const char* key : { "ok", "escape" }) {
            password = "kept";
            ICLoginDlg dialog;
            whenModal([key](QWidget* w) {
                if (QLatin1String(key) == QLatin1String("ok"))
                    QTest::mouseClick(child<QPushButton>(w, "ok"), Qt::LeftButton);
                else
                    QTest::keyClick(w, Qt::Key_Escape);
            });
            QCOMPARE(dialog.runModal(), QLatin1String(key) == QLatin1String("ok") ? 0 : 1);
        }
        wipe(password);
    }

    // The frames are in desktop points (one per device-independent pixel): the label and the
    // buttons show their whole text at the dialog's size.
    void textsFitTheirFrames()
    {
        ICLoginDlg dialog;
        dialog.show();
        QCOMPARE(dialog.size(), QSize(300, 150));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("輸入密碼"));
        const auto labels = dialog.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), QStringLiteral("輸入 IC 卡密碼 :"));
        QCOMPARE(labels.first()->geometry(), QRect(10, 40, 140, 30));
        QList<QWidget*> texts { labels.first(), child<QPushButton>(&dialog, "ok"),
            child<QPushButton>(&dialog, "cancel") };
        for (QWidget* w : texts) {
            QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                    : qobject_cast<QPushButton*>(w)->text();
            const QFontMetrics metrics(w->font());
            QVERIFY2(
                metrics.horizontalAdvance(text) <= w->contentsRect().width(), qPrintable(text));
            QVERIFY2(metrics.height() <= w->contentsRect().height(), qPrintable(text));
        }
        QVERIFY(child<QLineEdit>(&dialog, "pin")->echoMode() == QLineEdit::Password);
    }
};

QTEST_MAIN(ICLoginDlgTest)
#include "ic_login_dlg_test.moc"
