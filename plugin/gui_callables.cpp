/*
 * Binds each of the editor record's callables to one plug-in instance by capturing its address, so
 * each callable forwards to the plug-in function of the same role.
 */
#include "plugin/gui_callables.h"

#include "editor/gui.h"
#include "plugin/curve_job.h"
#include "plugin/plugin.h"

void installGuiCallables(Plugin& pl, vexgui::Gui& gui) {
    Plugin* p = &pl;
    gui.getParam = [p](int i) { return getParam(*p, i); };
    gui.setParam = [p](int i, double v) { setParam(*p, i, v); };
    gui.statusLine = [p] { return statusLine(*p); };
    gui.gesture = [p](int i, bool begin) { gesture(*p, i, begin); };
    gui.resetPeak = [p] { resetPeak(*p); };
    gui.requestCurves = [p](std::vector<double>& now, std::vector<double>& stock) { requestCurves(p, now, stock); };
    installPresetCallables(pl, gui);
}
