#pragma once

#include "core/servlet.hpp"

#include <QWidget>

class QLabel;
class QListWidget;

namespace brisel3 {

// The agent's small status window: port, variant, language, listener state and the last requests
// (method name and reply code only). Main thread only.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    void refresh(); // port, variant and language as they are now
    void setListenerState(const QString& text);
    void addServedRequest(const ServedRequest& served);

    static constexpr int REQUESTS_SHOWN = 50;

private:
    QLabel* port_;
    QLabel* variant_;
    QLabel* language_;
    QLabel* listener_;
    QListWidget* requests_;
};

} // namespace brisel3
