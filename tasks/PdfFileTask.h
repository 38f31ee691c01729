#pragma once
#include <cstdint>
#include <string>

#include "tasks/Task.h"

namespace qse {

// The pdffile task (tasks/PdfFileTask.cpp): the form's PDF document goes to
// the sibling long-term signer, and the area of the visual signature that
// the user chose there comes back.
class PdfFileTask : public Task {
public:
    void read(TaskRun& run) override;
    TaskStatus execute(TaskRun& run) override;
    void writeResult(ResultForm& form) const override;

    // The text of the task's "pdffile" element.
    std::string pdfData;
    // The signer's status number and the coordinates of the area (the output).
    std::int32_t areaCode = 0;
    std::string areaCoords;
};

}  // namespace qse
