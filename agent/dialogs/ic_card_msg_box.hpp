#pragma once

#include "card/card_dialogs.hpp"

#include <QDialog>
#include <memory>

class QLabel;
class QTimer;

namespace brisel3 {

class CardWatcher;

// The timed card prompt: shows the message with the remaining seconds, ends by itself when the
// awaited card state is seen (0) or the time runs out (1), or with Cancel (2). A watcher thread
// reads the card state once a second; a main-thread timer redraws the seconds.
class ICCardMsgBox : public QDialog
{
    Q_OBJECT

public:
    explicit ICCardMsgBox(QWidget* parent = nullptr);
    ~ICCardMsgBox() override;

    void setMsg(const std::string& format) { setup_.format = format; }
    void setTime(int seconds) { setup_.seconds = seconds; }
    void setType(int type) { setup_.type = type; }
    void setInfinite() { setup_.infinite = true; }

    // Main thread.
    int runModal();
    // The text on show (the tests read it).
    QString messageText() const;

public slots:
    // Escape and the window's close count as Cancel.
    void reject() override;

private slots:
    void CancelButtonClick();
    void redraw();

private:
    // Called through the event loop once the watcher has finished.
    void watcherFinished();

    CardMessageBoxSetup setup_;
    int retCode = CARD_BOX_TIMED_OUT;
    std::unique_ptr<CardWatcher> watcher_;
    QLabel* label_ = nullptr;
    QTimer* timer_ = nullptr;
};

} // namespace brisel3
