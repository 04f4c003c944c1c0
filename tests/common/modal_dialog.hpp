// Driving Qt's modal dialogs from a test as a user would: the dialog runs its own event loop, so
// the test queues what the user does before it opens the dialog.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace brisel3_test {

// How long a test waits for the dialog it expects before it gives up.
inline constexpr std::chrono::milliseconds MODAL_GIVE_UP { 5000 };

// Runs `action` on the first active modal window that `match` accepts (polled every 10 ms) and sets
// `seen`. After `giveUp` it stops waiting and rejects whatever dialog is open, so a test whose
// window never comes, or a dialog that ignores the user, ends and reports (`seen` stays false).
inline void whenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action,
    bool* seen = nullptr, std::chrono::milliseconds giveUp = MODAL_GIVE_UP)
{
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && match(modal)) {
            timer->stop();
            timer->deleteLater();
            if (seen)
                *seen = true;
            action(modal);
        } else if (started->elapsed() > giveUp.count()) {
            timer->stop();
            timer->deleteLater();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    timer->start(10);
}

// The same for whichever modal window comes first.
inline void whenModal(std::function<void(QWidget*)> action)
{
    whenModal([](QWidget*) { return true; }, std::move(action));
}

} // namespace brisel3_test
