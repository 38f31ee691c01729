#pragma once
#include <QDialog>
#include <cstddef>
#include <optional>

#include "common/Dialogs.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace qse::ui {

// Asks before a scan: names who asks for it and lets the user choose the
// scanner, or cancel so that no scanner moves. Scan is the default button,
// Cancel (and Escape) rejects.
class CScanDlg : public QDialog {
    Q_OBJECT
public:
    explicit CScanDlg(const ScanDialogRequest& request, QWidget* parent = nullptr);

    // The device chosen when the dialog was accepted; nothing otherwise.
    std::optional<std::size_t> chosenDevice() const;

    // For the tests and the renderer.
    QLabel* textLabel() const { return text_; }
    QComboBox* deviceList() const { return devices_; }
    QPushButton* scanButton() const { return scan_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLabel* text_;
    QComboBox* devices_;
    QPushButton* scan_;
    QPushButton* cancel_;
};

}  // namespace qse::ui
