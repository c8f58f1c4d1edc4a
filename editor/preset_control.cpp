// The preset control's behaviour: stepping through the bank, the list, and
// saving under a typed name. Everything runs in the timer's tick on the
// main thread; the plug-in does the file work behind the callables.
#include "editor/preset_control.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "editor/panel_layout.h"

namespace vexgui {

namespace {

constexpr double ROW_H = 17;
// The list starts 3 units below the name box and runs to 4 units above the lower panel's bottom.
constexpr double LIST_TOP = PRESET_NAME.y + PRESET_NAME.h + 3;
constexpr double LIST_BOTTOM = LOWER_H - 4;
// A byte limit on the UTF-8 name, not a character limit.
constexpr size_t MAX_NAME_BYTES = 48;

std::string headingOf(const PresetChoice& c) {
    const std::string origin = c.own ? "MY PRESETS" : "FACTORY";
    // Example: one of the user's own presets with category "Clean" gets the heading "MY PRESETS ·
    // Clean".
    return c.category.empty() ? origin : origin + " \u00b7 " + c.category;
}

// The list index of the preset the controls came from, or -1.
int currentChoice(const Gui& gui) {
    const PresetUi& ui = gui.presets;
    const std::string name = gui.presetStatus().name;
    const int n = int(ui.list.size());
    // lastLoaded is preferred while its name still matches, so that when names repeat the entry
    // actually loaded is found. Otherwise the first entry with the same name is used.
    if (ui.lastLoaded >= 0 && ui.lastLoaded < n && ui.list[ui.lastLoaded].name == name) return ui.lastLoaded;
    for (int i = 0; i < n; ++i)
        if (ui.list[i].name == name) return i;
    return -1;
}

void load(Gui& gui, int choice) {
    std::string why;
    PresetUi& ui = gui.presets;
    if (gui.loadPreset(choice, why)) {
        ui.lastLoaded = choice;
        ui.message.clear();
    } else {
        // On failure lastLoaded is left unchanged, and the message carries the reason. choice must
        // index ui.list.
        ui.message = "Cannot load \"" + ui.list[choice].name + "\": " + why;
    }
}

void step(Gui& gui, int direction) {
    // The list is read again on every step, so presets added or removed elsewhere are picked up.
    gui.presets.list = gui.listPresets();
    const int n = int(gui.presets.list.size());
    if (n == 0) return;
    const int at = currentChoice(gui);
    // Steps wrap around. From n−1 going up gives 0, and from 0 going down gives (−1+n)%n = n−1.
    // With no current preset, next goes to the first entry and previous to the last.
    load(gui, at < 0 ? (direction > 0 ? 0 : n - 1) : (at + direction + n) % n);
}

void openList(Gui& gui) {
    gui.presets.list = gui.listPresets();
    gui.presets.listOpen = true;
    gui.presets.message.clear();
}

void listClick(Gui& gui, double X, double Y) {
    // Any click closes the list. Headings have choice −1, so only a click on a preset row loads
    // one.
    gui.presets.listOpen = false;
    for (const ListRow& row : presetListRows(gui.presets.list))
        if (row.choice >= 0 && row.box.contains(X, Y)) load(gui, row.choice);
}

// The name field takes the keyboard while it is open and gives it back.
void startNaming(Gui& gui) {
    PresetUi& ui = gui.presets;
    ui.naming = true;
    ui.confirming = false;
    ui.typed = gui.presetStatus().name;
    ui.message = "Name the preset: Enter saves, Escape cancels";
    int revert = 0;
    // Remembers which window had the focus, so that endNaming can hand it back.
    XGetInputFocus(gui.display, &ui.focusBefore, &revert);
    XSetInputFocus(gui.display, gui.window, RevertToParent, CurrentTime);
    // Typing that follows at once must find the focus moved.
    XSync(gui.display, False);
}

void endNaming(Gui& gui) {
    PresetUi& ui = gui.presets;
    ui.naming = false;
    ui.confirming = false;
    ui.typed.clear();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(gui.display, &focus, &revert);
    // The focus is handed back only if this window still holds it, so a focus moved elsewhere
    // meanwhile stays there.
    if (focus == gui.window) XSetInputFocus(gui.display, ui.focusBefore, RevertToParent, CurrentTime);
    ui.focusBefore = None;
}

// Enter: saves, but a name that exists asks first and the next Enter
// replaces it.
void commitName(Gui& gui) {
    PresetUi& ui = gui.presets;
    const std::string name = ui.typed;
    // A name made only of spaces, or an empty one, is refused.
    if (name.find_first_not_of(' ') == std::string::npos) {
        ui.message = "A preset needs a name";
        return;
    }
    // The first Enter on an existing name only sets confirming. The next Enter skips this check
    // and saves. Any edit clears confirming, so the new name is checked again.
    if (!ui.confirming && gui.presetExists(name)) {
        ui.confirming = true;
        ui.message = "\"" + name + "\" exists: Enter replaces it, Escape keeps it";
        return;
    }
    std::string why;
    ui.message = gui.savePreset(name, why) ? "Saved \"" + name + "\"" : "Not saved: " + why;
    // Cleared after every attempt, failed or not. endNaming leaves message alone, so the result
    // stays on screen.
    ui.lastLoaded = -1;
    endNaming(gui);
}

void dropLastCharacter(std::string& s) {
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xc0) == 0x80) s.pop_back();
    if (!s.empty()) s.pop_back();
}

// XLookupString gives Latin-1; the name is kept as UTF-8.
void appendLatin1(std::string& s, const char* text, int n) {
    // Stops once fewer than two bytes remain, so even a two-byte character never takes the name
    // past 48 bytes.
    for (int i = 0; i < n && s.size() + 2 <= MAX_NAME_BYTES; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C0 controls, DEL and C1 controls are skipped.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;
        if (c < 0x80) {
            s += char(c);
        } else {
            // Latin-1 0x80..0xFF becomes two UTF-8 bytes. Example: 0xE9 becomes C3 A9.
            s += char(0xc0 | (c >> 6));
            s += char(0x80 | (c & 0x3f));
        }
    }
}

}  // namespace

std::vector<ListRow> presetListRows(const std::vector<PresetChoice>& list) {
    std::vector<ListRow> rows;
    double x = PRESET_NAME.x, y = LIST_TOP;
    // When a row would pass LIST_BOTTOM, a new column starts PRESET_NAME.w + 4 to the right, back
    // at LIST_TOP.
    const auto place = [&](int choice, std::string text, double needed) {
        if (y + needed > LIST_BOTTOM) {
            x += PRESET_NAME.w + 4;
            y = LIST_TOP;
        }
        rows.push_back({{x, y, PRESET_NAME.w, ROW_H}, choice, std::move(text)});
        y += ROW_H;
    };
    std::string heading;
    for (int i = 0; i < int(list.size()); ++i) {
        // A heading is added whenever it differs from the previous entry's, so entries with the
        // same heading form one group only if they are adjacent in the list.
        if (std::string h = headingOf(list[i]); h != heading) {
            heading = h;
            place(-1, std::move(h), 2 * ROW_H);  // never a heading alone at a column's foot
        }
        place(i, list[i].name, ROW_H);
    }
    return rows;
}

bool presetClick(Gui& gui, double X, double Y) {
    // Returns false when presets are not wired up or when the click misses every preset control,
    // leaving the click to the caller. An open list, or an open name field, takes every click.
    if (!gui.listPresets) return false;
    PresetUi& ui = gui.presets;
    if (ui.listOpen) {
        listClick(gui, X, Y);
        return true;
    }
    if (ui.naming) {
        if (PRESET_SAVE.contains(X, Y)) commitName(gui);
        else if (!PRESET_NAME.contains(X, Y)) endNaming(gui);
        return true;
    }
    if (PRESET_PREV.contains(X, Y)) step(gui, -1);
    else if (PRESET_NEXT.contains(X, Y)) step(gui, +1);
    else if (PRESET_NAME.contains(X, Y)) openList(gui);
    else if (PRESET_SAVE.contains(X, Y)) startNaming(gui);
    else return false;
    return true;
}

bool presetKey(Gui& gui, XKeyEvent& e) {
    PresetUi& ui = gui.presets;
    if (!ui.naming) {
        if (!ui.listOpen) return false;
        // With the list open, Escape closes it and is consumed. Any other key leaves the list open
        // and is not consumed.
        ui.listOpen = XLookupKeysym(&e, 0) != XK_Escape;
        return !ui.listOpen;
    }
    char text[16];
    KeySym key = NoSymbol;
    const int n = XLookupString(&e, text, sizeof text, &key, nullptr);
    if (key == XK_Return || key == XK_KP_Enter) {
        commitName(gui);
        return true;
    }
    if (key == XK_Escape) {
        ui.message.clear();
        endNaming(gui);
        return true;
    }
    const std::string before = ui.typed;
    if (key == XK_BackSpace) dropLastCharacter(ui.typed);
    else appendLatin1(ui.typed, text, n);
    // Returns false if nothing changed, for example Backspace on an empty name, a key with no
    // text, or a full name, so the caller may pass the key on.
    if (ui.typed == before) return false;
    ui.confirming = false;
    ui.message = "Name the preset: Enter saves, Escape cancels";
    return true;
}

std::string Gui::statusText() const {
    // A preset message, while there is one, replaces the normal status line.
    if (!presets.message.empty()) return presets.message;
    return statusLine ? statusLine() : std::string();
}

}  // namespace vexgui
