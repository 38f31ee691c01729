#pragma once
#include <string>

#include "tasks/Task.h"

namespace qse {

// What a request document (or the native-messaging frame around it) asked
// for: where the task comes from, in which language and with which debug
// switch, and whom to answer.
struct TaskRequest {
    // The kind the task document's type attribute names (Unknown without one).
    TaskKind kind = TaskKind::Unknown;
    // Where the task is downloaded from; empty: none named.
    std::string taskUrl;
    // The server's id of the task, given back with every reply.
    std::string taskId;
    // The browser tab that the replies go to (native messaging only).
    std::string tabId;
    // The origin and the application base of the task's server, from the
    // access parameter ("scheme://host:port"; empty: not known).
    std::string serverOrigin;
    std::string appBaseUrl;
    std::string lang;
    std::string debug;
    // The product version the server requires (empty: any).
    std::string version;
    // The browser fetches the package itself.
    bool useXhr = false;
    std::string form;
    std::string userAgent;
};

}  // namespace qse
