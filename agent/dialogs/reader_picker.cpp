#include "reader_picker.hpp"

#include "card/card_dialogs.hpp"
#include "dialog_frame.hpp"

#include <QComboBox>
#include <QPushButton>

namespace brisel3 {

namespace {

    constexpr int WIDTH = 300;
    constexpr int HEIGHT = 100;

} // namespace

ReaderPicker::ReaderPicker(QWidget* parent)
    : QDialog(parent)
{
    setFixedSize(WIDTH, HEIGHT);
    comboBox_ = new QComboBox(this);
    comboBox_->setObjectName(QStringLiteral("readers"));
    comboBox_->setGeometry(frameFromBottomLeft(HEIGHT, { 50, 50, 200, 30 }));
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("ok"));
    button_->setGeometry(frameFromBottomLeft(HEIGHT, { 200, 10, 40, 20 }));
    button_->setEnabled(false);
    connect(button_, &QPushButton::clicked, this, &ReaderPicker::PushButtonClick);
    // The button comes alive once the user has picked an entry; that entry is the one confirmed.
    connect(comboBox_, &QComboBox::activated, this, [this](int index) {
        index_ = index;
        button_->setEnabled(true);
    });
    setLang(Language2);
}

void ReaderPicker::setLang(int language)
{
    Language2 = language;
    setWindowTitle(QString::fromStdString(readerPickerTitle(language)));
    button_->setText(QString::fromStdString(readerPickerButton(language)));
}

void ReaderPicker::parseItems(const std::string& readerList)
{
    items_.clear();
    for (const auto& item : readerPickerItems(Language2, readerList))
        items_.append(QString::fromStdString(item));
    comboBox_->clear();
    comboBox_->addItems(items_);
    comboBox_->setCurrentIndex(0);
    index_ = 0;
}

int ReaderPicker::runModal()
{
    chosen_.reset();
    exec();
    return 0;
}

void ReaderPicker::PushButtonClick()
{
    if (index_ >= 0 && index_ < items_.size())
        chosen_ = items_.at(index_).toStdString();
    accept();
}

} // namespace brisel3
