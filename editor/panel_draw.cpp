/*
 * Paints one whole frame: every parameter is read once into a Frame with the two scales, then the
 * background, photograph, photo overlay, lower panel, hover hint and finally the open preset list
 * are drawn in that order, each later layer over the earlier ones. The lower panel and the preset
 * list are drawn in 1200-unit coordinates whose origin is moved down below the scaled photograph.
 */
#include "editor/draw_primitives.h"
#include "editor/panel_draw.h"
#include "editor/panel_layout.h"
#include "editor/preset_control.h"

namespace vexgui {

namespace {

Frame readFrame(const Gui& gui) {
    Frame f;
    // Without an installed getParam every value reads as 0, so a frame can still be drawn before
    // the plug-in has hooked the record up.
    for (int i = 0; i < N_PARAMS; ++i) f.v[i] = gui.getParam ? gui.getParam(i) : 0.0;
    f.s = gui.width / PHOTO_W;
    f.t = gui.width / LOWER_W;
    return f;
}

// The save and restore keep the lower-panel translation and scale from reaching the hover hint,
// which works in window pixels.
void drawLowerPanel(Gui& gui, cairo_t* cr, const Frame& f) {
    cairo_save(cr);
    cairo_translate(cr, 0, PHOTO_H * f.s);
    cairo_scale(cr, f.t, f.t);
    drawControlStrip(gui, cr, f);
    drawPresetControl(gui, cr);
    drawValveStrip(gui, cr, f);
    requestCurvesIfDue(gui, f);
    drawPlot(gui, cr, f);
    cairo_restore(cr);
}

}  // namespace

void Gui::drawTo(cairo_t* cr) {
    // A zero width would give zero scales, so nothing is drawn at all.
    if (width <= 0) return;
    const Frame f = readFrame(*this);
    cairo_save(cr);
    qvw::rgb(cr, 0x0a0a0a, 1);
    cairo_paint(cr);
    paintPhotograph(*this, cr, f.s);
    drawPhotoOverlay(*this, cr, f);
    drawLowerPanel(*this, cr, f);
    drawHoverHint(*this, cr, f);
    // The open preset list lies over everything.
    cairo_translate(cr, 0, PHOTO_H * f.s);
    cairo_scale(cr, f.t, f.t);
    drawPresetList(*this, cr);
    cairo_restore(cr);
}

}  // namespace vexgui
