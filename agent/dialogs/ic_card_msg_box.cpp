/*
 * A modal box that counts down while a CardWatcher follows the card, redrawing the watcher's
 * remaining seconds once a second. runModal creates the watcher, shows the dialog and returns
 * whichever code ended it: the watcher's result, CARD_BOX_CANCELLED from Cancel or Escape, or the
 * preset CARD_BOX_TIMED_OUT. setup_ supplies the message format and the starting seconds.
 */
#include "ic_card_msg_box.hpp"

#include "card/card_presence.hpp"
#include "card/card_watcher.hpp"
#include "dialog_frame.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace brisel3 {

namespace {

    constexpr int WIDTH = 500;
    constexpr int HEIGHT = 100;

} // namespace

ICCardMsgBox::ICCardMsgBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setFixedSize(WIDTH, HEIGHT);
    setWindowTitle(QStringLiteral("嵐松銀行「網路銀行交易重新插拔卡」安全提示(Secuity Warning)"));

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("message"));
    label_->setGeometry(frameFromBottomLeft(HEIGHT, { 0, 0, 500, 100 }));
    label_->setWordWrap(true);
    label_->setMargin(12);
    label_->setStyleSheet(QStringLiteral("color: red; background: transparent;"));

    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // {420, 75, 80, 25} in a window 100 high puts the button's top at 100 - 75 - 25 = 0, in the
    // top-right corner over the label.
    cancel->setGeometry(frameFromBottomLeft(HEIGHT, { 420, 75, 80, 25 }));
    QFont font = cancel->font();
    font.setPointSize(16);
    cancel->setFont(font);
    connect(cancel, &QPushButton::clicked, this, &ICCardMsgBox::CancelButtonClick);

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &ICCardMsgBox::redraw);
}

ICCardMsgBox::~ICCardMsgBox() = default;

QString ICCardMsgBox::messageText() const
{
    return label_->text();
}

int ICCardMsgBox::runModal()
{
    retCode = CARD_BOX_TIMED_OUT;
    // The watcher's end reaches this box through its event queue; the watcher is joined before
    // the box goes away, so it never touches a later dialog.
    watcher_ = std::make_unique<CardWatcher>(setup_, cardStateSource(), [this] {
        QMetaObject::invokeMethod(this, &ICCardMsgBox::watcherFinished, Qt::QueuedConnection);
    });
    // The text is drawn once before exec so that it is there from the first frame, not a second
    // later.
    redraw();
    watcher_->start();
    timer_->start();
    const int result = exec();
    timer_->stop();
    // A finish posted after this point finds watcher_ empty and is ignored.
    watcher_.reset();
    hide();
    return result;
}

void ICCardMsgBox::redraw()
{
    // Before a watcher exists, the full setup_.seconds is shown.
    const int seconds = watcher_ ? watcher_->remaining() : setup_.seconds;
    label_->setText(QString::fromStdString(cardMessageText(setup_.format, seconds)));
}

void ICCardMsgBox::watcherFinished()
{
    // A queued call that arrives after Cancel, or after runModal returned, is dropped.
    if (!watcher_ || !isVisible())
        return;
    retCode = watcher_->result();
    redraw();
    done(retCode);
}

void ICCardMsgBox::CancelButtonClick()
{
    if (watcher_)
        watcher_->cancel();
    retCode = CARD_BOX_CANCELLED;
    done(retCode);
}

void ICCardMsgBox::reject()
{
    // QDialog calls reject on Escape, so the box ends with the cancel code and stops the watcher
    // rather than returning Rejected.
    CancelButtonClick();
}

} // namespace brisel3
