#pragma once

#include <QDialog>

class QLineEdit;

namespace brisel3 {

// The IC card PIN dialog. OK copies the typed PIN into `password` and answers 0; Cancel answers
// 1, as do Escape and closing the window. The texts are Traditional Chinese whatever the language.
// Main thread.
class ICLoginDlg : public QDialog
{
    Q_OBJECT

public:
    explicit ICLoginDlg(QWidget* parent = nullptr);
    ~ICLoginDlg() override;

    int runModal();
    // Escape and closing the window are the user's cancel, never a confirmation.
    void reject() override;

private slots:
    void ConfirmButtonClick();
    void CancelButtonClick();

private:
    QLineEdit* pinField_ = nullptr;
};

} // namespace brisel3
