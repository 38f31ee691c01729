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
    if (QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
            .entryList({QStringLiteral("libqwayland*.so")})
            .isEmpty())
        return false;  // Qt could not use it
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

void ReleaseDisplayProbe() {
    HeldX11().release();
    HeldWayland().release();
}

}  // namespace qse::ui
