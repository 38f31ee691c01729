#pragma once
#include <QMessageBox>
#include <memory>

#include "common/Dialogs.h"

namespace qse::ui {

// A message box with its icon and OK or Yes/No, texts of the chosen language.
std::unique_ptr<QMessageBox> MakeMessageBox(BoxIcon icon, BoxButtons buttons, const std::string& title,
                                            const std::string& text, QWidget* parent = nullptr);
// The question whether to go on past a server certificate problem; No is the default.
std::unique_ptr<QMessageBox> MakeCertificateProblemBox(const std::string& host, const std::string& problem,
                                                       QWidget* parent = nullptr);
// The answer a closed box gives: Yes only when the Yes button was clicked.
BoxAnswer AnswerOf(const QMessageBox& box, BoxButtons buttons);

}  // namespace qse::ui
