#pragma once
#include <QString>
#include <string>
#include <vector>

#include "common/ResText.h"

namespace qse::ui {

// A string-table text in the chosen language, "???" when missing.
QString ResText(int id);
// A string-table text with its "%1" inserts filled.
QString ResFormat(int id, const std::vector<std::string>& inserts);
// "Product (64b) version: task" from string 104.
QString TaskCaption(const std::string& taskText);
QString TaskCaption(int taskTextId);

// Texts the dialogs of this platform need beyond the string table.
enum class UiText { Yes, No, Serial, Sha1, Sha256, KeyUsage, Qualified, CertificateProblem, Close };
QString LocalText(UiText text);

// Every string-table id behind the dialogs, including the captions and texts
// their callers build for them.
const std::vector<int>& DialogStringIds();

// UTF-8 of a Qt text.
inline std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace qse::ui
