#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;

namespace qse::ui {

// The small always-on-top window shown while a transfer runs. Modeless: the
// waiting thread (the GUI thread) drives it and lets it repaint.
class CWaitDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWaitDlg(const QString& text, QWidget* parent = nullptr);

    void showNow();
    void setProgress(int percent);

    QProgressBar* progressBar() const { return progress_; }

private:
    // Paints without letting the user act on other windows meanwhile.
    static void Repaint();

    QLabel* text_;
    QProgressBar* progress_;
};

}  // namespace qse::ui
