// The XML module's entry: the XML library behind XmlDocument.
#include "common/ModuleInterface.h"
#include "xml/XmlModuleApi.h"

QSE_MODULE_ENTRY const qse::ModuleTable* qse_module_entry(int version, const qse::HostServices* host) {
    if (!qse::AcceptHost(version, host)) return nullptr;
    return &qse::XmlLibraryApi().header;
}
