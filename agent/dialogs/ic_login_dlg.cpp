#include "ic_login_dlg.hpp"

#include "core/agent_state.hpp"
#include "dialog_frame.hpp"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace brisel3 {

namespace {

    constexpr int WIDTH = 300;
    constexpr int HEIGHT = 150;
    // Desktop points, one per device-independent pixel, as the frames are: Qt's points are
    // larger at 96 dpi and cut the label's text.
    constexpr int FONT_SIZE = 17;

} // namespace

ICLoginDlg::ICLoginDlg(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) // no close/min/zoom buttons
{
    setWindowTitle(QStringLiteral("輸入密碼"));
    setFixedSize(WIDTH, HEIGHT);
    QFont font = this->font();
    font.setPixelSize(FONT_SIZE);

    auto* label = new QLabel(QStringLiteral("輸入 IC 卡密碼 :"), this);
    label->setGeometry(frameFromBottomLeft(HEIGHT, { 10, 80, 140, 30 }));
    label->setFont(font);

    pinField_ = new QLineEdit(this);
    pinField_->setObjectName(QStringLiteral("pin"));
    pinField_->setEchoMode(QLineEdit::Password);
    pinField_->setGeometry(frameFromBottomLeft(HEIGHT, { 150, 80, 140, 30 }));
    pinField_->setFont(font);

    auto* ok = new QPushButton(QStringLiteral("確定"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setGeometry(frameFromBottomLeft(HEIGHT, { 30, 10, 100, 35 }));
    ok->setFont(font);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ICLoginDlg::ConfirmButtonClick);

    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setGeometry(frameFromBottomLeft(HEIGHT, { 170, 10, 100, 35 }));
    cancel->setFont(font);
    connect(cancel, &QPushButton::clicked, this, &ICLoginDlg::CancelButtonClick);
}

ICLoginDlg::~ICLoginDlg()
{
    // Overwrite the field's text before the field goes: a best effort only, since Qt may keep
    // other copies (its undo history, freed string buffers) that the agent cannot reach.
    pinField_->setText(QString(pinField_->text().size(), QChar(u'\0')));
    pinField_->clear();
}

int ICLoginDlg::runModal()
{
    return exec();
}

void ICLoginDlg::ConfirmButtonClick()
{
    wipe(password);
    password = pinField_->text().toStdString();
    done(0);
}

void ICLoginDlg::CancelButtonClick()
{
    done(1);
}

void ICLoginDlg::reject()
{
    // QDialog's own reject answers 0, which here means OK.
    done(1);
}

} // namespace brisel3
