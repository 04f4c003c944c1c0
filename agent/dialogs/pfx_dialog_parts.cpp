#include "pfx_dialog_parts.hpp"

#include "core/agent_state.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace brisel3 {

namespace {

    constexpr int LABEL_FONT = 16;
    constexpr int FIELD_FONT = 14;
    constexpr int MARGIN = 15;
    constexpr const char* FRAME_WIDTH = "frameWidth";

    // The sizes are the desktop points the frames were drawn for (one point per device-independent
    // pixel); Qt's points are larger at 96 dpi and would overflow the frames.
    QFont systemFont(int points)
    {
        QFont font = QApplication::font();
        font.setPixelSize(points);
        return font;
    }

    const LangText BROWSE { "Browse", "浏览", "瀏覽" };
    const LangText OK { "OK", "确认", "確定" };
    const LangText CANCEL { "Cancel", "取消", "取消" };

} // namespace

const LangText PFX_PATH_LABEL { "PFX file path :", "证书文件夹路径 :", "憑證檔案儲存路徑 :" };

QString langText(int language, const LangText& text)
{
    return QString::fromUtf8(text.pick(language));
}

PfxDialogBase::PfxDialogBase(int width, int height, QWidget* parent)
    : QDialog(parent)
    , height_(height)
{
    // Titled, without the close, minimise and zoom buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(width, height);
    setModal(true);
}

int PfxDialogBase::runModal()
{
    result_ = 1;
    show();
    raise();
    activateWindow();
    exec();
    hide();
    return result_;
}

void PfxDialogBase::finish(int result)
{
    result_ = result;
    done(result);
}

void PfxDialogBase::CancelButtonClick()
{
    finish(1);
}

QLabel* PfxDialogBase::addLabel(Frame frame, const LangText& text)
{
    auto* label = new QLabel(this);
    label->setGeometry(frameFromBottomLeft(height_, frame));
    label->setFont(systemFont(LABEL_FONT));
    label->setFrameShape(QFrame::NoFrame);
    // Text from the top of the frame: the lower part of a label's frame lies under the field below
    // it.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setProperty(FRAME_WIDTH, frame.width);
    texts_.emplace_back(label, text);
    return label;
}

QPlainTextEdit* PfxDialogBase::addPathField(Frame frame)
{
    auto* field = new QPlainTextEdit(this);
    field->setGeometry(frameFromBottomLeft(height_, frame));
    field->setFont(systemFont(FIELD_FONT));
    field->setReadOnly(true);
    field->setObjectName(QStringLiteral("pathField"));
    // Paths rarely have spaces: wrap them anywhere so the whole path shows.
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return field;
}

QLineEdit* PfxDialogBase::addPasswordField(Frame frame)
{
    auto* field = new QLineEdit(this);
    field->setGeometry(frameFromBottomLeft(height_, frame));
    field->setFont(systemFont(FIELD_FONT));
    field->setEchoMode(QLineEdit::Password);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    // Only the user's edits count: values the caller filled in do not enable OK by themselves.
    connect(field, &QLineEdit::textEdited, this, [this] { textDidChange(); });
    return field;
}

QPushButton* PfxDialogBase::addButton(Frame frame, const LangText& text)
{
    auto* button = new QPushButton(this);
    button->setGeometry(frameFromBottomLeft(height_, frame));
    button->setFont(systemFont(LABEL_FONT));
    button->setAutoDefault(false);
    texts_.emplace_back(button, text);
    return button;
}

void PfxDialogBase::addButtons(Frame browse)
{
    auto* browseButton = addButton(browse, BROWSE);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    okButton_ = addButton({ 30, 10, 80, 25 }, OK);
    okButton_->setObjectName(QStringLiteral("okButton"));
    okButton_->setEnabled(false);
    auto* cancelButton = addButton({ 190, 10, 80, 25 }, CANCEL);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(browseButton, &QPushButton::clicked, this, [this] { PushButtonClick(); });
    connect(okButton_, &QPushButton::clicked, this, [this] { ConfirmButtonClick(); });
    connect(cancelButton, &QPushButton::clicked, this, &PfxDialogBase::CancelButtonClick);
}

void PfxDialogBase::setLang(int lang)
{
    language = lang;
    setWindowTitle(langText(lang, title_));
    for (auto& [widget, text] : texts_) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(langText(lang, text));
            // A text wider than its frame runs on towards the window's right margin on one line
            // rather than being cut or wrapped under the next field.
            const int frameWidth = label->property(FRAME_WIDTH).toInt();
            const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
            label->resize(std::max(frameWidth, std::min(needed, width() - label->x() - MARGIN)),
                label->height());
        } else if (auto* button = qobject_cast<QPushButton*>(widget))
            button->setText(langText(lang, text));
    }
}

void PfxDialogBase::limitLength(QLineEdit* field)
{
    if (maxPasswdLen >= 0 && field->text().size() > maxPasswdLen)
        field->setText(field->text().left(maxPasswdLen));
}

std::optional<QString> PfxDialogBase::choosePfxFile(const QString& startPath)
{
    QFileDialog panel(this);
    panel.setObjectName(QStringLiteral("pfxFilePanel"));
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setNameFilter(QStringLiteral("PFX (*.pfx *.p12)"));
    // Qt's own panel: the same on every desktop, and reachable from tests.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    QFileInfo start(startPath);
    if (start.dir().exists())
        panel.setDirectory(start.dir());
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}

} // namespace brisel3
