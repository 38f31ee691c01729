/*
 * Shows a small progress window while the calling code goes on working. No event loop of its own
 * runs, so showNow() and setProgress() each process pending events to get the window drawn.
 */
#include "ui/WaitDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/Artwork.h"
#include "ui/DialogFrame.h"

namespace qse::ui {

CWaitDlg::CWaitDlg(const QString& text, QWidget* parent)
    : QDialog(parent), text_(new QLabel(text, this)), progress_(new QProgressBar(this)) {
    // The caption is fixed, as the window has always read.
    setWindowTitle(QString::fromUtf8("Čekejte prosím"));
    setWindowIcon(QIcon(WindowIconPixmap(32)));
    // Replaces the default flags; a title without a close button remains.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    setModal(false);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setMinimumWidth(DialogUnits(*this, 134, 14).width());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(progress_);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CWaitDlg::showNow() {
    show();
    raise();
    Repaint();
}

void CWaitDlg::setProgress(int percent) {
    // Out-of-range values are limited: 130 shows as 100, -5 as 0.
    progress_->setValue(std::clamp(percent, 0, 100));
    Repaint();
}

void CWaitDlg::Repaint() {
    // Clicks and keys stay queued, so they cannot start another action in mid-task.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace qse::ui
