// The LV2 UI as a host embeds it: our window inside the host's parent with
// the plug-in's editor inside it, driven by the host's idle calls. A real
// pointer (XTest) turns a knob: the change reaches the host through the
// write function inside a ui:touch grab, with instance-access (the running
// instance's editor) and without it (the UI's own instance, which follows
// the host's port events). The host can resize the UI.
#include <gtest/gtest.h>

// The CLAP host's declarations come before Xlib's macros.
#include "tests/editor/editor_rig.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "clap/vex_params.h"
#include "tests/lv2/lv2_rig.h"

namespace {

constexpr uint32_t TREBLE = P_TREBLE;
constexpr double RATE = 48000.0;
constexpr uint32_t BLOCK = 256;

// What the UI told the host.
struct HostSide {
    std::vector<std::pair<uint32_t, float>> writes;
    std::vector<std::pair<uint32_t, bool>> touches;
    int width = 0, height = 0;
};

void writeFn(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    if (format == 0 && size == sizeof(float))
        static_cast<HostSide*>(c)->writes.push_back({port, *static_cast<const float*>(buffer)});
}
void touchFn(LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
    static_cast<HostSide*>(h)->touches.push_back({port, grabbed});
}
int resizeFn(LV2UI_Feature_Handle h, int w, int hgt) {
    static_cast<HostSide*>(h)->width = w;
    static_cast<HostSide*>(h)->height = hgt;
    return 0;
}

const LV2UI_Descriptor* uiDescriptor() {
    const LilvPlugin* p = lv2test::findPlugin(lv2test::STEREO);
    if (!p) return nullptr;
    LilvUIs* uis = lilv_plugin_get_uis(p);
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    lilv_uis_free(uis);
    void* module = dlopen(path, RTLD_NOW);
    lilv_free(path);
    auto* entry = module ? reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module, "lv2ui_descriptor")) : nullptr;
    return entry ? entry(0) : nullptr;
}

class Lv2Ui : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        desc = uiDescriptor();
        ASSERT_NE(desc, nullptr);
        ASSERT_TRUE(dsp.ok());
        dsp.activate();
        play(4);
        parent = xtest::makeParent(conn.display, 1200, 673);
        touch = {&host, touchFn};
        resize = {&host, resizeFn};
        features = {{LV2_UI__parent, reinterpret_cast<void*>(uintptr_t(parent))},
                    {LV2_UI__touch, &touch},
                    {LV2_UI__resize, &resize},
                    {LV2_URID__map, dsp.urids().map()}};
        if (GetParam()) features.push_back({LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(dsp.instance())});
        for (const LV2_Feature& f : features) featureList.push_back(&f);
        featureList.push_back(nullptr);
        handle = desc->instantiate(desc, lv2test::STEREO, "", writeFn, &host, &widget, featureList.data());
        ASSERT_NE(handle, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*>(desc->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle, nullptr);
    }
    void TearDown() override {
        if (handle) desc->cleanup(handle);
        if (parent) XDestroyWindow(conn.display, parent);
        if (conn.display) XSync(conn.display, False);
    }

    void play(int blocks) {
        const std::vector<float> x(BLOCK, 0.01f);
        for (int b = 0; b < blocks; ++b) dsp.run({x.data(), x.data()}, BLOCK);
    }

    // Idle calls (and audio blocks beside them) until done() holds.
    bool idleUntil(const std::function<bool()>& done) {
        for (int tick = 0; tick < 200; ++tick) {
            idle->idle(handle);
            play(1);
            if (done()) return true;
            XSync(conn.display, False);
        }
        return false;
    }

    void wheelUpOverTreble() {
        // The TREBLE knob of the photograph (2430 units wide) at 1200 px.
        const int x = int(std::lround(1145.3 * 1200 / 2430.0)), y = int(std::lround(168.6 * 1200 / 2430.0));
        XTestFakeMotionEvent(conn.display, DefaultScreen(conn.display), x, y, CurrentTime);
        XTestFakeButtonEvent(conn.display, 4, True, CurrentTime);
        XTestFakeButtonEvent(conn.display, 4, False, CurrentTime);
        XSync(conn.display, False);
    }

    xtest::Connection conn;
    lv2test::Rig dsp{lv2test::STEREO, RATE, BLOCK, BLOCK};
    const LV2UI_Descriptor* desc = nullptr;
    Window parent = 0;
    HostSide host;
    LV2UI_Touch touch{};
    LV2UI_Resize resize{};
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};

TEST_P(Lv2Ui, EditorSitsInOurWindowInsideTheParent) {
    const Window ours = Window(reinterpret_cast<uintptr_t>(widget));
    EXPECT_EQ(xtest::onlyChild(conn.display, parent), ours);
    EXPECT_NE(xtest::onlyChild(conn.display, ours), 0u) << "the editor's window";
    EXPECT_EQ(host.width, 1200);
    EXPECT_EQ(host.height, 673);
}

TEST_P(Lv2Ui, AKnobTurnReachesTheHostInsideATouch) {
    const float start = GetParam() ? 8.0f : 3.0f;
    if (!GetParam()) {
        // The host's value of the port, which the UI's own instance takes.
        desc->port_event(handle, TREBLE, sizeof(float), 0, &start);
    }
    ASSERT_TRUE(idleUntil([] { return true; }));
    wheelUpOverTreble();
    ASSERT_TRUE(idleUntil([&] { return !host.writes.empty() && host.touches.size() >= 2; }));
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].first, TREBLE);
    EXPECT_FLOAT_EQ(host.writes[0].second, start + 0.2f);
    const std::vector<std::pair<uint32_t, bool>> touches = {{TREBLE, true}, {TREBLE, false}};
    EXPECT_EQ(host.touches, touches);
    if (GetParam()) {
        // The running instance changed at once: its state says so.
        const std::string state = dsp.savedStateText();
        EXPECT_NE(state.find(std::to_string(TREBLE) + "=8.1999"), std::string::npos) << state;
    }
}

TEST_P(Lv2Ui, HostResizesTheEditor) {
    const auto* ours = static_cast<const LV2UI_Resize*>(desc->extension_data(LV2_UI__resize));
    ASSERT_NE(ours, nullptr);
    ASSERT_EQ(ours->ui_resize(handle, 1800, 1009), 0);
    const Window editor = xtest::onlyChild(conn.display, Window(reinterpret_cast<uintptr_t>(widget)));
    ASSERT_NE(editor, 0u);
    XWindowAttributes a{};
    EXPECT_TRUE(idleUntil([&] {
        XGetWindowAttributes(conn.display, editor, &a);
        return a.width == 1800;
    }));
    EXPECT_EQ(a.height, 1009);
}

INSTANTIATE_TEST_SUITE_P(Access, Lv2Ui, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithInstanceAccess" : "OwnInstance"; });

}  // namespace
