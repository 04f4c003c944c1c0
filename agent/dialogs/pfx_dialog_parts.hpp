#pragma once

#include "core/lang_text.hpp"
#include "dialog_frame.hpp"

#include <QDialog>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What the two PFX dialogs share: the window form, elements placed by their frames (given from the
// lower-left corner), the texts in three languages, the password fields with their length control
// and the file panel of the Browse buttons. Main thread only.
namespace brisel3 {

// The text of the language's column, for a widget.
QString langText(int language, const LangText& text);
// The path label both PFX dialogs show.
extern const LangText PFX_PATH_LABEL;

class PfxDialogBase : public QDialog
{
    Q_OBJECT

public:
    // Stores the language in the agent's `language` and shows every text in it.
    void setLang(int lang);
    // The dialog's result: 0 = confirmed, 1 = cancelled (also when the window is closed).
    int runModal();

protected:
    PfxDialogBase(int width, int height, QWidget* parent);

    QLabel* addLabel(Frame frame, const LangText& text);
    QPlainTextEdit* addPathField(Frame frame);
    QLineEdit* addPasswordField(Frame frame);
    QPushButton* addButton(Frame frame, const LangText& text);
    // The three buttons every PFX dialog has, wired to the action methods below.
    void addButtons(Frame browse);

    void setTitle(const LangText& title) { title_ = title; }

    // Cuts the field to `maxPasswdLen` characters.
    static void limitLength(QLineEdit* field);
    // Opens the file panel for one .pfx or .p12 file, starting in `startPath`'s folder; the chosen
    // path, or nothing when the panel is cancelled.
    std::optional<QString> choosePfxFile(const QString& startPath);
    void finish(int result);

    static std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

    QPushButton* okButton_ = nullptr;

protected slots:
    virtual void PushButtonClick() = 0;
    virtual void ConfirmButtonClick() = 0;
    virtual void textDidChange() = 0;
    void CancelButtonClick();

private:
    int height_;
    int result_ = 1;
    LangText title_ {};
    std::vector<std::pair<QWidget*, LangText>> texts_;
};

} // namespace brisel3
