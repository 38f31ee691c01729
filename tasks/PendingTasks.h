#pragma once
#include <string>

#include "tasks/Task.h"

namespace qse {

// The kinds this build does not carry out yet: each fails with string 190.
// Their result documents are written here already, so that each kind
// becomes a file of its own when it is built.
class PendingTask : public Task {
public:
    TaskStatus execute(TaskRun& run) override;
};

class AttachmentTask : public PendingTask {
public:
    void writeResult(ResultForm& form) const override;

    // The content as Base64 when a scan delivered it (contentReady);
    // otherwise the file at path is read while the result is written.
    bool contentReady = false;
    std::string content;
    std::string path, name;
};

}  // namespace qse
