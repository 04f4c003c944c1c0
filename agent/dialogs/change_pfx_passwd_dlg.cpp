#include "change_pfx_passwd_dlg.hpp"

#include "core/agent_state.hpp"
#include "pfx/pfx_state.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace brisel3 {

namespace {

    const LangText TITLE { "Change PFX File Password", "变更证书密码", "變更憑證檔案密碼" };

    QLineEdit* presetSecret(QLineEdit* field, const std::string& value, const char* name)
    {
        field->setObjectName(QString::fromLatin1(name));
        field->setText(QString::fromStdString(value));
        return field;
    }

} // namespace

ChangePfxPasswdDlg::ChangePfxPasswdDlg(QWidget* parent)
    : PfxDialogBase(300, 400, parent)
{
    setObjectName(QStringLiteral("ChangePfxPasswdDlg"));
    setTitle(TITLE);
    addLabel({ 15, 345, 170, 40 }, PFX_PATH_LABEL);
    pathField_ = addPathField({ 15, 260, 270, 100 });
    pathField_->setPlainText(QString::fromStdString(fullloadPfxFilpath));
    addLabel({ 15, 215, 180, 40 },
        { "Please enter PFX password :", "请输入原证书密码 :", "輸入原憑證密碼 :" });
    oldField_
        = presetSecret(addPasswordField({ 15, 190, 270, 40 }), passwordori, "oldPasswordField");
    addLabel(
        { 15, 145, 180, 40 }, { "Enter new password :", "请输入新证书密码 :", "輸入新憑證密碼 :" });
    newField_
        = presetSecret(addPasswordField({ 15, 120, 270, 40 }), passwordnew, "newPasswordField");
    addLabel({ 15, 75, 180, 40 },
        { "Confirm new password :", "请确认新证书密码 :", "確認新憑證密碼 :" });
    confirmField_ = presetSecret(
        addPasswordField({ 15, 50, 270, 40 }), passwordnewre, "confirmPasswordField");
    addButtons({ 200, 362, 80, 25 });
    setLang(language);
}

void ChangePfxPasswdDlg::PushButtonClick()
{
    if (auto chosen = choosePfxFile(pathField_->toPlainText()))
        Path = utf8(*chosen);
    // The path chosen last with either dialog's Browse; the field keeps its text before any.
    if (!Path.empty())
        pathField_->setPlainText(QString::fromStdString(Path));
}

void ChangePfxPasswdDlg::ConfirmButtonClick()
{
    fullloadPfxFilpath = utf8(pathField_->toPlainText());
    wipePfxPasswords();
    passwordori = utf8(oldField_->text());
    passwordnew = utf8(newField_->text());
    passwordnewre = utf8(confirmField_->text());
    for (QLineEdit* field : { oldField_, newField_, confirmField_ })
        field->clear();
    finish(0);
}

void ChangePfxPasswdDlg::textDidChange()
{
    // Strictly more than the minimum, unlike the selection dialog's "at least": a password of
    // exactly the minimum length does not enable OK here. The pages rely on this; it is not a
    // slip to be evened out.
    bool longEnough = true;
    for (QLineEdit* field : { oldField_, newField_, confirmField_ }) {
        limitLength(field);
        longEnough = longEnough && field->text().size() > minPasswdLen;
    }
    okButton_->setEnabled(longEnough);
}

} // namespace brisel3
