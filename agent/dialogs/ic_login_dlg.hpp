#pragma once

#include <QDialog>

class QLineEdit;

namespace brisel3 {

// The IC card PIN dialog. OK copies the typed PIN into `password` and answers 0; Cancel answers
// 1. The texts are Traditional Chinese whatever the language. Main thread.
class ICLoginDlg : public QDialog
{
    Q_OBJECT

public:
    explicit ICLoginDlg(QWidget* parent = nullptr);
    ~ICLoginDlg() override;

    int runModal();

private slots:
    void ConfirmButtonClick();
    void CancelButtonClick();

private:
    QLineEdit* pinField_ = nullptr;
};

} // namespace brisel3
