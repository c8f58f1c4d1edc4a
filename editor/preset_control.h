#pragma once
// The preset control in the top row of the lower panel, in lower-panel
// units: the previous arrow, the name box (a click opens the list, a dot
// lights when a control has moved since the preset was loaded), the next
// arrow and SAVE, which turns the name box into a field for the new name.
// The list drops below the name box, in columns when it is long.
#include <X11/Xlib.h>
#include <cairo/cairo.h>

#include <string>
#include <vector>

#include "editor/gui.h"
#include "editor/panel_layout.h"

namespace vexgui {

struct Box {
    double x, y, w, h;
    bool contains(double X, double Y) const { return X >= x && X <= x + w && Y >= y && Y <= y + h; }
};

// All within the room the panel keeps free for it (PRESET_ROOM_*).
inline constexpr Box PRESET_PREV = {236, 4, 24, 19};
inline constexpr Box PRESET_NAME = {264, 4, 250, 19};
inline constexpr Box PRESET_NEXT = {518, 4, 24, 19};
inline constexpr Box PRESET_SAVE = {548, 4, 56, 19};
static_assert(PRESET_SAVE.x + PRESET_SAVE.w <= PRESET_ROOM_X + PRESET_ROOM_W &&
                  PRESET_NAME.y + PRESET_NAME.h <= PRESET_ROOM_Y + PRESET_ROOM_H,
              "the control stays in its room");
// Centre of the dot that marks a moved control, inside the name box.
inline constexpr double MOVED_MARK_X = 492, MOVED_MARK_Y = 13.5;

// One row of the open list: a category heading (choice -1) or a preset
// (its index in the list).
struct ListRow {
    Box box;
    int choice;
    std::string text;
};
std::vector<ListRow> presetListRows(const std::vector<PresetChoice>& list);

// A left click at a lower-panel point; true when the control took it (an
// open list or name field takes every click).
bool presetClick(Gui& gui, double X, double Y);
// A key while the name field is open; true when something changed.
bool presetKey(Gui& gui, XKeyEvent& e);

void drawPresetControl(const Gui& gui, cairo_t* cr);
void drawPresetList(const Gui& gui, cairo_t* cr);

}  // namespace vexgui
