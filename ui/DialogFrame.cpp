#include "ui/DialogFrame.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QTimer>

#include "ui/DisplayProbe.h"

namespace qse::ui {

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "quiravel-signing-extension";
    static char* argv[] = {name, nullptr};
    // Deliberately never destroyed: at process exit Qt's own statics may
    // already be gone, and the application lives as long as the process.
    static QApplication* application = new QApplication(argc, argv);
    // Qt holds its own connection to the display now.
    ReleaseDisplayProbe();
    QApplication::setQuitOnLastWindowClosed(false);
    (void)application;
}

QWidget* ActiveParent() {
    return QApplication::activeModalWidget();
}

QSize DialogUnits(const QWidget& widget, int width, int height) {
    QFontMetrics metrics(widget.font());
    static const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    double baseX = metrics.horizontalAdvance(sample) / 52.0;
    double baseY = metrics.height();
    return QSize(static_cast<int>(width * baseX / 4 + 0.5), static_cast<int>(height * baseY / 8 + 0.5));
}

int CaptionWidth(const QWidget& window) {
    // Title bars show the caption in bold beside the window icon and the
    // frame's buttons.
    constexpr int kTitleBarButtons = 96;
    QFont bold = window.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + kTitleBarButtons;
}

void BringToFront(QWidget& window) {
    window.raise();
    window.activateWindow();
    if (QWidget* focus = window.focusWidget())
        focus->setFocus(Qt::ActiveWindowFocusReason);
    else
        window.setFocus(Qt::ActiveWindowFocusReason);
}

int RunModal(QDialog& dialog) {
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Once the event loop has mapped the window it may be raised.
    QTimer::singleShot(0, &dialog, [&dialog] { BringToFront(dialog); });
    return dialog.exec();
}

}  // namespace qse::ui
