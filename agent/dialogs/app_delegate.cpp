#include "app_delegate.hpp"

#include "core/agent_methods.hpp"
#include "core/agent_state.hpp"
#include "core/settings.hpp"
#include "main_window.hpp"
#include "qt_card_dialogs.hpp"
#include "qt_pfx_dialogs.hpp"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace brisel3 {

namespace {

    // Signals reach the event loop through this pair: SIGHUP restarts the listener as the tray's
    // "Restart listener" does, SIGINT and SIGTERM quit.
    int signalPipe[2] = { -1, -1 };

    void onSignal(int signo)
    {
        unsigned char s = static_cast<unsigned char>(signo);
        [[maybe_unused]] auto n = ::write(signalPipe[1], &s, 1);
    }

    QIcon statusImage()
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x1f, 0x5f, 0x99));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(2, 2, 28, 28, 6, 6);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(18);
        painter.setFont(font);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("B"));
        return QIcon(pixmap);
    }

} // namespace

Brisel3AppDelegate::Brisel3AppDelegate(CommandLine commandLine, QObject* parent)
    : QObject(parent)
    , commandLine_(commandLine)
{ }

Brisel3AppDelegate::~Brisel3AppDelegate()
{
    if (thread_)
        thread_->requestStop();
}

void Brisel3AppDelegate::applicationDidFinishLaunching()
{
    startUp(commandLine_, resourceDir());
    setCardDialogs(&qtCardDialogs());
    setPfxDialogs(&qtPfxDialogs());

    auto identity = loadOrCreateTlsIdentity(Settings::loadAgentConf());
    if (!identity)
        std::exit(EXIT_FAILURE);
    ctx1_ = InitServerCTX();
    LoadCertificates(ctx1_, *identity);

    setWindow(new MainWindow);
    setUpTray();
    watchSignals();
    startService();
}

void Brisel3AppDelegate::setUpTray()
{
    menu_ = new QMenu;
    menu_->addAction(QStringLiteral("Show"), this, &Brisel3AppDelegate::showWindow);
    menu_->addAction(QStringLiteral("Restart listener"), this, &Brisel3AppDelegate::Reboot);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit"), this, &Brisel3AppDelegate::quit);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a tray the window is the only way to see the agent: show it.
        std::fputs("brisel3: no system tray; running without a status icon\n", stderr);
        if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
            showWindow();
        return;
    }
    statusItem_ = new QSystemTrayIcon(statusImage(), this);
    statusItem_->setToolTip(QStringLiteral("Brisel3"));
    statusItem_->setContextMenu(menu_);
    connect(statusItem_, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                showWindow();
        });
    statusItem_->show();
}

void Brisel3AppDelegate::watchSignals()
{
    // A client that resets its connection makes the next write to it fail with EPIPE: an error of
    // that connection only, never a signal that ends the agent.
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char s = 0;
        if (::read(signalPipe[0], &s, 1) != 1)
            return;
        if (s == SIGHUP)
            Reboot();
        else
            quit();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void Brisel3AppDelegate::showWindow()
{
    if (!window_)
        return;
    window_->refresh();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void Brisel3AppDelegate::quit()
{
    QCoreApplication::quit();
}

void Brisel3AppDelegate::Reboot()
{
    // The old loop stops listening before the new one binds, so no client lands in a backlog that
    // nobody accepts from; a connection it already handed over is still served.
    if (thread_)
        thread_->requestStop();
    startService();
}

void Brisel3AppDelegate::startService()
{
    thread_ = std::make_unique<ServiceThread>(
        ctx1_, [this](const std::function<void()>& task) { runOnMainThread(task); },
        [this](SSL* connection) { ServletThread(connection); });
    const int wanted = port;
    thread_->start();
    bool listening = thread_->waitUntilReady();
    if (window_) {
        window_->setListenerState(listening
                ? QStringLiteral("listening on 127.0.0.1:%1").arg(wanted)
                : QStringLiteral("can't bind port %1; restart the listener to use %2")
                      .arg(wanted)
                      .arg(port.load()));
    }
}

void Brisel3AppDelegate::ServletThread(SSL* connection)
{
    Servlet(connection, agentMethodTable(), [this](const ServedRequest& served) {
        if (window_)
            window_->addServedRequest(served);
    });
}

void Brisel3AppDelegate::runOnMainThread(const std::function<void()>& task)
{
    // A blocking hand-over to the thread we are already on would wait forever.
    if (QThread::currentThread() == thread()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(
        this, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

} // namespace brisel3
