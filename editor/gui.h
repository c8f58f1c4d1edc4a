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
};

}  // namespace vexgui
