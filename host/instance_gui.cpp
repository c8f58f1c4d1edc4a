// The plug-in's editor through its gui extension.

#include "host/clap_host.h"

namespace vexhost {

// Each gui call looks the extension up again through get_extension instead of caching it.
const clap_plugin_gui* Instance::guiExtension() const { return extension<clap_plugin_gui>(CLAP_EXT_GUI); }

bool Instance::guiIsApiSupported(const char* api, bool floating) const {
    const clap_plugin_gui* gui = guiExtension();
    // Every wrapper returns false, or does nothing, when the plug-in has no gui extension, so
    // callers need not check first.
    return gui && gui->is_api_supported(plugin_, api, floating);
}

bool Instance::guiCreate(const char* api, bool floating) {
    const clap_plugin_gui* gui = guiExtension();
    return gui && gui->create(plugin_, api, floating);
}

void Instance::guiDestroy() {
    if (const clap_plugin_gui* gui = guiExtension()) gui->destroy(plugin_);
}

bool Instance::guiSetParent(unsigned long x11Window) {
    const clap_plugin_gui* gui = guiExtension();
    clap_window window{};
    // Only X11 parents are offered, with the window id passed as an unsigned long.
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = x11Window;
    return gui && gui->set_parent(plugin_, &window);
}

bool Instance::guiShow() {
    const clap_plugin_gui* gui = guiExtension();
    return gui && gui->show(plugin_);
}

bool Instance::guiHide() {
    const clap_plugin_gui* gui = guiExtension();
    return gui && gui->hide(plugin_);
}

bool Instance::guiSetSize(uint32_t width, uint32_t height) {
    const clap_plugin_gui* gui = guiExtension();
    return gui && gui->set_size(plugin_, width, height);
}

// width and height are in-out: the plug-in may replace the requested size with one it accepts, and
// without a gui extension they stay as passed in.
bool Instance::guiAdjustSize(uint32_t& width, uint32_t& height) const {
    const clap_plugin_gui* gui = guiExtension();
    return gui && gui->adjust_size(plugin_, &width, &height);
}

bool Instance::guiGetSize(uint32_t& width, uint32_t& height) const {
    const clap_plugin_gui* gui = guiExtension();
    return gui && gui->get_size(plugin_, &width, &height);
}

}  // namespace vexhost
