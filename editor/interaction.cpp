// The X event loop of the editor window: clicks, wheel steps, drags, hover,
// exposure and destruction, then a repaint when the frame would change.
#include "editor/interaction.h"

#include <cmath>
#include <cstring>

#include "editor/frame.h"
#include "editor/panel_layout.h"
#include "editor/preset_control.h"
#include "editor/window.h"

namespace vexgui {

namespace {

// Compared against X event timestamps, which are milliseconds and are divided by 1000 before use.
constexpr double DOUBLE_CLICK_SECONDS = 0.35;
constexpr double WHEEL_STEP = 0.2;

// Knob position a double click returns to: REVERB off, INPUT at 100 mV,
// OUTPUT at 0 dB, TUBE MISMATCH at 8, everything else centred.
double knobDefault(int k) {
    // Case 9 is the INPUT knob position for 100 mV on the log scale: 10 * ln(100) / ln(5000) =
    // 5.407. Case 10 is 0 dB on OUTPUT: (0 + 36) / 60 * 10 = 6.
    switch (k) {
        case 8: return 0.0;
        case 9: return 5.406910566064481;
        case 10: return 6.0;
        case 11: return 8.0;
        default: return 5.0;
    }
}

// Pointer position in the panel's two coordinate systems.
struct Where {
    double px, py;  // photograph units
    double X, Y;    // lower-panel units
};

// The lower panel starts 358 photograph units down. At width 1200, s = 0.494 and t = 1, so a
// pointer at y 400 gives Y = 400 - 176.8 = 223.2.
Where where(const Gui& gui, double x, double y) {
    const double s = gui.width / 2430.0, t = gui.width / 1200.0;
    return {x / s, y / s, x / t, (y - 358.0 * s) / t};
}

// Only "PULL ON" and "PULL BOOST" legends act; a boost key other than "t" or "m" means bass. The
// hit box is the legend grown by 8 units sideways and 10 vertically, and a click flips the
// parameter between 0 and 1.
bool pullLegendClicked(const Gui& gui, const Where& w) {
    for (const Legend& lg : LG) {
        int param = -1;
        if (!std::strcmp(lg.text, "PULL ON")) param = P_CHANNEL;
        else if (!std::strcmp(lg.text, "PULL BOOST"))
            param = !std::strcmp(lg.key, "t") ? P_TOP_BOOST : !std::strcmp(lg.key, "m") ? P_MID_BOOST : P_BASS_BOOST;
        if (param < 0) continue;
        if (w.px >= lg.x - 8 && w.px <= lg.x + lg.w + 8 && w.py >= lg.y - 10 && w.py <= lg.y + lg.h + 10) {
            gui.setParam(param, gui.getParam(param) > 0.5 ? 0.0 : 1.0);
            return true;
        }
    }
    return false;
}

bool jackClicked(const Gui& gui, const Where& w) {
    // The two jack circles are in photograph units; the left one selects 0 and the right one 1.
    if (std::hypot(w.px - 116, w.py - 218) <= 58) {
        gui.setParam(P_INPUT_JACK, 0.0);
        return true;
    }
    if (std::hypot(w.px - 272, w.py - 218) <= 56) {
        gui.setParam(P_INPUT_JACK, 1.0);
        return true;
    }
    return false;
}

// The three valve buttons step through the five types; RESET TO STOCK
// puts all three back to the 12AX7.
bool valveStripClicked(const Gui& gui, const Where& w) {
    // Buttons are 128 units wide on a 136 pitch (84..212, 220..348, 356..484), with RESET at
    // 494..622. The type steps as (n + 1) % 5, so type 4 wraps to 0.
    if (w.Y - 150 < 5 || w.Y - 150 > 41) return false;
    for (int k = 0; k < 3; ++k) {
        const double left = 84 + 136 * k;
        if (w.X >= left && w.X <= left + 128) {
            gui.setParam(P_TUBE_V101 + k, double((std::lround(gui.getParam(P_TUBE_V101 + k)) + 1) % 5));
            return true;
        }
    }
    if (w.X >= 494 && w.X <= 622) {
        for (int p = P_TUBE_V101; p <= P_TUBE_V103; ++p) gui.setParam(p, 0.0);
        return true;
    }
    return false;
}

void clickSwitch(Gui& gui, double x, double y) {
    int part = -1;
    const int id = gui.switchAt(x, y, part);
    if (id < 0) return;
    // A click on the selector hub gives part -1, which becomes a = 0 and steps to the next
    // position; elsewhere 100 + part jumps straight to the position pointed at.
    if (id == P_OVERSAMPLING) gui.moveSwitch(P_OVERSAMPLING, part >= 0 ? 100 + part : 0);
    else if (id == P_TAPER) gui.moveSwitch(P_TAPER, part == 1 ? +1 : -1);
    else gui.moveSwitch(id, 0);
}

void pressKnob(Gui& gui, int k, const XButtonEvent& e, bool& redraw) {
    const double time = e.time / 1000.0;
    // lastClickKnob starts at -2, so the first click never counts as a double click.
    const bool doubleClick = k == gui.lastClickKnob && time - gui.lastClickTime < DOUBLE_CLICK_SECONDS;
    gui.hoverActive = true;
    gui.lastClickTime = time;
    gui.lastClickKnob = k;
    // A double click resets the knob without starting a drag or opening a host gesture.
    if (doubleClick) {
        gui.setKnob(k, knobDefault(k));
        redraw = true;
        return;
    }
    gui.dragKnob = k;
    gui.dragStartY = e.y;
    gui.dragStartValue = gui.knobVal(k);
    // This gesture stays open until onRelease closes it.
    gui.gesture(knobParam(k), true);
}

// Targets are tried in order, preset control first and switches last; the first one that claims
// the click ends the search.
void pressLeft(Gui& gui, const XButtonEvent& e, bool& redraw) {
    const Where w = where(gui, e.x, e.y);
    if (presetClick(gui, w.X, w.Y)) {
        redraw = true;
        return;
    }
    // The readout strip (X 900..1070, Y 136..154): a click switches the input reference off if it
    // is on, else clears the peak.
    if (std::fabs(w.X - 985) < 85 && w.Y > 136 && w.Y < 154) {
        if (gui.getParam(P_INPUT_REF) > 0.5) gui.setParam(P_INPUT_REF, 0.0);
        else gui.resetPeak();
        return;
    }
    const int k = gui.hitKnob(e.x, e.y);
    if (k >= 0) {
        pressKnob(gui, k, e, redraw);
        return;
    }
    if (pullLegendClicked(gui, w) || jackClicked(gui, w) || valveStripClicked(gui, w)) return;
    clickSwitch(gui, e.x, e.y);
}

// Wheel up turns a knob up and moves a lever up; on the oversampling
// selector it moves one position clockwise.
void wheel(Gui& gui, const XButtonEvent& e, bool up) {
    const int k = gui.hitKnob(e.x, e.y);
    if (k >= 0) {
        gui.setKnob(k, gui.knobVal(k) + (up ? WHEEL_STEP : -WHEEL_STEP));
        return;
    }
    int part = -1;
    const int id = gui.switchAt(e.x, e.y, part);
    if (id < 0) return;
    // Levers take -1 for wheel up, which moveSwitch turns into 1.0 on a two-position lever and
    // into one position lower on the taper.
    const int step = id == P_OVERSAMPLING ? (up ? +1 : -1) : (up ? -1 : +1);
    gui.moveSwitch(id, step);
}

void onPress(Gui& gui, const XButtonEvent& e, bool& redraw) {
    // X reports wheel up as Button4 and wheel down as Button5.
    if (e.button == Button4 || e.button == Button5) wheel(gui, e, e.button == Button4);
    else if (e.button == Button1) pressLeft(gui, e, redraw);
}

void onRelease(Gui& gui, const XButtonEvent& e, bool& redraw) {
    // Only a left release that ends a drag matters; it closes the gesture pressKnob opened.
    if (e.button != Button1 || gui.dragKnob < 0) return;
    gui.gesture(knobParam(gui.dragKnob), false);
    gui.dragKnob = -1;
    redraw = true;
}

// Upwards turns up: 0.04 knob units per photograph unit on the photograph,
// 0.05 per lower-panel unit below it.
void onMotion(Gui& gui, const XMotionEvent& e, bool& redraw) {
    // Without a drag only hover is tracked, and a repaint is asked for only when the hovered knob
    // changes.
    if (gui.dragKnob < 0) {
        const int before = gui.hoverKnob;
        gui.hoverKnob = gui.hitKnob(e.x, e.y);
        gui.hoverActive = gui.hoverKnob >= 0;
        redraw |= gui.hoverKnob != before;
        return;
    }
    // This turns pixels into knob units. At width 1200 a lower knob gains 1.0 for 20 px upwards, a
    // photograph knob 0.081 per px. The value is taken from the drag start, so no error builds up;
    // setKnob clamps and rounds it.
    const double sensitivity =
        gui.dragKnob >= N_PHOTO_KNOBS ? 0.05 / (gui.width / 1200.0) : 0.04 / (gui.width / 2430.0);
    gui.setKnob(gui.dragKnob, gui.dragStartValue + (gui.dragStartY - e.y) * sensitivity);
    redraw = true;
}

void onLeave(Gui& gui, bool& redraw) {
    redraw |= gui.hoverKnob >= 0;
    gui.hoverKnob = -1;
    // During a drag hoverActive stays set, so the hint keeps showing the turned knob.
    if (gui.dragKnob < 0) gui.hoverActive = false;
}

void handle(Gui& gui, XEvent& ev, bool& redraw) {
    // This runs before the window filter, and forgetWindow takes the record off the destroyed
    // window.
    if (ev.type == DestroyNotify) {
        if (ev.xdestroywindow.window == gui.window) forgetWindow(gui);
        return;
    }
    if (ev.xany.window != gui.window) return;
    switch (ev.type) {
        case ButtonPress: onPress(gui, ev.xbutton, redraw); break;
        case ButtonRelease: onRelease(gui, ev.xbutton, redraw); break;
        case KeyPress: redraw |= presetKey(gui, ev.xkey); break;
        case MotionNotify: onMotion(gui, ev.xmotion, redraw); break;
        case LeaveNotify: onLeave(gui, redraw); break;
        case Expose: redraw = true; break;
        default: break;
    }
}

}  // namespace

void serviceWindow(Gui& gui, bool forceRepaint) {
    if (!gui.display) return;
    bool redraw = forceRepaint;
    while (XPending(gui.display) > 0) {
        XEvent ev;
        XNextEvent(gui.display, &ev);
        // The queue is still drained after the window is gone; the check is made per event because
        // forgetWindow may run inside the loop.
        if (gui.window) handle(gui, ev, redraw);
    }
    if (!gui.window) return;
    std::string sig = gui.signature();
    // The signature is compared so a timer tick repaints only when the visible state has changed.
    if (!redraw && sig == gui.lastSignature) return;
    gui.lastSignature = std::move(sig);
    presentFrame(gui);
}

}  // namespace vexgui
