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

class SendTask : public PendingTask {
public:
    void writeResult(ResultForm& form) const override;

    // The answer's status code, its raw headers and its body as Base64.
    std::string statusCode, headers, body;
};

class PdfFileTask : public PendingTask {
public:
    void writeResult(ResultForm& form) const override;

    std::string areaCoords;
};

}  // namespace qse
