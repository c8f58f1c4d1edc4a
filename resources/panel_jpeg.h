#pragma once
// The front-panel picture, compiled into the plug-in as the bytes of its
// progressive JPEG file (resources/panel.jpg; tools/panel_art.cpp draws it).

namespace vexgui {

extern const unsigned char PANEL_JPEG[];
extern const unsigned long PANEL_JPEG_SIZE;

}  // namespace vexgui
