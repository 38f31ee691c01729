#include "common/DiagnosticLog.h"
#include "host/HostApp.h"
#include "tasks/XmlDocument.h"

namespace qse {

void CHostApp::RunTaskRequest(const std::string&, const std::string&) {
    Log(LogBox::None, nullptr, "Task requests are not handled yet");
}

bool CHostApp::LoadRequest(const std::string& text) {
    requestDocument_ = XmlDocument::createTaskDocument();
    return requestDocument_->loadText(text);
}

bool CHostApp::ParseRequest() { return false; }

bool CHostApp::BuildTaskFromAccessParameter() { return false; }

int CHostApp::RunUrlScheme(int, char** argv) {
    Log(LogBox::None, nullptr, "Custom URL Schema: %s", argv[1]);
    return 0;
}

}  // namespace qse
