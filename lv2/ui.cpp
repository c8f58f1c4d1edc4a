// The LV2 UI: the plug-in's own editor, through its CLAP gui extension,
// inside a window of ours that the host embeds (ui:X11UI). The host's idle
// calls stand for the CLAP host timer the editor asks for.
//
// With instance-access the editor is that of the running instance: it sets
// the parameters the sound uses at once, and its meters, curves and status
// line read the audio thread's figures. Without it the UI makes a CLAP
// instance of its own that is never activated: it edits the same parameters
// through the host's ports, but has no input peak, stage meters, CPU load,
// idle state or host sample rate to show.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <new>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include "editor/x_errors.h"
#include "lv2/adapter.h"
#include "lv2/features.h"

namespace vexlv2 {

namespace {

struct Ui {
    Adapter* dsp = nullptr;  // the running instance, when the host gives it
    ClapSide own;            // the UI's own instance otherwise
    ClapSide* clap = nullptr;
    Display* display = nullptr;
    Window window = 0;  // ours, the host's widget; the editor lives inside
    int width = 0;
    int height = 0;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;
    bool grabbed[N_PARAMS] = {};
    clap_output_events toHost{};
};

void forward(Ui& ui, const EditorEvent& e) {
    if (e.kind == EditorEvent::Value) {
        ui.write(ui.controller, e.param, sizeof(float), 0, &e.value);
        return;
    }
    ui.grabbed[e.param] = e.kind == EditorEvent::Begin;
    if (ui.touch) ui.touch->touch(ui.touch->handle, e.param, ui.grabbed[e.param]);
}

bool pushToHost(const clap_output_events* list, const clap_event_header* header) {
    EditorEvent e;
    if (!decodeEditorEvent(header, e)) return false;
    forward(*static_cast<Ui*>(list->ctx), e);
    return true;
}

void drainRing(Ui& ui) {
    if (!ui.dsp) return;
    EditorEvent e;
    while (ui.dsp->editorEvents.pop(e)) forward(ui, e);
}

// The editor's events reach the host in the order they were made: those
// the audio thread took out of the plug-in first, then the rest through a
// flush, then whatever the audio thread took meanwhile. The editor makes
// events only on this thread, so nothing newer can pass an older one.
void forwardEditorEvents(Ui& ui) {
    drainRing(ui);
    ui.clap->params->flush(ui.clap->plugin, nullptr, &ui.toHost);
    drainRing(ui);
}

void setHints(const Ui& ui) {
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize | PAspect;
    uint32_t w = 0, h = 0, W = 1u << 16, H = 1u << 16;
    ui.clap->gui->adjust_size(ui.clap->plugin, &w, &h);
    ui.clap->gui->adjust_size(ui.clap->plugin, &W, &H);
    hints.min_width = int(w);
    hints.min_height = int(h);
    hints.max_width = int(W);
    hints.max_height = int(H);
    hints.min_aspect.x = hints.max_aspect.x = int(W);
    hints.min_aspect.y = hints.max_aspect.y = int(H);
    XSetWMNormalHints(ui.display, ui.window, &hints);
}

// Our window follows the given size; the editor takes the largest size of
// its own aspect that the host's size allows.
void resizeTo(Ui& ui, int width, int height) {
    ui.width = width;
    ui.height = height;
    uint32_t w = uint32_t(width > 0 ? width : 1), h = uint32_t(height > 0 ? height : 1);
    ui.clap->gui->adjust_size(ui.clap->plugin, &w, &h);
    ui.clap->gui->set_size(ui.clap->plugin, w, h);
}

bool openWindow(Ui& ui, Window parent) {
    ui.display = XOpenDisplay(nullptr);
    if (!ui.display) return false;
    qvx::registerDisplay(ui.display);
    uint32_t w = 0, h = 0;
    ui.clap->gui->get_size(ui.clap->plugin, &w, &h);
    ui.width = int(w);
    ui.height = int(h);
    ui.window = XCreateSimpleWindow(ui.display, parent, 0, 0, w, h, 0, 0, 0);
    XSelectInput(ui.display, ui.window, StructureNotifyMask);
    setHints(ui);
    XMapWindow(ui.display, ui.window);
    // The editor's own connection must find our window made.
    XSync(ui.display, False);
    clap_window embed{};
    embed.api = CLAP_WINDOW_API_X11;
    embed.x11 = ui.window;
    return ui.clap->gui->set_parent(ui.clap->plugin, &embed) && ui.clap->gui->show(ui.clap->plugin);
}

void closeWindow(Ui& ui) {
    if (!ui.display) return;
    if (ui.window) XDestroyWindow(ui.display, ui.window);
    XSync(ui.display, False);
    qvx::unregisterDisplay(ui.display);
    XCloseDisplay(ui.display);
    ui.display = nullptr;
    ui.window = 0;
}

void destroyUi(Ui* ui) {
    qvx::Guard guard;
    if (ui->clap && ui->clap->gui) ui->clap->gui->destroy(ui->clap->plugin);
    closeWindow(*ui);
    closeClap(ui->own);
    delete ui;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    const void* parent = featureData(features, LV2_UI__parent);
    if (!parent || !write || !widget) return nullptr;
    Ui* ui = new (std::nothrow) Ui();
    if (!ui) return nullptr;
    ui->write = write;
    ui->controller = controller;
    ui->touch = static_cast<const LV2UI_Touch*>(featureData(features, LV2_UI__touch));
    ui->toHost = {ui, pushToHost};
    ui->dsp = static_cast<Adapter*>(const_cast<void*>(featureData(features, LV2_INSTANCE_ACCESS_URI)));
    ui->clap = ui->dsp ? &ui->dsp->clap : openClap(ui->own) ? &ui->own : nullptr;
    qvx::Guard guard;
    if (!ui->clap || !ui->clap->gui->create(ui->clap->plugin, CLAP_WINDOW_API_X11, false) ||
        !openWindow(*ui, Window(reinterpret_cast<uintptr_t>(parent)))) {
        destroyUi(ui);
        return nullptr;
    }
    if (const auto* resize = static_cast<const LV2UI_Resize*>(featureData(features, LV2_UI__resize)))
        resize->ui_resize(resize->handle, ui->width, ui->height);
    *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(ui->window));
    return ui;
}

void cleanup(LV2UI_Handle handle) { destroyUi(static_cast<Ui*>(handle)); }

// Host values of the controls. The running instance takes them from its
// ports at each block; the UI's own instance takes them here, except on a
// control the editor holds in a gesture (the host's echo of an earlier
// value would pull the knob back under the pointer).
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    Ui& ui = *static_cast<Ui*>(handle);
    if (ui.dsp || format != 0 || size != sizeof(float) || port >= uint32_t(N_PARAMS) || ui.grabbed[port]) return;
    ControlEvents events;
    events.add(port, *static_cast<const float*>(buffer));
    ui.clap->params->flush(ui.clap->plugin, &events.list, &ui.toHost);
}

int idle(LV2UI_Handle handle) {
    Ui& ui = *static_cast<Ui*>(handle);
    qvx::Guard guard;
    while (XPending(ui.display)) {
        XEvent ev;
        XNextEvent(ui.display, &ev);
        if (ev.type == ConfigureNotify && ev.xconfigure.window == ui.window &&
            (ev.xconfigure.width != ui.width || ev.xconfigure.height != ui.height))
            resizeTo(ui, ev.xconfigure.width, ev.xconfigure.height);
    }
    if (ui.clap->timerId != CLAP_INVALID_ID) ui.clap->timer->on_timer(ui.clap->plugin, ui.clap->timerId);
    forwardEditorEvents(ui);
    return 0;
}

// The host resizes the UI.
int hostResize(LV2UI_Feature_Handle handle, int width, int height) {
    Ui& ui = *static_cast<Ui*>(handle);
    qvx::Guard guard;
    XResizeWindow(ui.display, ui.window, uint32_t(width > 0 ? width : 1), uint32_t(height > 0 ? height : 1));
    resizeTo(ui, width, height);
    XFlush(ui.display);
    return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};
const LV2UI_Resize RESIZE = {nullptr, hostResize};

const void* extensionData(const char* uri) {
    if (!std::strcmp(uri, LV2_UI__idleInterface)) return &IDLE;
    if (!std::strcmp(uri, LV2_UI__resize)) return &RESIZE;
    return nullptr;
}

const LV2UI_Descriptor UI_DESCRIPTOR = {URI_UI, instantiate, cleanup, portEvent, extensionData};

}  // namespace

}  // namespace vexlv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &vexlv2::UI_DESCRIPTOR : nullptr;
}
