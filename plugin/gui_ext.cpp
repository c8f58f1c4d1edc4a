// The CLAP gui extension: the editor as an X11 child window of the host's
// window, drawn with cairo. All calls run on the main thread, under
// guiMutex and with X errors contained (a qvx::Guard per call).
#include <X11/Xlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "editor/frame.h"
#include "editor/gui.h"
#include "editor/panel_image.h"
#include "editor/window.h"
#include "editor/x_errors.h"
#include "plugin/gui_callables.h"
#include "plugin/plugin.h"

namespace {

// The window keeps the aspect of the photograph over the lower panel.
constexpr double ASPECT_W = 2430.0, ASPECT_H = 1362.4;
constexpr uint32_t MIN_WIDTH = 600, MAX_WIDTH = 2600;

using GuiLock = std::lock_guard<std::recursive_mutex>;

Display* displayOf(const Plugin& pl) { return static_cast<Display*>(pl.display); }

// The host calls in through C: whatever drawing throws stays here.
void repaint(vexgui::Gui& gui) {
    try {
        vexgui::presentFrame(gui);
    } catch (...) {
    }
}

bool openDisplay(Plugin& pl) {
    if (pl.display) return true;
    qvx::Guard guard;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    qvx::registerDisplay(d);
    pl.display = d;
    return true;
}

bool makeRecord(Plugin& pl) {
    if (pl.gui) return true;
    try {
        auto gui = std::make_unique<vexgui::Gui>();
        installGuiCallables(pl, *gui);
        pl.gui = gui.release();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Window, surface and record go; the display stays open and registered.
void tearDownRecord(Plugin& pl) {
    if (pl.gui) {
        vexgui::closeWindow(*pl.gui);
        delete pl.gui;
        pl.gui = nullptr;
    }
    if (pl.display) XSync(displayOf(pl), False);
}

// A drag still open when the editor goes away would leave the host's
// gesture open for ever.
void endOpenGesture(Plugin& pl) {
    {
        std::lock_guard<std::mutex> lock(pl.eventMutex);
        if (pl.gestureParam < 0 || pl.gestureParam >= N_PARAMS) return;
        pl.guiEvents.push({{pl.gestureParam, 0.0, Plugin::GuiEv::GESTURE_END}});
        pl.gestureParam = -1;
    }
    requestFlush(pl);
}

bool g_supported(const clap_plugin*, const char* api, bool isFloating) {
    return api && !std::strcmp(api, CLAP_WINDOW_API_X11) && !isFloating;
}

bool g_preferred(const clap_plugin*, const char** api, bool* isFloating) {
    if (!api || !isFloating) return false;
    *api = CLAP_WINDOW_API_X11;
    *isFloating = false;
    return true;
}

bool g_create(const clap_plugin* p, const char* api, bool isFloating) {
    if (!g_supported(p, api, isFloating)) return false;
    Plugin& pl = self(p);
    qvx::Guard guard;
    {
        GuiLock lock(pl.guiMutex);
        if (!openDisplay(pl) || !makeRecord(pl)) return false;
        pl.editorHeight = ASPECT_H * pl.editorWidth / ASPECT_W;
    }
    registerTimer(pl);
    return true;
}

void g_destroy(const clap_plugin* p) {
    Plugin& pl = self(p);
    qvx::Guard guard;
    endOpenGesture(pl);
    unregisterTimer(pl);
    GuiLock lock(pl.guiMutex);
    tearDownRecord(pl);
}

bool g_set_scale(const clap_plugin*, double) { return false; }

bool g_get_size(const clap_plugin* p, uint32_t* width, uint32_t* height) {
    if (!width || !height) return false;
    const Plugin& pl = self(p);
    *width = uint32_t(std::lround(pl.editorWidth));
    *height = uint32_t(std::lround(pl.editorHeight));
    return true;
}

bool g_can_resize(const clap_plugin*) { return true; }

bool g_resize_hints(const clap_plugin*, clap_gui_resize_hints* hints) {
    if (!hints) return false;
    *hints = {true, true, true, 2430, 1362};
    return true;
}

bool g_adjust_size(const clap_plugin*, uint32_t* width, uint32_t* height) {
    if (!width || !height) return false;
    const uint32_t w = *width > MAX_WIDTH - 1 ? MAX_WIDTH : *width <= MIN_WIDTH ? MIN_WIDTH : *width;
    *width = w;
    *height = uint32_t(std::lround(w * ASPECT_H / ASPECT_W));
    return true;
}

// The host's size is kept as given (get_size reports it); what reaches X,
// cairo and the layout is limited to what they can take.
bool g_set_size(const clap_plugin* p, uint32_t width, uint32_t height) {
    Plugin& pl = self(p);
    qvx::Guard guard;
    GuiLock lock(pl.guiMutex);
    pl.editorWidth = width;
    pl.editorHeight = height;
    vexgui::Gui* gui = pl.gui;
    if (!gui || !gui->window) return true;
    gui->width = vexgui::clampSide(width);
    gui->height = vexgui::clampSide(height);
    if (gui->surface) {
        vexgui::resizeWindow(*gui);
        repaint(*gui);
    }
    return true;
}

bool g_set_parent(const clap_plugin* p, const clap_window* window) {
    if (!window || !window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0) return false;
    Plugin& pl = self(p);
    qvx::Guard guard;
    GuiLock lock(pl.guiMutex);
    vexgui::Gui* gui = pl.gui;
    if (!gui) return false;
    if (gui->window) vexgui::closeWindow(*gui);
    if (!pl.display) return false;
    gui->width = vexgui::clampSide(pl.editorWidth);
    gui->height = vexgui::clampSide(pl.editorHeight);
    gui->display = displayOf(pl);
    if (!vexgui::openWindow(*gui, Window(window->x11))) return false;
    if (!gui->panelImage) gui->panelImage = vexgui::decodePanel();
    return true;
}

bool g_set_transient(const clap_plugin*, const clap_window*) { return false; }

void g_suggest_title(const clap_plugin*, const char*) {}

bool g_show(const clap_plugin* p) {
    Plugin& pl = self(p);
    qvx::Guard guard;
    GuiLock lock(pl.guiMutex);
    vexgui::Gui* gui = pl.gui;
    if (!gui) return false;
    if (gui->window && gui->surface) {
        XMapWindow(gui->display, gui->window);
        XFlush(gui->display);
        repaint(*gui);
    }
    return true;
}

bool g_hide(const clap_plugin* p) {
    Plugin& pl = self(p);
    qvx::Guard guard;
    GuiLock lock(pl.guiMutex);
    vexgui::Gui* gui = pl.gui;
    if (!gui) return false;
    if (gui->window) XUnmapWindow(gui->display, gui->window);
    if (gui->display) XFlush(gui->display);
    return true;
}

}  // namespace

void closeEditor(Plugin& pl) {
    unregisterTimer(pl);
    qvx::Guard guard;
    GuiLock lock(pl.guiMutex);
    tearDownRecord(pl);
    if (!pl.display) return;
    qvx::Guard nested;
    // Still registered while it syncs: its late errors are swallowed.
    XSync(displayOf(pl), False);
    qvx::unregisterDisplay(displayOf(pl));
    XCloseDisplay(displayOf(pl));
    pl.display = nullptr;
}

const clap_plugin_gui EXT_GUI = {
    g_supported, g_preferred,  g_create,   g_destroy,     g_set_scale,     g_get_size, g_can_resize, g_resize_hints,
    g_adjust_size, g_set_size, g_set_parent, g_set_transient, g_suggest_title, g_show,     g_hide,
};
