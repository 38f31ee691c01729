#include "pkcs11/Pkcs11Middleware.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "common/DiagnosticLog.h"

namespace qse {

namespace {

// In a row's folders: the library folders of this process's architecture
// (/usr/lib/x86_64-linux-gnu and the like) and their pkcs11/ subfolders.
constexpr const char* kArchitectureDirs = "";

struct Middleware {
    const char* name;
    std::vector<const char*> files;
    std::vector<const char*> folders;
};

// The card middleware that users in Czechia and Slovakia install, with the
// module files that its own installers put in place. Each row names where
// its file names come from.
const std::vector<Middleware>& Table() {
    static const std::vector<Middleware> table = {
        // Czech identity card (eObčanka): the card drivers of the Ministry of
        // the Interior, "Ovladače pro podporu práce s certifikáty"
        // (info.identitaobcana.cz/eop/OvladaceKarty.aspx, PKCS#11 on Linux);
        // its Debian package puts the proxy module, which serves every
        // generation of the card, into the architecture's library folder.
        {"eObčanka", {"libeopproxyp11.so"}, {kArchitectureDirs, "/usr/lib64", "/usr/lib"}},
        // Slovak identity card: "Aplikácia eID klient, Používateľská príručka
        // pre operačný systém Linux" (slovensko.sk); /usr/lib/eID_klient, and
        // /usr/lib/eac_mw_klient of the older EAC MW klient.
        {"eID klient", {"libpkcs11_x64.so"}, {"/usr/lib/eID_klient", "/usr/lib/eac_mw_klient"}},
        // I.CA SecureStore of První certifikační autorita (ica.cz, SecureStore
        // for Linux): the module that its package installs and names in
        // /etc/ICA/cz.ica.SecureStore.ini.
        {"I.CA SecureStore", {"libICASecureStorePkcs11.so"}, {"/usr/lib/pkcs11", "/usr/lib64/pkcs11"}},
        // MONET+ ProID+Q, the qualified token of Czech providers (proid.cz,
        // "Podpora", packages for Linux).
        {"ProID+Q", {"libproidqcm11.so"}, {kArchitectureDirs, "/usr/lib64", "/usr/lib"}},
        // Bit4id tokens (PostSignum's TokenME among them): the Bit4id
        // middleware for Linux (bit4id.com), /usr/lib/bit4id/libbit4xpki.so.
        {"Bit4id", {"libbit4xpki.so"}, {"/usr/lib/bit4id", "/usr/lib"}},
        // SafeNet eToken and IDPrime cards: "SafeNet Authentication Client
        // (Linux) Administrator Guide" (Thales), libeTPkcs11.so and, for
        // IDPrime, libIDPrimePKCS11.so in /usr/lib (/usr/lib64 on RPM systems).
        {"SafeNet Authentication Client", {"libeTPkcs11.so", "libIDPrimePKCS11.so"}, {"/usr/lib", "/usr/lib64"}},
        // OpenSC: "Installing OpenSC PKCS#11 Module in Firefox, Step by Step"
        // (github.com/OpenSC/OpenSC/wiki), opensc-pkcs11.so in /usr/lib; the
        // distributions' packages put it into the architecture's library
        // folder and its pkcs11/ subfolder.
        {"OpenSC", {"opensc-pkcs11.so"}, {kArchitectureDirs, "/usr/lib64", "/usr/lib", "/usr/lib64/pkcs11"}},
    };
    return table;
}

// A module file only root or this user could have put there and can change.
bool Installed(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

std::vector<std::string> InstalledPkcs11Middleware() {
    const char* testDir = std::getenv(kPkcs11MiddlewareDirVariable);
    std::vector<std::string> architectureDirs;
    bool architectureDirsRead = false;
    std::vector<std::string> found;
    std::set<std::string> libraries;
    for (const Middleware& row : Table()) {
        std::vector<std::string> folders;
        if (testDir && *testDir) {
            folders.push_back(testDir);
        } else {
            for (const char* folder : row.folders) {
                if (*folder) {
                    folders.push_back(folder);
                    continue;
                }
                if (!architectureDirsRead) {
                    architectureDirs = SystemLibraryDirs();
                    for (const auto& dir : std::vector<std::string>(architectureDirs))
                        architectureDirs.push_back(dir + "/pkcs11");
                    architectureDirsRead = true;
                }
                folders.insert(folders.end(), architectureDirs.begin(), architectureDirs.end());
            }
        }
        for (const auto& folder : folders) {
            for (const char* file : row.files) {
                std::string path = folder + "/" + file;
                struct stat st {};
                if (stat(path.c_str(), &st) != 0) continue;
                if (!Installed(st)) {
                    Log(LogBox::None, nullptr,
                        "PKCS#11 module %s of %s skipped: not a file of root or this user that only its owner can "
                        "change",
                        path.c_str(), row.name);
                    continue;
                }
                // One library under several names (a link, a folder that is
                // a link to another) is loaded once.
                if (libraries.insert(RealPath(path)).second) found.push_back(path);
            }
        }
    }
    return found;
}

P11KitModules P11KitModules::Load() {
    P11KitModules modules;
    // Kept loaded, as the modules are: where the proxy is this same library
    // (as on Debian), it shares its registry with the modules asked for here.
    void* library = dlopen("libp11-kit.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return modules;
    using LoadModules = CK_FUNCTION_LIST** (*)(int);
    using ModuleFilename = char* (*)(CK_FUNCTION_LIST*);
    using ReleaseModules = void (*)(CK_FUNCTION_LIST**);
    auto load = reinterpret_cast<LoadModules>(dlsym(library, "p11_kit_modules_load_and_initialize"));
    auto filename = reinterpret_cast<ModuleFilename>(dlsym(library, "p11_kit_module_get_filename"));
    auto release = reinterpret_cast<ReleaseModules>(dlsym(library, "p11_kit_modules_finalize_and_release"));
    if (!load || !filename || !release) return modules;
    // Modules that fail to initialise are left out by p11-kit, as its proxy
    // leaves them out.
    CK_FUNCTION_LIST** list = load(0);
    if (!list) return modules;
    for (CK_FUNCTION_LIST** module = list; *module; ++module) {
        if (char* name = filename(*module)) {
            modules.files_.push_back(RealPath(name));
            std::free(name);
        }
        CK_INFO info{};
        if ((*module)->C_GetInfo && (*module)->C_GetInfo(&info) == CKR_OK)
            modules.libraries_.push_back({Pkcs11Text(info.manufacturerID, sizeof info.manufacturerID),
                                          Pkcs11Text(info.libraryDescription, sizeof info.libraryDescription)});
    }
    release(list);
    return modules;
}

bool P11KitModules::hasFile(const std::string& path) const {
    std::string real = RealPath(path);
    for (const auto& file : files_)
        if (file == real) return true;
    return false;
}

bool P11KitModules::hasLibrary(const Pkcs11LibraryInfo& info) const {
    for (const auto& library : libraries_)
        if (library == info) return true;
    return false;
}

}  // namespace qse
