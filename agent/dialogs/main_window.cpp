#include "main_window.hpp"

#include "core/agent_state.hpp"

#include <QDateTime>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace brisel3 {

namespace {

    constexpr LangText LANGUAGE_NAME { "English (437)", "简体中文 (936)", "繁體中文 (950)" };

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
    , port_(new QLabel(this))
    , variant_(new QLabel(this))
    , language_(new QLabel(this))
    , listener_(new QLabel(this))
    , requests_(new QListWidget(this))
{
    setWindowTitle(QStringLiteral("Brisel3"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Port:"), port_);
    form->addRow(QStringLiteral("Variant:"), variant_);
    form->addRow(QStringLiteral("Language:"), language_);
    form->addRow(QStringLiteral("Listener:"), listener_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Last requests:"), this));
    layout->addWidget(requests_);
    resize(420, 360);
    refresh();
}

void MainWindow::refresh()
{
    port_->setText(QString::number(port.load()));
    variant_->setText(QString::number(dllnumber));
    language_->setText(QString::fromUtf8(LANGUAGE_NAME.pick(language)));
}

void MainWindow::setListenerState(const QString& text)
{
    listener_->setText(text);
    refresh();
}

void MainWindow::addServedRequest(const ServedRequest& served)
{
    // The method name only: parameters carry PINs and passwords.
    QString name = served.method.empty() ? QStringLiteral("(unknown method)")
                                         : QString::fromStdString(served.method);
    QString outcome = served.refused
        ? QStringLiteral("refused (%1)").arg(QString::fromStdString(served.refusedWith))
        : QStringLiteral("→ %1").arg(served.replyCode);
    QString line
        = QStringLiteral("%1  %2  %3")
              .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), name, outcome);
    requests_->insertItem(0, line);
    while (requests_->count() > REQUESTS_SHOWN)
        delete requests_->takeItem(requests_->count() - 1);
    refresh();
}

} // namespace brisel3
