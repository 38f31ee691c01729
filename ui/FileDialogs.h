#pragma once
#include <QFileDialog>
#include <memory>

#include "common/Dialogs.h"

namespace qse::ui {

// A file dialog for one existing file to open or one file to save (asking
// before it replaces one): the desktop's chooser when there is one, else Qt's.
std::unique_ptr<QFileDialog> MakeFileDialog(const FileDialogRequest& request, bool save, QWidget* parent = nullptr);
// The type list in Qt's form: "Label (*.a *.b)".
QStringList NameFilters(const FileDialogRequest& request);

}  // namespace qse::ui
