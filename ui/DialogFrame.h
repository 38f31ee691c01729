#pragma once
#include <QSize>

class QDialog;
class QWidget;

namespace qse::ui {

// Creates the process's QApplication when there is none yet.
void EnsureApplication();

// The modal dialog in front, as the owner of a nested dialog (null when none).
QWidget* ActiveParent();

// A size given in dialog units, in pixels of the widget's font: a quarter of
// the average character width across, an eighth of the line height down.
QSize DialogUnits(const QWidget& widget, int width, int height);

// The width a window needs for its title bar to show the whole caption.
int CaptionWidth(const QWidget& window);

// Runs a dialog modally in front of every other window (the browser
// included): on top, raised, activated and with focus.
int RunModal(QDialog& dialog);
// The same steps for a window that is already shown.
void BringToFront(QWidget& window);

}  // namespace qse::ui
