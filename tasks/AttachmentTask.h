#pragma once
#include <cstdint>
#include <string>

#include "tasks/Task.h"

namespace qse {

// The attachment task: a file the user picks in the open-file dialog, or,
// when the task asks for it, a document scanned by the scan accessory.
class AttachmentTask : public Task {
public:
    void read(TaskRun& run) override;
    TaskStatus execute(TaskRun& run) override;
    void writeResult(ResultForm& form) const override;

    // The task's "dpi" (0 when not given).
    std::int32_t scanDpi = 0;
    // The content as Base64 when a scan delivered it (contentReady, first
    // set by a non-empty "attachbehav", which asks for a scan); otherwise the
    // file at path is read while the result is written.
    bool contentReady = false;
    std::string content;
    std::string path, name;

private:
    TaskStatus runScan(const TaskRun& run);
};

}  // namespace qse
