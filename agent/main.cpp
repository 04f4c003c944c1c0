// Brisel3: the local signing agent. The composition root: command line, the Qt application and
// the delegate that starts everything else.
#include "core/trust_install.hpp"
#include "dialogs/app_delegate.hpp"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(brisel3::USAGE, stdout);
        std::fputs(brisel3::TRUST_USAGE, stdout);
        return 0;
    }
    // Trust in the browsers' certificate databases: done before any window or listener exists.
    if (argc >= 2 && std::strcmp(argv[1], "--install-trust") == 0)
        return brisel3::installTrust();
    if (argc >= 2 && std::strcmp(argv[1], "--remove-trust") == 0)
        return brisel3::removeTrust();
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("brisel3 " BRISEL3_VERSION);
        return 0;
    }
    auto commandLine = brisel3::parseCommandLine(argc, argv);
    if (!commandLine) {
        std::fputs(brisel3::USAGE, stderr);
        return 2;
    }

    QApplication app(argc, argv);
    // A tray application keeps running when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Brisel3"));

    brisel3::Brisel3AppDelegate delegate(*commandLine);
    QTimer::singleShot(0, &delegate, &brisel3::Brisel3AppDelegate::applicationDidFinishLaunching);
    int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}
