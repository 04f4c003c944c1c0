#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>
#include <string>

class QComboBox;
class QPushButton;

namespace brisel3 {

// The card reader choice: a list whose first entry is a prompt, and one button that confirms
// the entry the user picked. Closing the window without the button is a cancel. Main thread.
class ReaderPicker : public QDialog
{
    Q_OBJECT

public:
    explicit ReaderPicker(QWidget* parent = nullptr);

    void setLang(int language);
    // Builds the entries from the library's reader list (names each followed by "\n").
    void parseItems(const std::string& readerList);
    // Always 0; the choice is in chosenReader().
    int runModal();
    // The confirmed entry, or nothing when the window was closed without the button.
    const std::optional<std::string>& chosenReader() const { return chosen_; }

private slots:
    void PushButtonClick();

private:
    int Language2 = 950;
    QStringList items_;
    int index_ = 0;
    std::optional<std::string> chosen_;
    QComboBox* comboBox_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace brisel3
