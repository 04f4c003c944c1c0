#pragma once

#include "core/listener.hpp"
#include "core/servlet.hpp"
#include "core/startup.hpp"
#include "main_window.hpp"

#include <QObject>
#include <QPointer>
#include <memory>

class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace brisel3 {

// The application delegate: start-up, the tray icon and its menu, and the hand-over of each
// accepted connection to the main thread. Lives on the main thread.
class Brisel3AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit Brisel3AppDelegate(CommandLine commandLine, QObject* parent = nullptr);
    ~Brisel3AppDelegate() override;

    // Start-up once the application's event loop exists (main thread).
    void applicationDidFinishLaunching();
    void applicationWillTerminate() { }

    MainWindow* window() const { return window_; }
    void setWindow(MainWindow* window) { window_ = window; }

public slots:
    // Brings the window to the front.
    void showWindow();
    // Ends the application.
    void quit();
    // Ends the current accept loop, closes its socket and starts a new listener on `port`.
    void Reboot();

private:
    // Serves one connection (main thread; the service thread waits meanwhile).
    void ServletThread(SSL* connection);
    // Runs `task` on the main thread and waits; runs it in place when already there.
    void runOnMainThread(const std::function<void()>& task);
    void startService();
    void setUpTray();
    void watchSignals();

    CommandLine commandLine_;
    SSL_CTX* ctx1_ = nullptr;
    std::unique_ptr<ServiceThread> thread_;
    QPointer<MainWindow> window_;
    QSystemTrayIcon* statusItem_ = nullptr;
    QMenu* menu_ = nullptr;
    QSocketNotifier* signalNotifier_ = nullptr;
};

} // namespace brisel3
