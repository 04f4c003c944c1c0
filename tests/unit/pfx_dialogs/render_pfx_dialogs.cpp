// Shows each dialog in each language on the running X display and saves what the display shows
// (window frame included) as PNG files: select_pfx_dlg_<lang>.png,
// change_pfx_passwd_dlg_<lang>.png, reader_picker_<lang>.png and ic_login_dlg.png (the PIN dialog
// has one language).
//   render_pfx_dialogs OUT_DIR
// scripts/render-dialogs runs it under Xvfb with a small window manager.
#include "core/agent_state.hpp"
#include "dialogs/change_pfx_passwd_dlg.hpp"
#include "dialogs/ic_login_dlg.hpp"
#include "dialogs/reader_picker.hpp"
#include "dialogs/select_pfx_dlg.hpp"
#include "pfx/pfx_state.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <tuple>

using namespace brisel3;

namespace {

// Spins the event loop until at least ms milliseconds have passed, so the window manager can map,
// frame and paint the window before anything is grabbed. Each processEvents turn is capped at 20
// ms, so the timer is checked often and the wait overruns ms by little.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Returns whether the PNG was written. The dialog always appears at the same place. Text is typed
// only if a line edit is found under typedField. The shot is taken from the screen, so it shows
// what the display holds at that moment.
bool render(QDialog& dialog, const QString& file, const char* typedField)
{
    dialog.move(40, 40);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    // Without this pause the grab can catch an area that is not yet framed or drawn.
    settle(800);
    if (auto* field = dialog.findChild<QLineEdit*>(QLatin1String(typedField))) {
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("secret"));
    }
    settle(300);
    // frameGeometry includes the window manager's decoration. Grabbing window 0, the whole screen,
    // at those coordinates therefore copies the title bar and border too, not just the dialog's
    // own widgets.
    QRect frame = dialog.frameGeometry();
    QPixmap shot
        = dialog.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    // Hiding the dialog and letting the hide take effect keeps it out of the next dialog's
    // picture.
    dialog.hide();
    settle(100);
    bool saved = shot.save(file, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // QApplication comes first because it takes its own options out of argv and lowers argc before
    // the count is checked.
    if (argc != 2) {
        std::fputs("usage: render_pfx_dialogs OUT_DIR\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Set before any dialog is built, so a dialog that reads these globals when it is constructed
    // sees the same values on every run.
    fullsignerPfxFilpath = "/home/wang/Desktop/*.pfx";
    fullloadPfxFilpath = "/home/wang/Documents/certificates/signer.pfx";
    bool ok = true;
    for (int lang :
        { LANGUAGE_ENGLISH, LANGUAGE_SIMPLIFIED_CHINESE, LANGUAGE_TRADITIONAL_CHINESE }) {
        // A fresh pair of dialogs for each language, so nothing typed for one language shows in
        // the next.
        SelectPfxDlg select;
        ChangePfxPasswdDlg change;
        // Each dialog with the password typed into its first password field.
        for (auto [dialog, name, field] : { std::tuple<PfxDialogBase*, const char*, const char*> {
                                                &select, "select_pfx_dlg", "passwordField" },
                 { &change, "change_pfx_passwd_dlg", "oldPasswordField" } }) {
            dialog->setLang(lang);
            // The language constant's number becomes the suffix, giving names such as
            // select_pfx_dlg_<n>.png.
            const QString file = QStringLiteral("%1_%2.png").arg(QLatin1String(name)).arg(lang);
            // render is called before the && so one failed save does not skip the dialogs after
            // it. ok only records that something failed.
            ok = render(*dialog, out.filePath(file), field) && ok;
        }
    }
    for (int lang :
        { LANGUAGE_ENGLISH, LANGUAGE_SIMPLIFIED_CHINESE, LANGUAGE_TRADITIONAL_CHINESE }) {
        ReaderPicker picker;
        picker.setLang(lang);
        // Two reader names, one per line, as the list the picker shows.
        picker.parseItems("Virtual PCD 00 00\nVirtual PCD 00 01\n");
        ok = render(picker, out.filePath(QStringLiteral("reader_picker_%1.png").arg(lang)), "")
            && ok;
    }
    ICLoginDlg login;
    ok = render(login, out.filePath(QStringLiteral("ic_login_dlg.png")), "pin") && ok;
    return ok ? 0 : 1;
}
