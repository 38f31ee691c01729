#include "tasks/TaskProcessor.h"

namespace qse {

TaskKind taskNameToKind(const std::string& name) {
    static const std::map<std::string, TaskKind> kNames = {
        {"getplugininfo", TaskKind::GetPluginInfo}, {"listcerts", TaskKind::ListCerts},
        {"choosecert", TaskKind::ChooseCert},       {"sign", TaskKind::Sign},
        {"attachment", TaskKind::Attachment},       {"send", TaskKind::Send},
        {"createcertrequest", TaskKind::CreateCertRequest}, {"makepfx", TaskKind::MakePfx},
        {"checkapp", TaskKind::CheckApp}};
    auto it = kNames.find(name);
    return it == kNames.end() ? TaskKind::Unknown : it->second;
}

TaskProcessor::TaskProcessor() = default;
TaskProcessor::~TaskProcessor() = default;

}  // namespace qse
