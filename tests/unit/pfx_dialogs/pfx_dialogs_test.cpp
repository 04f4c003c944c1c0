// The PFX dialogs in Qt, driven as a user would (offscreen): the selection and query flows end to
// end through the real PFX library, the password length control, Browse and the texts.
#include "core/agent_state.hpp"
#include "core/libraries.hpp"
#include "dialogs/change_pfx_passwd_dlg.hpp"
#include "dialogs/qt_pfx_dialogs.hpp"
#include "dialogs/select_pfx_dlg.hpp"
#include "modal_dialog.hpp"
#include "pfx/pfx_manage.hpp"
#include "pfx/pfx_state.hpp"
#include "pfx/signer_selection.hpp"
#include "pfxlib/VELKLibPFX.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace brisel3;

namespace {

const QString FIXTURES = QStringLiteral(BRISEL3_PFX_FIXTURES_DIR);
const QString PASSWORD = QStringLiteral("pfx-Secret1");

using brisel3_test::whenModal;

bool isNamed(QWidget* w, const char* name)
{
    return w->objectName() == QLatin1String(name);
}

template <class T> T* child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

// Types the path into the panel's file-name field, as a user may, and confirms.
void choose(QFileDialog* panel, const QString& path)
{
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(path);
    static_cast<QDialog*>(panel)->accept(); // QFileDialog::accept checks that the file exists
}

void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    for (QChar ch : text) // one at a time: CJK text in keyClicks aborts
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// What the user does in the selection dialog.
struct SelectScript
{
    QString browseTo; // a file to choose with Browse ("" = no Browse)
    bool cancelPanel = false; // Browse, then cancel the file panel
    QString password;
    bool cancel = false; // Cancel instead of OK
    std::function<void()> beforeOk; // e.g. take the chosen file away
};

struct Seen
{
    bool dialog = false;
    QString path; // the path field when the dialog opened
    bool okEnabledAtStart = true;
};

void answerSelectDialog(const SelectScript& script, Seen& seen)
{
    whenModal([](QWidget* w) { return isNamed(w, "SelectPfxDlg"); },
        [script, &seen](QWidget* dialog) {
            seen.path = child<QPlainTextEdit>(dialog, "pathField")->toPlainText();
            seen.okEnabledAtStart = child<QPushButton>(dialog, "okButton")->isEnabled();
            if (!script.browseTo.isEmpty() || script.cancelPanel) {
                whenModal([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                    [script](QWidget* w) {
                        auto* panel = qobject_cast<QFileDialog*>(w);
                        if (script.cancelPanel) {
                            panel->reject();
                            return;
                        }
                        choose(panel, script.browseTo);
                    });
                QTest::mouseClick(child<QPushButton>(dialog, "browseButton"), Qt::LeftButton);
                if (script.cancelPanel)
                    return;
            }
            typeInto(child<QLineEdit>(dialog, "passwordField"), script.password);
            if (script.beforeOk)
                script.beforeOk();
            QTest::mouseClick(
                child<QPushButton>(dialog, script.cancel ? "cancelButton" : "okButton"),
                Qt::LeftButton);
        },
        &seen.dialog);
}

// What the user does in the password-change dialog: type into the three fields, then end it.
struct ChangeScript
{
    QString oldPassword, newPassword, confirmation;
    QString end; // "ok", "cancel", "escape" or "close"
};

void answerChangeDialog(const ChangeScript& script, QString* shownPath, bool* seen)
{
    whenModal([](QWidget* w) { return isNamed(w, "ChangePfxPasswdDlg"); },
        [script, shownPath](QWidget* dialog) {
            *shownPath = child<QPlainTextEdit>(dialog, "pathField")->toPlainText();
            typeInto(child<QLineEdit>(dialog, "oldPasswordField"), script.oldPassword);
            typeInto(child<QLineEdit>(dialog, "newPasswordField"), script.newPassword);
            typeInto(child<QLineEdit>(dialog, "confirmPasswordField"), script.confirmation);
            if (script.end == "ok" || script.end == "cancel")
                QTest::mouseClick(
                    child<QPushButton>(dialog, script.end == "ok" ? "okButton" : "cancelButton"),
                    Qt::LeftButton);
            else if (script.end == "escape")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
        },
        seen);
}

// openssl's output for the arguments, or "" when it fails.
QByteArray openssl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace

class PfxDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        handle2.resetForTests();
        QVERIFY2(handle2.open(std::string(BRISEL3_LIBRARY_DIR) + "/libVELKLibPFX.so"),
            "the PFX library is not built");
        handle2.bind(PFX_LIBRARY_FUNCTIONS);
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        setPfxDialogs(&qtPfxDialogs());
    }

    void init()
    {
        resetAgentState();
        resetPfxState();
        language = LANGUAGE_ENGLISH;
        BRISEL3_BOUND(handle2, signclean)();
    }

    void selectSigner_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("browseTo");
        QTest::addColumn<bool>("cancelPanel");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("expected");

        const QString wang = QStringLiteral("//S_CN=WANG//");
        QTest::newRow("right password")
            << wang << 0 << FIXTURES + "/signer.pfx" << false << PASSWORD << false << 0;
        QTest::newRow("legacy p12")
            << wang << 4 << FIXTURES + "/signer-rc2.p12" << false << PASSWORD << false << 0;
        QTest::newRow("wrong password")
            << wang << 0 << FIXTURES + "/signer.pfx" << false << "nope" << false << 5208;
        QTest::newRow("not a PKCS#12 file")
            << wang << 0 << FIXTURES + "/notpfx.pfx" << false << PASSWORD << false << 5208;
        QTest::newRow("cancel") << wang << 0 << FIXTURES + "/signer.pfx" << false << PASSWORD
                                << true << 5070;
        QTest::newRow("browse then cancel the panel")
            << wang << 0 << QString() << true << QString() << false << 1101;
        QTest::newRow("default pattern confirmed")
            << wang << 0 << QString() << false << PASSWORD << false << 1101;
        QTest::newRow("expired with flag 4")
            << wang << 4 << FIXTURES + "/expired.pfx" << false << PASSWORD << false << 5011;
        QTest::newRow("expired without flag 4")
            << wang << 0 << FIXTURES + "/expired.pfx" << false << PASSWORD << false << 0;
        QTest::newRow("not yet valid with flag 4")
            << wang << 4 << FIXTURES + "/notyet.pfx" << false << PASSWORD << false << 5012;
        QTest::newRow("valid until 2060 with flag 4")
            << wang << 4 << FIXTURES + "/generalized.pfx" << false << PASSWORD << false << 0;
        QTest::newRow("no group matches")
            << "//S_CN=NOBODY//I_O=OTHER//" << 0 << FIXTURES + "/signer.pfx" << false << PASSWORD
            << false << 5019;
        QTest::newRow("empty filter")
            << QString() << 0 << FIXTURES + "/signer.pfx" << false << PASSWORD << false << 5019;
        QString large = QStringLiteral("//");
        while (large.size() < 100 * 1024)
            large += QStringLiteral("S_O=NOPE,I_CN=NOBODY//");
        QTest::newRow("100 KB filter")
            << large << 0 << FIXTURES + "/signer.pfx" << false << PASSWORD << false << 5019;
        QTest::newRow("Chinese organisation")
            << QStringLiteral("//S_O=中華測試銀行,I_CN=TEST ROOT//") << 0
            << FIXTURES + "/signer.pfx" << false << PASSWORD << false << 0;
    }

    void selectSigner()
    {
        QFETCH(QString, filter);
        QFETCH(int, flags);
        QFETCH(QString, browseTo);
        QFETCH(bool, cancelPanel);
        QFETCH(QString, password);
        QFETCH(bool, cancel);
        QFETCH(int, expected);

        Seen seen;
        answerSelectDialog({ browseTo, cancelPanel, password, cancel, {} }, seen);
        int code = SelectSigner(filter.toStdString(), flags, 0);
        QVERIFY(seen.dialog);
        QCOMPARE(seen.path, home.path() + "/Desktop/*.pfx");
        QVERIFY(!seen.okEnabledAtStart);
        QCOMPARE(code, expected);
        QCOMPARE(errorCode, expected);
        QVERIFY(password_wiped());
        if (expected == 0) {
            QCOMPARE(QString::fromStdString(signerPfxFilepath), FIXTURES + "/");
            QCOMPARE(QString::fromStdString(signerPfxFilename), QFileInfo(browseTo).fileName());
            QCOMPARE(CertFinger1.size(), 28u);
        } else {
            QVERIFY(signerPfxFilename.empty());
        }
        if (expected == 5019) {
            QVERIFY(!signerCert);
            QCOMPARE(BRISEL3_BOUND(handle2, getX509Cert)(), nullptr);
        }
    }

    void selectSignerWithAFileThatGoesAway()
    {
        QTemporaryDir dir;
        const QString copy = dir.path() + "/gone.pfx";
        QVERIFY(QFile::copy(FIXTURES + "/signer.pfx", copy));
        Seen seen;
        answerSelectDialog({ copy, false, PASSWORD, false, [copy] { QFile::remove(copy); } }, seen);
        QCOMPARE(SelectSigner("//S_CN=WANG//", 0, 0), 1101);
        QCOMPARE(QString::fromStdString(Path), copy);
    }

    void queryPfxInfo_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("argPassword");
        QTest::addColumn<QString>("typed"); // "" = no dialog expected
        QTest::addColumn<QString>("shownPath");
        QTest::addColumn<int>("expected");

        const QString pattern = QStringLiteral("<default>");
        QTest::newRow("named file, no dialog")
            << FIXTURES << "signer.pfx" << PASSWORD << QString() << QString() << 0;
        QTest::newRow("named file, wrong password") << FIXTURES << "signer.pfx"
                                                    << "nope" << QString() << QString() << 5208;
        QTest::newRow("no password: dialog with the path")
            << FIXTURES << "signer-3des.pfx" << QString() << PASSWORD
            << FIXTURES + "/signer-3des.pfx" << 0;
        QTest::newRow("no password: wrong one typed")
            << FIXTURES << "signer.pfx" << QString() << "nope" << FIXTURES + "/signer.pfx" << 5208;
        QTest::newRow("missing file: default pattern")
            << FIXTURES << "missing.pfx" << PASSWORD << PASSWORD << pattern << 1101;
        const QFileInfo fixtures(FIXTURES);
        QTest::newRow("directory: default pattern")
            << fixtures.path() << fixtures.fileName() << PASSWORD << PASSWORD << pattern << 1101;
        QTest::newRow("nothing given")
            << QString() << QString() << QString() << PASSWORD << pattern << 1101;
    }

    void queryPfxInfo()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, argPassword);
        QFETCH(QString, typed);
        QFETCH(QString, shownPath);
        QFETCH(int, expected);

        Seen seen;
        if (!typed.isEmpty())
            answerSelectDialog({ {}, false, typed, false, {} }, seen);
        int code = QueryPfxInfo(
            folder.toStdString(), file.toStdString(), argPassword.toStdString(), 0, 0);
        QCOMPARE(seen.dialog, !typed.isEmpty());
        if (seen.dialog)
            QCOMPARE(
                seen.path, shownPath == "<default>" ? home.path() + "/Desktop/*.pfx" : shownPath);
        QCOMPARE(code, expected);
        if (expected == 0)
            QCOMPARE(
                QString::fromStdString(signerPfxFilepath + signerPfxFilename), folder + "/" + file);
    }

    void queryCancelled()
    {
        whenModal([](QWidget* w) { return isNamed(w, "SelectPfxDlg"); },
            [](QWidget* d) {
                QTest::mouseClick(child<QPushButton>(d, "cancelButton"), Qt::LeftButton);
            });
        QCOMPARE(QueryPfxInfo(FIXTURES.toStdString(), "signer.pfx", "", 0, 0), 5070);
    }

    void selectLengthControl_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("okEnabled");
        QTest::newRow("first character enables") << 1 << 16 << "a"
                                                 << "a" << true;
        QTest::newRow("17th character is cut") << 1 << 16 << "abcdefghijklmnopq"
                                               << "abcdefghijklmnop" << true;
        QTest::newRow("below a raised minimum") << 6 << 8 << "abcde"
                                                << "abcde" << false;
        QTest::newRow("at the raised minimum") << 6 << 8 << "abcdef"
                                               << "abcdef" << true;
        QTest::newRow("cut at the raised maximum") << 6 << 8 << "abcdefghij"
                                                   << "abcdefgh" << true;
        QTest::newRow("Chinese characters count one each") << 2 << 3 << "密碼測試"
                                                           << "密碼測" << true;
    }

    void selectLengthControl()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, okEnabled);
        minPasswdLen = minimum;
        maxPasswdLen = maximum;
        SelectPfxDlg dialog;
        dialog.show();
        auto* field = child<QLineEdit>(&dialog, "passwordField");
        auto* ok = child<QPushButton>(&dialog, "okButton");
        QVERIFY(!ok->isEnabled());
        typeInto(field, typed);
        QCOMPARE(field->text(), kept);
        QCOMPARE(ok->isEnabled(), okEnabled);
        QVERIFY(field->echoMode() == QLineEdit::Password);
        QVERIFY(child<QPlainTextEdit>(&dialog, "pathField")->isReadOnly());
    }

    void changeDialogLengthControlAndPresets()
    {
        fullloadPfxFilpath = "/tmp/a.pfx";
        passwordori = "old-one";
        passwordnew = passwordnewre = "new-one";
        ChangePfxPasswdDlg dialog;
        dialog.show();
        auto* ok = child<QPushButton>(&dialog, "okButton");
        auto* oldField = child<QLineEdit>(&dialog, "oldPasswordField");
        auto* newField = child<QLineEdit>(&dialog, "newPasswordField");
        auto* confirmField = child<QLineEdit>(&dialog, "confirmPasswordField");
        QCOMPARE(child<QPlainTextEdit>(&dialog, "pathField")->toPlainText(),
            QStringLiteral("/tmp/a.pfx"));
        QCOMPARE(oldField->text(), QStringLiteral("old-one"));
        // Filled in by the caller, but nobody typed yet: OK waits for an edit.
        QVERIFY(!ok->isEnabled());
        typeInto(oldField, "x");
        QVERIFY(ok->isEnabled());

        // Each password needs more than the minimum (1): exactly one character is not enough.
        for (QLineEdit* f : { oldField, newField, confirmField })
            f->clear();
        typeInto(oldField, "a");
        typeInto(newField, "b");
        typeInto(confirmField, "c");
        QVERIFY(!ok->isEnabled());
        typeInto(oldField, "a");
        typeInto(newField, "b");
        QVERIFY(!ok->isEnabled());
        typeInto(confirmField, "c");
        QVERIFY(ok->isEnabled());
        typeInto(newField, "bbbbbbbbbbbbbbbbbbbb");
        QCOMPARE(newField->text().size(), 16);

        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(passwordori, std::string("aa"));
        QCOMPARE(passwordnew, std::string(16, 'b'));
        QCOMPARE(passwordnewre, std::string("cc"));
        QCOMPARE(fullloadPfxFilpath, std::string("/tmp/a.pfx"));
    }

    void changeDialogRunsThroughTheInterface()
    {
        whenModal([](QWidget* w) { return isNamed(w, "ChangePfxPasswdDlg"); },
            [](QWidget* d) {
                QTest::mouseClick(child<QPushButton>(d, "cancelButton"), Qt::LeftButton);
            });
        passwordori = "kept";
        QCOMPARE(runChangePfxPasswdDialog(LANGUAGE_SIMPLIFIED_CHINESE), 1);
        QCOMPARE(passwordori, std::string("kept"));
        QCOMPARE(language, LANGUAGE_SIMPLIFIED_CHINESE);
    }

    void browseInTheChangeDialogSharesThePath()
    {
        fullloadPfxFilpath = "/preset/x.pfx";
        ChangePfxPasswdDlg dialog;
        dialog.show();
        auto* path = child<QPlainTextEdit>(&dialog, "pathField");
        auto* browse = child<QPushButton>(&dialog, "browseButton");
        // No path chosen yet in this process: a cancelled panel keeps the field's text.
        whenModal([](QWidget* w) { return qobject_cast<QFileDialog*>(w); },
            [](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(path->toPlainText(), QStringLiteral("/preset/x.pfx"));
        QVERIFY(dialog.isVisible());
        // A file chosen with the selection dialog's Browse shows here after a cancelled panel.
        Path = (FIXTURES + "/signer-rc2.p12").toStdString();
        whenModal([](QWidget* w) { return qobject_cast<QFileDialog*>(w); },
            [](QWidget* w) { qobject_cast<QFileDialog*>(w)->reject(); });
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(path->toPlainText(), FIXTURES + "/signer-rc2.p12");
        // The panel offers .pfx and .p12 files only.
        QStringList filters;
        whenModal([](QWidget* w) { return qobject_cast<QFileDialog*>(w); },
            [&filters](QWidget* w) {
                auto* panel = qobject_cast<QFileDialog*>(w);
                filters = panel->nameFilters();
                choose(panel, FIXTURES + "/signer.pfx");
            });
        QTest::mouseClick(browse, Qt::LeftButton);
        QCOMPARE(filters, QStringList { QStringLiteral("PFX (*.pfx *.p12)") });
        QCOMPARE(path->toPlainText(), FIXTURES + "/signer.pfx");
        QCOMPARE(QString::fromStdString(Path), FIXTURES + "/signer.pfx");
    }

    void changeThroughTheDialog_data()
    {
        QTest::addColumn<QString>("givenOld");
        QTest::addColumn<QString>("oldTyped");
        QTest::addColumn<QString>("newTyped");
        QTest::addColumn<QString>("confirmTyped");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("expected");
        const QString fresh = QStringLiteral("fresh-Pass9");
        QTest::newRow("OK changes the file") << "" << PASSWORD << fresh << fresh << "ok" << 0;
        QTest::newRow("old password from the page")
            << PASSWORD << "" << fresh << fresh << "ok" << 0;
        QTest::newRow("confirmation differs") << "" << PASSWORD << fresh << fresh + "x"
                                              << "ok" << 5209;
        QTest::newRow("wrong old password") << ""
                                            << "not-it" << fresh << fresh << "ok" << 5208;
        QTest::newRow("Cancel") << "" << PASSWORD << fresh << fresh << "cancel" << 5070;
        QTest::newRow("Escape") << "" << PASSWORD << fresh << fresh << "escape" << 5070;
        QTest::newRow("window closed") << "" << PASSWORD << fresh << fresh << "close" << 5070;
    }

    void changeThroughTheDialog()
    {
        QFETCH(QString, givenOld);
        QFETCH(QString, oldTyped);
        QFETCH(QString, newTyped);
        QFETCH(QString, confirmTyped);
        QFETCH(QString, end);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.path() + "/legacy copy.pfx";
        QVERIFY(QFile::copy(FIXTURES + "/signer-legacy.pfx", path));
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        QString shown;
        bool seen = false;
        answerChangeDialog({ oldTyped, newTyped, confirmTyped, end }, &shown, &seen);
        int code = ChangePfxPasswd(
            dir.path().toStdString(), "legacy copy.pfx", givenOld.toStdString(), "", 0);
        QVERIFY(seen);
        QCOMPARE(shown, path);
        QCOMPARE(code, expected);
        QCOMPARE(errorCode, expected);
        QVERIFY(passwordori.empty() && passwordnew.empty() && passwordnewre.empty());
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray after = original.readAll();
        if (expected != 0) {
            QCOMPARE(after, before);
            return;
        }
        QVERIFY(after != before);
        // openssl opens the new file with the new password, in today's algorithms.
        QVERIFY(!openssl({ "pkcs12", "-in", path, "-passin", "pass:" + newTyped, "-nokeys" })
                     .isEmpty());
    }

    // The range a page sets holds in both PFX dialogs: selection enables OK from the minimum,
    // the change dialog from one more; both cut at the maximum.
    void presetRangeHoldsInBothDialogs()
    {
        QCOMPARE(PresetPasswdLengthRange(12, 6), 0);
        QCOMPARE(minPasswdLen, 6);
        QCOMPARE(maxPasswdLen, 12);
        SelectPfxDlg select;
        select.show();
        auto* field = child<QLineEdit>(&select, "passwordField");
        auto* ok = child<QPushButton>(&select, "okButton");
        typeInto(field, "abcde");
        QVERIFY(!ok->isEnabled());
        typeInto(field, "f");
        QVERIFY(ok->isEnabled());
        typeInto(field, "ghijklmn");
        QCOMPARE(field->text(), QStringLiteral("abcdefghijkl"));

        ChangePfxPasswdDlg change;
        change.show();
        auto* changeOk = child<QPushButton>(&change, "okButton");
        const char* fields[] = { "oldPasswordField", "newPasswordField", "confirmPasswordField" };
        for (const char* name : fields)
            typeInto(child<QLineEdit>(&change, name), "abcdef");
        QVERIFY(!changeOk->isEnabled());
        for (const char* name : fields)
            typeInto(child<QLineEdit>(&change, name), "g");
        QVERIFY(changeOk->isEnabled());
        for (const char* name : fields) {
            typeInto(child<QLineEdit>(&change, name), "hijklmnop");
            QCOMPARE(child<QLineEdit>(&change, name)->text(), QStringLiteral("abcdefghijkl"));
        }
    }

    void exportThroughTheSelectionDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("expected");
        QTest::newRow("right password") << PASSWORD << false << 0;
        QTest::newRow("wrong password") << "nope" << false << 5208;
        QTest::newRow("cancel") << PASSWORD << true << 5070;
    }

    void exportThroughTheSelectionDialog()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(int, expected);
        Seen seen;
        answerSelectDialog({ {}, false, typed, cancel, {} }, seen);
        const std::string text
            = ExportMobileFromPfx1(FIXTURES.toStdString(), "signer-3des.pfx", "", 0, 0);
        QVERIFY(seen.dialog);
        QCOMPARE(seen.path, FIXTURES + "/signer-3des.pfx");
        QCOMPARE(errorCode, expected);
        QVERIFY(password.empty());
        if (expected != 0) {
            QVERIFY(text.empty());
            QVERIFY(GetExportedPfxFileName().empty());
            return;
        }
        QCOMPARE(QString::fromStdString(GetExportedPfxFilePath()), FIXTURES + "/");
        QCOMPARE(GetExportedPfxFileName(), std::string("signer-3des.pfx"));
        // openssl reads the export back: the key under the file's password, matching the
        // certificate that follows it, and the chain after that.
        QTemporaryDir dir;
        const QString file = dir.path() + "/export.pem";
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text.data(), static_cast<qint64>(text.size()));
        out.close();
        QVERIFY(QString::fromStdString(text).startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
        QCOMPARE(QString::fromStdString(text).count("BEGIN CERTIFICATE"), 2);
        const QByteArray keyPub
            = openssl({ "pkey", "-in", file, "-passin", "pass:" + PASSWORD, "-pubout" });
        QVERIFY(!keyPub.isEmpty());
        QCOMPARE(keyPub, openssl({ "x509", "-in", file, "-noout", "-pubkey" }));
        QCOMPARE(openssl({ "x509", "-in", file, "-noout", "-fingerprint" }),
            openssl({ "x509", "-in", FIXTURES + "/signer.pem", "-noout", "-fingerprint" }));
        QVERIFY(openssl({ "pkey", "-in", file, "-passin", "pass:wrong" }).isEmpty());
        QVERIFY(openssl({ "asn1parse", "-in", file }).contains("aes-256-cbc"));
    }

    void texts_data()
    {
        QTest::addColumn<int>("lang");
        QTest::addColumn<QString>("selectTitle");
        QTest::addColumn<QString>("changeTitle");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("browse");
        QTest::newRow("English") << 437 << "Certificate File Information"
                                 << "Change PFX File Password"
                                 << "OK"
                                 << "Cancel"
                                 << "Browse";
        QTest::newRow("Simplified Chinese") << 936 << "输入证书信息"
                                            << "变更证书密码"
                                            << "确认"
                                            << "取消"
                                            << "浏览";
        QTest::newRow("Traditional Chinese") << 950 << "輸入憑證檔案資訊"
                                             << "變更憑證檔案密碼"
                                             << "確定"
                                             << "取消"
                                             << "瀏覽";
        QTest::newRow("any other value") << 1252 << "輸入憑證檔案資訊"
                                         << "變更憑證檔案密碼"
                                         << "確定"
                                         << "取消"
                                         << "瀏覽";
    }

    void texts()
    {
        QFETCH(int, lang);
        QFETCH(QString, selectTitle);
        QFETCH(QString, changeTitle);
        QFETCH(QString, ok);
        QFETCH(QString, cancel);
        QFETCH(QString, browse);
        SelectPfxDlg select;
        select.setLang(lang);
        QCOMPARE(language, lang);
        ChangePfxPasswdDlg change;
        change.setLang(lang);
        QCOMPARE(select.windowTitle(), selectTitle);
        QCOMPARE(change.windowTitle(), changeTitle);
        for (QDialog* d : { static_cast<QDialog*>(&select), static_cast<QDialog*>(&change) }) {
            QCOMPARE(child<QPushButton>(d, "okButton")->text(), ok);
            QCOMPARE(child<QPushButton>(d, "cancelButton")->text(), cancel);
            QCOMPARE(child<QPushButton>(d, "browseButton")->text(), browse);
        }
        // Frames from the lower-left corner: OK {30, 10, 80, 25} sits at the bottom.
        QCOMPARE(select.size(), QSize(300, 270));
        QCOMPARE(child<QPushButton>(&select, "okButton")->geometry(), QRect(30, 235, 80, 25));
        QCOMPARE(change.size(), QSize(300, 400));
        QCOMPARE(child<QPushButton>(&change, "browseButton")->geometry(), QRect(200, 13, 80, 25));
    }

private:
    bool password_wiped() const { return password.empty(); }

    QTemporaryDir home;
};

QTEST_MAIN(PfxDialogsTest)
#include "pfx_dialogs_test.moc"
