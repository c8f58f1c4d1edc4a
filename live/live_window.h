#pragma once
// The top-level X11 window of vex-live: the plug-in's editor embedded
// through its gui extension, and under it a status strip of the host's own
// (xruns since start, rate, period, callback time). Main thread.

#include <cstdint>
#include <string>

#include "host/clap_host.h"

namespace vexlive {

inline constexpr const char* WINDOW_TITLE = "Tavrel VEX 50 Preamp";

class LiveWindow {
public:
    LiveWindow() = default;
    ~LiveWindow();
    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // Opens the display and the window, sized for the editor at width
    // pixels (0: the size the plug-in proposes), and shows the editor in it.
    vexhost::Status open(vexhost::Instance& instance, uint32_t width);
    // The X connection's descriptor, for the main loop to wait on.
    int connection() const;
    // Handles the X events waiting; false once the player closed the window.
    bool handleEvents();
    void setStatus(const std::string& text);
    // The editor first, then the window and the display.
    void close();

private:
    void drawStatus();

    // Xlib's types, kept out of this header: Xlib defines Status as a macro.
    void* display_ = nullptr;      // Display*
    unsigned long window_ = 0;     // Window
    void* gc_ = nullptr;           // GC
    unsigned long deleteWindow_ = 0;  // Atom
    vexhost::Instance* instance_ = nullptr;
    bool editorCreated_ = false;
    uint32_t editorWidth_ = 0, editorHeight_ = 0;
    std::string status_;
};

}  // namespace vexlive
