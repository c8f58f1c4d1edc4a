#pragma once
// The six callables through which the editor record reaches its plug-in.
struct Plugin;
namespace vexgui {
struct Gui;
}

// Installs getParam, setParam, statusLine, gesture, resetPeak and
// requestCurves on gui, each bound to pl (main thread).
void installGuiCallables(Plugin& pl, vexgui::Gui& gui);
