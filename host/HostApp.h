#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/Base64Coder.h"
#include "host/TaskRequest.h"

namespace qse {

class TaskProcessor;
class XmlDocument;

// The application object of the two channel modes; one per process.
class CHostApp {
public:
    // logStart: the log's first lines of the run come from here (not when the
    // executable wrote them already).
    explicit CHostApp(bool logStart = true);
    ~CHostApp();
    CHostApp(const CHostApp&) = delete;
    CHostApp& operator=(const CHostApp&) = delete;

    // Native messaging: reads one framed message from standard input and answers it.
    void RunNativeMessaging();
    // The quiravel:// URL launch.
    int RunUrlScheme(int argc, char** argv);
    // A request or task document handed over by the native-messaging channel:
    // the message, whose text from valueOffset on is the request value.
    void RunTaskRequest(std::string message, std::size_t valueOffset, const std::string& tabId);

    // Request documents.
    bool LoadRequest(const std::string& text);
    // The same for a text the request document keeps (XmlDocument::loadKeptText):
    // the text's characters from offset on.
    bool LoadKeptRequest(const std::shared_ptr<std::string>& text, std::size_t offset = 0);
    bool ParseRequest();

    // The request as the last ParseRequest left it: a request document
    // sets what it gives and leaves the rest as the one before it set it.
    const TaskRequest& request() const { return request_; }

private:
    bool BuildTaskFromAccessParameter();
    void RunTaskRequestUnguarded(std::string& message, std::size_t valueOffset, const std::string& tabId);

    std::unique_ptr<TaskProcessor> taskProcessor_;
    Base64Coder coder_;
    TaskRequest request_;
    std::unique_ptr<XmlDocument> requestDocument_;
    // The text of the package-data element: a view into the request
    // document, which may be tens of megabytes (empty once it is released).
    std::string_view packageData_;
    std::string packageDataStorage_;  // for a text that is not one text node
    std::chrono::steady_clock::time_point started_;
};

// The entry point's choice of run mode; returns the exit code (always 0).
int RunHost(int argc, char** argv);

}  // namespace qse
