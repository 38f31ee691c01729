#pragma once

namespace qse {

// The beginning of every loadable module's table: the module interface
// version the module was built for (common/ModuleInterface.h).
struct ModuleTable {
    int version;
};

}  // namespace qse
