#pragma once

#include <QDialog>

class QLineEdit;

namespace brisel3 {

// The IC card PIN dialog. OK copies the typed PIN into `password` and answers 0; Cancel, Escape
// and closing the window answer 1 and leave `password` alone. The texts are Traditional Chinese
// whatever the language. Main thread.
class ICLoginDlg : public QDialog
{
    Q_OBJECT

public:
    explicit ICLoginDlg(QWidget* parent = nullptr);
    ~ICLoginDlg() override;

    // 0 = OK pressed; 1 = Cancel pressed, Escape, or the window closed.
    int runModal();

public slots:
    // Escape and closing the window land here: they cancel, like the Cancel button.
    void reject() override;

private slots:
    void ConfirmButtonClick();
    void CancelButtonClick();

private:
    QLineEdit* pinField_ = nullptr;
};

} // namespace brisel3
