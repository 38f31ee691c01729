#pragma once
#include <string>
#include <vector>

#include "keys/KeyGen.h"
#include "tasks/Task.h"

namespace qse {

// The createcertrequest task (tasks/CreateCertRequestTask.cpp).
class CreateCertRequestTask : public Task {
public:
    void read(TaskRun& run) override;
    TaskStatus execute(TaskRun& run) override;
    void writeResult(ResultForm& form) const override;

    // The request as Base64 (the output).
    std::string requestText;

private:
    int keyLength_ = 0;
    std::vector<SubjectAttribute> subject_;
};

// The makepfx task (tasks/MakePfxTask.cpp).
class MakePfxTask : public Task {
public:
    void read(TaskRun& run) override;
    TaskStatus execute(TaskRun& run) override;
    void writeResult(ResultForm& form) const override;
};

}  // namespace qse
