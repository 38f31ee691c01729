#include "ui/DisplayProbe.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qse::ui {

namespace {

struct LibraryCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

bool NonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The probe's connection to the display server. It stays open until Qt has
// its own: an X server that resets when its last client leaves (Xvfb's
// default, some display managers' too) would otherwise reset between the
// two and drop Qt's connection while it is being set up, and Qt ends the
// process when it cannot connect.
struct HeldConnection {
    Library library;
    void* connection = nullptr;
    void (*disconnect)(void*) = nullptr;

    void release() {
        if (connection && disconnect) disconnect(connection);  // also frees a connection in error state
        connection = nullptr;
        library.reset();
    }
    ~HeldConnection() { release(); }
};

HeldConnection& HeldX11() {
    static HeldConnection held;
    return held;
}
HeldConnection& HeldWayland() {
    static HeldConnection held;
    return held;
}

// The X server answers (through libxcb, which Qt's X platform uses anyway).
bool X11Reachable() {
    if (!NonEmpty("DISPLAY")) return false;
    HeldConnection& held = HeldX11();
    held.release();
    held.library.reset(dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL));
    if (!held.library) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(held.library.get(), "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(held.library.get(), "xcb_connection_has_error"));
    held.disconnect = reinterpret_cast<Disconnect>(dlsym(held.library.get(), "xcb_disconnect"));
    if (!connect || !hasError || !held.disconnect) {
        held.release();
        return false;
    }
    held.connection = connect(nullptr, nullptr);
    bool ok = held.connection && hasError(held.connection) == 0;
    if (!ok) held.release();
    return ok;
}

bool WaylandReachable() {
    if (!NonEmpty("WAYLAND_DISPLAY")) return false;
    HeldConnection& held = HeldWayland();
    held.release();
    held.library.reset(dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL));
    if (!held.library) return false;
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(held.library.get(), "wl_display_connect"));
    held.disconnect = reinterpret_cast<Disconnect>(dlsym(held.library.get(), "wl_display_disconnect"));
    if (!connect || !held.disconnect) {
        held.release();
        return false;
    }
    held.connection = connect(nullptr);
    if (!held.connection) {
        held.release();
        return false;
    }
    return true;
}

// The platform names of a QT_QPA_PLATFORM value as Qt reads them: a
// ";"-separated list tried in order, each name lower-cased and without the
// arguments that may follow it after ":".
std::vector<std::string> PlatformNames(const std::string& value) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t stop = value.find(';', start);
        if (stop == std::string::npos) stop = value.size();
        std::string entry = value.substr(start, stop - start);
        std::size_t from = entry.find_first_not_of(':');  // Qt skips empty parts
        entry = from == std::string::npos ? std::string() : entry.substr(from, entry.find(':', from) - from);
        for (char& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!entry.empty()) names.push_back(entry);
        start = stop + 1;
    }
    return names;
}

bool NeedsX11(const std::string& name) {
    return name.rfind("xcb", 0) == 0;
}
bool NeedsWayland(const std::string& name) {
    return name.rfind("wayland", 0) == 0;
}

// The platform plugins where Qt looks for them (QT_QPA_PLATFORM_PLUGIN_PATH,
// then "platforms" under each library path: QT_PLUGIN_PATH and Qt's own
// plugin folder), with the keys their metadata gives. Reading the metadata
// loads nothing.
struct PlatformPlugins {
    QStringList folders;
    std::vector<std::pair<QString, QStringList>> files;  // path, keys
};

PlatformPlugins FindPlatformPlugins() {
    PlatformPlugins found;
    QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!direct.isEmpty()) found.folders << direct;
    for (const QString& path : QCoreApplication::libraryPaths()) found.folders << path + QStringLiteral("/platforms");
    found.folders.removeDuplicates();
    for (const QString& folder : std::as_const(found.folders)) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable);
        for (const QFileInfo& entry : entries) {
            if (!QLibrary::isLibrary(entry.fileName())) continue;
            QString path = entry.canonicalFilePath();
            QJsonObject meta = QPluginLoader(path).metaData();
            if (!meta.value(QStringLiteral("IID")).toString().contains(QStringLiteral("QPlatformIntegrationFactory")))
                continue;
            QStringList keys;
            const QJsonArray array =
                meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
            for (const QJsonValue& key : array) keys << key.toString();
            found.files.emplace_back(path, keys);
        }
    }
    return found;
}

// Whether a plugin for the platform is there and its library loads with
// what it links to. It is only loaded, not instantiated: the connection is
// Qt's. Qt reuses the loaded library. Otherwise why receives the reason.
bool PluginLoads(const PlatformPlugins& plugins, const std::string& name, std::string& why) {
    QString key = QString::fromStdString(name);
    why.clear();
    for (const auto& [path, keys] : plugins.files) {
        if (!keys.contains(key, Qt::CaseInsensitive)) continue;
        QPluginLoader loader(path);
        if (loader.load()) return true;
        if (!why.empty()) why += "; ";
        why += loader.errorString().toStdString();
    }
    if (why.empty()) why = "no plugin in " + plugins.folders.join(QStringLiteral(", ")).toStdString();
    return false;
}

}  // namespace

bool PrepareDisplay(std::string& problem) {
    const char* value = std::getenv("QT_QPA_PLATFORM");
    const std::string chosen = value ? value : "";
    const std::vector<std::string> names = PlatformNames(chosen);
    const PlatformPlugins plugins = FindPlatformPlugins();
    // Each display server is asked at most once; its connection is held.
    std::optional<bool> x11, wayland;
    auto serverAnswers = [&](const std::string& name) {
        if (NeedsX11(name)) {
            if (!x11) x11 = X11Reachable();
            return *x11;
        }
        if (NeedsWayland(name)) {
            if (!wayland) wayland = WaylandReachable();
            return *wayland;
        }
        return true;  // a platform without a server to reach (offscreen, vnc, ...) starts by itself
    };
    std::string tried;  // "name: why" of each platform that cannot start
    auto startable = [&](const std::string& name) {
        std::string why = "the display cannot be opened";
        if (serverAnswers(name) && PluginLoads(plugins, name, why)) return true;
        if (!tried.empty()) tried += "; ";
        tried += name + ": " + why;
        return false;
    };
    auto refuse = [&](std::string text) {
        ReleaseDisplayProbe();
        problem = std::move(text);
        return false;
    };

    // Qt takes the first platform of the list that starts, and ends the
    // process when none does.
    for (const std::string& name : names)
        if (startable(name)) return true;
    // A list of session platforms alone gives way to the session's own
    // display; any other list is the user's explicit choice.
    bool sessionOnly = std::all_of(names.begin(), names.end(),
                                   [](const std::string& name) { return NeedsX11(name) || NeedsWayland(name); });
    if (!sessionOnly)
        return refuse("no Qt platform plugin that QT_QPA_PLATFORM=\"" + chosen + "\" names can start (" + tried + ")");

    tried.clear();
    std::vector<std::string> session;
    for (const char* name : {"wayland", "xcb"})
        if (startable(name)) session.push_back(name);
    if (session.empty()) {
        if (!x11.value_or(false) && !wayland.value_or(false)) return refuse("the display cannot be opened");
        std::string text = "no Qt platform plugin for the display can be loaded (" + tried + ")";
        // The packages that bring the plugins of the servers that answered.
        if (wayland.value_or(false)) text += "; install qt6-wayland";
        if (x11.value_or(false)) text += "; install qt6-qpa-plugins";
        return refuse(text);
    }
    std::string list = session.front();
    for (std::size_t i = 1; i < session.size(); ++i) list += ";" + session[i];
    setenv("QT_QPA_PLATFORM", list.c_str(), 1);
    return true;
}

void ReleaseDisplayProbe() {
    HeldX11().release();
    HeldWayland().release();
}

}  // namespace qse::ui
