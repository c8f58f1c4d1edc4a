// Drawing the preset control and its open list, in lower-panel units.
#include "editor/draw_primitives.h"
#include "editor/preset_control.h"

namespace vexgui {

namespace {

// Marks the naming state (the name box border and the SAVE face and label) and the dot of a moved
// control.
constexpr uint32_t AMBER = 0xe8b04a;

// The rounded path is kept by fill_preserve, so the edge stroke follows the same outline as the
// fill.
void buttonFace(cairo_t* cr, const Box& b, uint32_t edge) {
    qvw::rrect(cr, b.x, b.y, b.w, b.h, 4);
    qvw::rgb(cr, 0x24272d, 1);
    cairo_fill_preserve(cr);
    qvw::rgb(cr, edge, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// A small filled triangle pointing left (-1), right (+1) or down (0).
void arrow(cairo_t* cr, double cx, double cy, int direction, double size) {
    // Down: a triangle 2·size wide and size tall. Left or right: the base is a vertical side
    // 2·size tall at cx - direction·size/2, and the tip is at cx + direction·size/2. For example,
    // size 5 and direction +1 at cx 10 put the base at 7.5 and the tip at 12.5.
    if (direction == 0) {
        cairo_move_to(cr, cx - size, cy - size / 2);
        cairo_line_to(cr, cx + size, cy - size / 2);
        cairo_line_to(cr, cx, cy + size / 2);
    } else {
        cairo_move_to(cr, cx - direction * size / 2, cy - size);
        cairo_line_to(cr, cx - direction * size / 2, cy + size);
        cairo_line_to(cr, cx + direction * size / 2, cy);
    }
    cairo_close_path(cr);
    cairo_fill(cr);
}

void stepButton(cairo_t* cr, const Box& b, int direction) {
    buttonFace(cr, b, 0x3a3e46);
    qvw::rgb(cr, 0xcfd1d6, 1);
    // The arrow is centred in the box. PRESET_PREV {236, 4, 24, 19} gives a centre of (248, 13.5),
    // and with direction -1 the tip lands at 245.5.
    arrow(cr, b.x + b.w / 2, b.y + b.h / 2, direction, 5);
}

// The name (or the field being typed), cut at the box's edge.
void nameText(cairo_t* cr, const std::string& s, double right) {
    // save and restore limit the clip to this text alone. The clip starts 2 units inside the box's
    // left edge; the text starts at x + 9 with its baseline at y + 14.
    cairo_save(cr);
    cairo_rectangle(cr, PRESET_NAME.x + 2, PRESET_NAME.y, right - PRESET_NAME.x - 2, PRESET_NAME.h);
    cairo_clip(cr);
    qvw::text(cr, s, PRESET_NAME.x + 9, PRESET_NAME.y + 14, 12, false, 0);
    cairo_restore(cr);
}

void nameBox(const Gui& gui, cairo_t* cr, const PresetStatus& status) {
    const PresetUi& ui = gui.presets;
    const Box& b = PRESET_NAME;
    qvw::rrect(cr, b.x, b.y, b.w, b.h, 4);
    qvw::rgb(cr, ui.naming ? 0x23211c : 0x101114, 1);
    cairo_fill_preserve(cr);
    // Naming takes precedence over an open list in choosing the border colour.
    qvw::rgb(cr, ui.naming ? AMBER : ui.listOpen ? 0x8d919a : 0x4a4e56, 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (ui.naming) {
        qvw::rgb(cr, 0xf2eee2, 1);
        // While naming, the clip reaches 4 units from the right edge and no drop arrow or dot is
        // drawn, so typed text may use that room.
        nameText(cr, ui.typed + "\u2502", b.x + b.w - 4);
        return;
    }
    qvw::rgb(cr, 0xe6e2d6, 1);
    // The clip ends at MOVED_MARK_X - 8 = 484, before the dot (radius 3.5) and the drop arrow
    // centred at 264 + 250 - 11 = 503. It ends there even when no dot is drawn.
    nameText(cr, status.name, MOVED_MARK_X - 8);
    if (status.moved) {
        qvw::rgb(cr, AMBER, 1);
        cairo_arc(cr, MOVED_MARK_X, MOVED_MARK_Y, 3.5, 0, 2 * qvw::PI);
        cairo_fill(cr);
    }
    qvw::rgb(cr, 0x8d919a, 1);
    arrow(cr, b.x + b.w - 11, b.y + b.h / 2, 0, 4);
}

}  // namespace

void drawPresetControl(const Gui& gui, cairo_t* cr) {
    // Without a status callback nothing is drawn, not even the label. The status is read once and
    // passed on to nameBox.
    if (!gui.presetStatus) return;
    const PresetStatus status = gui.presetStatus();
    qvw::rgb(cr, 0x6c7079, 1);
    qvw::text(cr, "PRESET", PRESET_PREV.x - 8, 19, 12, false, 2);
    stepButton(cr, PRESET_PREV, -1);
    nameBox(gui, cr, status);
    stepButton(cr, PRESET_NEXT, +1);
    buttonFace(cr, PRESET_SAVE, gui.presets.naming ? AMBER : 0x3a3e46);
    qvw::rgb(cr, gui.presets.naming ? AMBER : 0xcfd1d6, 1);
    qvw::text(cr, "SAVE", PRESET_SAVE.x + PRESET_SAVE.w / 2, PRESET_SAVE.y + 13.5, 11, true, 1);
}

void drawPresetList(const Gui& gui, cairo_t* cr) {
    if (!gui.presets.listOpen) return;
    const std::vector<ListRow> rows = presetListRows(gui.presets.list);
    // The columns, each filled whole first so that no seam between two
    // rows lets the panel show through.
    std::vector<Box> columns;
    for (const ListRow& row : rows) {
        // A new column starts whenever a row's x differs from the last column's x, so the rows of
        // one column must follow each other. The column's height stretches to its latest row: rows
        // at y 25 and 41, each 16 tall, give 41 + 16 - 25 = 32.
        if (columns.empty() || columns.back().x != row.box.x) columns.push_back({row.box.x, row.box.y, row.box.w, 0});
        columns.back().h = row.box.y + row.box.h - columns.back().y;
    }
    for (const Box& c : columns) {
        cairo_rectangle(cr, c.x, c.y, c.w, c.h);
        qvw::rgb(cr, 0x141619, 1);
        cairo_fill(cr);
    }
    // The current preset is found by comparing its name with each row's text, so every row whose
    // text matches is highlighted.
    const std::string current = gui.presetStatus ? gui.presetStatus().name : std::string();
    for (const ListRow& row : rows) {
        const Box& b = row.box;
        const bool heading = row.choice < 0;
        if (heading || row.text == current) {
            cairo_rectangle(cr, b.x, b.y, b.w, b.h);
            qvw::rgb(cr, heading ? 0x1d1f24 : 0x2c4a6a, 1);
            cairo_fill(cr);
        }
        qvw::rgb(cr, heading ? AMBER : 0xdcdad2, 1);
        // Headings are drawn bold at size 10 with an 8-unit indent; presets at size 12 with a
        // 16-unit indent.
        qvw::text(cr, row.text, b.x + (heading ? 8 : 16), b.y + 12.5, heading ? 10 : 12, heading, 0);
    }
    // Outlines are stroked last, over the rows, on half-unit offsets so that a 1-unit line covers
    // whole units instead of straddling them.
    for (const Box& c : columns) {
        cairo_rectangle(cr, c.x - 0.5, c.y - 0.5, c.w + 1, c.h + 1);
        qvw::rgb(cr, 0x5a5e66, 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

}  // namespace vexgui
