#include "ui/DisplayProbe.h"

#include <dlfcn.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <memory>
#include <string>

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

// The X server answers (through libxcb, which Qt's X platform uses anyway).
bool X11Reachable() {
    if (!NonEmpty("DISPLAY")) return false;
    Library xcb(dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL));
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb.get(), "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb.get(), "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb.get(), "xcb_disconnect"));
    if (!connect || !hasError || !disconnect) return false;
    void* connection = connect(nullptr, nullptr);
    bool ok = connection && hasError(connection) == 0;
    if (connection) disconnect(connection);  // also frees a connection in error state
    return ok;
}

bool WaylandReachable() {
    if (!NonEmpty("WAYLAND_DISPLAY")) return false;
    if (QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
            .entryList({QStringLiteral("libqwayland*.so")})
            .isEmpty())
        return false;  // Qt could not use it
    Library wayland(dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL));
    if (!wayland) return false;
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(wayland.get(), "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(wayland.get(), "wl_display_disconnect"));
    if (!connect || !disconnect) return false;
    void* display = connect(nullptr);
    if (!display) return false;
    disconnect(display);
    return true;
}

}  // namespace

bool PrepareDisplay() {
    const char* value = std::getenv("QT_QPA_PLATFORM");
    std::string chosen = value ? value : "";
    bool wantsX11 = chosen.rfind("xcb", 0) == 0, wantsWayland = chosen.rfind("wayland", 0) == 0;
    // A platform without a server to reach (offscreen, vnc, ...) starts by itself.
    if (!chosen.empty() && !wantsX11 && !wantsWayland) return true;
    bool x11 = X11Reachable();
    bool wayland = WaylandReachable();
    if (!x11 && !wayland) return false;
    if (!(wantsX11 && x11) && !(wantsWayland && wayland))
        setenv("QT_QPA_PLATFORM", wayland && x11 ? "wayland;xcb" : wayland ? "wayland" : "xcb", 1);
    return true;
}

}  // namespace qse::ui
