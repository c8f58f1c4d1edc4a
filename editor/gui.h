#pragma once
// The editor record: one per plug-in instance while the host shows an
// editor. It owns the child window, its cairo surface, the decoded panel
// picture and everything the timer needs between ticks. It knows nothing of
// the plug-in: it reads and writes parameters only through the callables
// the plug-in installs when it creates the record.
#include <X11/Xlib.h>
#include <cairo/cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexgui {

// One preset as the editor's list shows it.
struct PresetChoice {
    std::string name;
    std::string category;
    bool own = false;  // the player's, not the factory's
};

// The preset the controls came from, and whether one has moved since.
struct PresetStatus {
    std::string name;
    bool moved = false;
};

// The preset control's own state between ticks.
struct PresetUi {
    bool listOpen = false;
    std::vector<PresetChoice> list;  // as last fetched; indexes the plug-in's
    int lastLoaded = -1;             // list index of the preset the editor loaded
    bool naming = false;             // the name field of a save is open
    std::string typed;
    bool confirming = false;  // the typed name exists: Enter replaces it
    std::string message;      // shown in the status line until the next action
    Window focusBefore = None;  // the keyboard focus the name field took over
};

struct Gui {
    Gui() = default;
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;
    ~Gui();

    Display* display = nullptr;
    Window window = 0;
    Window parent = 0;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* panelImage = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    std::function<double(int)> getParam;
    std::function<void(int, double)> setParam;
    std::function<std::string()> statusLine;
    std::function<void(int, bool)> gesture;
    double peakDb = -999.0;
    std::function<void()> resetPeak;
    double stageDrive[5] = {0, 0, 0, 0, 0};
    std::function<void(std::vector<double>&, std::vector<double>&)> requestCurves;
    // The presets (main thread, file work included): the list, factory
    // first; loading by index of the last list; the current preset; saving
    // the current tone under a name (false with the reason).
    std::function<std::vector<PresetChoice>()> listPresets;
    std::function<bool(int, std::string&)> loadPreset;
    std::function<PresetStatus()> presetStatus;
    std::function<bool(const std::string&)> presetExists;
    std::function<bool(const std::string&, std::string&)> savePreset;
    PresetUi presets;
    std::vector<double> curveNow;
    std::vector<double> curveStock;
    std::string curveKey;
    double lastCurveRequest = 0.0;
    bool curvePending = false;
    int32_t dragKnob = -1;
    double dragStartY = 0.0;
    double dragStartValue = 0.0;
    int32_t hoverKnob = -1;
    bool hoverActive = false;
    double lastClickTime = 0.0;
    int32_t lastClickKnob = -2;
    cairo_surface_t* panelCache = nullptr;
    double panelCacheScale = 0.0;
    std::string lastSignature;

    // Drawing (panel_draw.cpp and the files beside it).
    static void setrgb(cairo_t* cr, uint32_t rgb, double alpha);
    void drawTo(cairo_t* cr);

    // Interaction (interaction.cpp and the files beside it).
    double knobVal(int k) const;
    void setKnob(int k, double u);
    void moveSwitch(int id, int a);
    int hitKnob(double x, double y) const;
    int switchAt(double x, double y, int& part) const;
    std::string signature() const;
    // The status line: the preset control's message, else the plug-in's.
    std::string statusText() const;
};

}  // namespace vexgui
