#pragma once
#include <QDialog>
#include <string>

namespace qse::ui {

// The product's About window: picture, bold name and version, description.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const std::string& caption, const std::string& heading, const std::string& text,
              QWidget* parent = nullptr);
};

}  // namespace qse::ui
