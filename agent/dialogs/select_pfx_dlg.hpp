#pragma once

#include "pfx_dialog_parts.hpp"

namespace brisel3 {

// The PFX selection dialog: shows `fullsignerPfxFilpath`, lets the user pick another file with
// Browse and type the password; OK writes both back (`fullsignerPfxFilpath`, `password`).
// Cancelling the file panel ends the whole dialog with 0 and writes nothing back.
class SelectPfxDlg : public PfxDialogBase
{
    Q_OBJECT

public:
    explicit SelectPfxDlg(QWidget* parent = nullptr);

protected slots:
    void PushButtonClick() override;
    void ConfirmButtonClick() override;
    void textDidChange() override;

private:
    QPlainTextEdit* pathField_;
    QLineEdit* passwordField_;
};

} // namespace brisel3
