#pragma once
#include <string>
#include <vector>

#include "tasks/Task.h"

namespace qse {

// The host names that get the placeholder credentials on the first send:
// [Platform] DataBoxHosts (separated by ";"), else the services' own hosts.
std::vector<std::string> DataBoxHosts();

// The send task: the form's data, Base64 in the element's text, sent to the
// task's URL with the server logins of the program; the server's answer is
// the task's output.
class SendTask : public Task {
public:
    TaskStatus execute(TaskRun& run) override;
    void writeResult(ResultForm& form) const override;

    // The answer's status code, its raw headers and its body as Base64.
    std::string statusCode, headers, body;
};

}  // namespace qse
