#include "select_pfx_dlg.hpp"

#include "core/agent_state.hpp"
#include "pfx/pfx_state.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace brisel3 {

namespace {
    const LangText TITLE { "Certificate File Information", "输入证书信息", "輸入憑證檔案資訊" };
} // namespace

SelectPfxDlg::SelectPfxDlg(QWidget* parent)
    : PfxDialogBase(300, 270, parent)
{
    setObjectName(QStringLiteral("SelectPfxDlg"));
    setTitle(TITLE);
    addLabel({ 15, 220, 170, 40 }, PFX_PATH_LABEL);
    pathField_ = addPathField({ 15, 130, 270, 100 });
    pathField_->setPlainText(QString::fromStdString(fullsignerPfxFilpath));
    addLabel({ 15, 80, 170, 40 },
        { "Please enter PFX password :", "请输入证书密码 :", "輸入憑證密碼 :" });
    passwordField_ = addPasswordField({ 15, 50, 270, 40 });
    passwordField_->setObjectName(QStringLiteral("passwordField"));
    addButtons({ 200, 237, 80, 25 });
    setLang(language);
}

void SelectPfxDlg::PushButtonClick()
{
    auto chosen = choosePfxFile(pathField_->toPlainText());
    if (!chosen) {
        // The caller goes on with the path and password it held before the dialog.
        passwordField_->clear();
        finish(0);
        return;
    }
    Path = utf8(*chosen);
    pathField_->setPlainText(*chosen);
}

void SelectPfxDlg::ConfirmButtonClick()
{
    fullsignerPfxFilpath = utf8(pathField_->toPlainText());
    wipe(password);
    password = utf8(passwordField_->text());
    passwordField_->clear();
    finish(0);
}

void SelectPfxDlg::textDidChange()
{
    limitLength(passwordField_);
    okButton_->setEnabled(passwordField_->text().size() >= minPasswdLen);
}

} // namespace brisel3
