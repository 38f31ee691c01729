// The dialogs module's entry: the core calls it when the first dialog is needed.
#include <QCoreApplication>
#include <string>

#include "common/ModuleInterface.h"
#include "ui/DisplayProbe.h"
#include "ui/QtDialogs.h"

namespace qse::ui {
namespace {

Dialogs* CreateDialogs(std::string* problem) {
    try {
        std::string why;
        if (!QCoreApplication::instance() && !PrepareDisplay(why)) {
            if (problem) *problem = why;
            return nullptr;
        }
        return new QtDialogs();
    } catch (...) {
        return nullptr;  // the core falls back to the headless dialogs
    }
}

const DialogsModuleApi kApi{{kModuleInterfaceVersion}, CreateDialogs};

}  // namespace
}  // namespace qse::ui

QSE_MODULE_ENTRY const qse::ModuleTable* qse_module_entry(int version, const qse::HostServices* host) {
    if (!qse::AcceptHost(version, host)) return nullptr;
    return &qse::ui::kApi.header;
}
