#pragma once
// The callables through which the editor record reaches its plug-in.
struct Plugin;
namespace vexgui {
struct Gui;
}

// Installs the preset control's callables (preset/editor_presets.cpp).
void installPresetCallables(Plugin& pl, vexgui::Gui& gui);

// Installs getParam, setParam, statusLine, gesture, resetPeak and
// requestCurves on gui, and the preset callables, each bound to pl (main
// thread).
void installGuiCallables(Plugin& pl, vexgui::Gui& gui);
