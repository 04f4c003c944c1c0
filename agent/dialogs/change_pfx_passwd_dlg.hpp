#pragma once

#include "pfx_dialog_parts.hpp"

namespace brisel3 {

// The password-change dialog: shows `fullloadPfxFilpath` and the three passwords the caller
// preset; OK writes the path and the three fields back (`fullloadPfxFilpath`, `passwordori`,
// `passwordnew`, `passwordnewre`). The caller compares the new password with its confirmation.
class ChangePfxPasswdDlg : public PfxDialogBase
{
    Q_OBJECT

public:
    explicit ChangePfxPasswdDlg(QWidget* parent = nullptr);

protected slots:
    void PushButtonClick() override;
    void ConfirmButtonClick() override;
    void textDidChange() override;

private:
    QPlainTextEdit* pathField_;
    QLineEdit* oldField_;
    QLineEdit* newField_;
    QLineEdit* confirmField_;
};

} // namespace brisel3
