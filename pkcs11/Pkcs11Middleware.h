#pragma once
#include <string>
#include <vector>

#include "pkcs11/Pkcs11Module.h"

namespace qse {

// Where the tests put the card middleware of the table: when set, the
// table's file names are looked for in this folder instead of the folders
// their installers use. It cannot add a file name to the table.
inline constexpr const char* kPkcs11MiddlewareDirVariable = "QSE_PKCS11_MIDDLEWARE_DIR";

// The card middleware of the built-in table that is installed here: the path
// of each of its module files that exists, in table order, each library once.
// Only looks at the folders (stat); nothing is loaded. A file that someone
// other than root or the user could have put there or could change (owned by
// another user, or writable by the group or others) is left out.
std::vector<std::string> InstalledPkcs11Middleware();

// The modules p11-kit has registered for this program, as its proxy offers
// them: their files (real paths) and what their libraries say of themselves.
class P11KitModules {
public:
    // Asks p11-kit itself (its library, loaded at run time); empty when it is
    // not installed.
    static P11KitModules Load();

    // Whether a module file, by its real path, or a library that says the
    // same of itself, is one of them.
    bool hasFile(const std::string& path) const;
    bool hasLibrary(const Pkcs11LibraryInfo& info) const;

private:
    std::vector<std::string> files_;
    std::vector<Pkcs11LibraryInfo> libraries_;
};

// The real path of a file, or the path itself when it cannot be resolved.
std::string RealPath(const std::string& path);

}  // namespace qse
