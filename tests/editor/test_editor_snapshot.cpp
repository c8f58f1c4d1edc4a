// The headless editor picture end to end: vex-render loads the real plug-in
// module through clap_entry, asks for its snapshot extension and the
// plug-in draws its editor into a PNG, read back here with cairo.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cairo/cairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/editor/pixels.h"
#include "tests/support/shell_text.h"

namespace {

namespace fs = std::filesystem;

using vextest::quoted;
using vextest::slurp;

struct RunResult {
    int exitCode = -1;
    std::string err;
};

class EditorSnapshot : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "vex-snapshot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // cairo and fontconfig keep process-wide font caches that nobody frees
    // (they are shared with the host); once the module is unloaded, a
    // sanitizer build's leak check would report them as the renderer's.
    RunResult run(const std::vector<std::string>& args) const {
        std::string command = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + quoted(VEX_RENDER) + " --plugin " +
                              quoted(VEX50_CLAP);
        for (const std::string& a : args) command.append(" ").append(quoted(a));
        command.append(" >/dev/null 2>").append(quoted(file("stderr.txt")));
        const int status = std::system(command.c_str());
        RunResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = slurp(file("stderr.txt"));
        return r;
    }

    fs::path dir_;
};

TEST_F(EditorSnapshot, PictureHasTheWindowSizeForTheWidth) {
    struct Row {
        const char* label;
        std::vector<std::string> width;
        int w, h;
    };
    const Row rows[] = {
        {"default width", {}, 1200, 673},
        {"narrowest", {"--width", "600"}, 600, 336},
        {"widest", {"--width=2600"}, 2600, 1458},
    };
    for (const Row& row : rows) {
        const fs::path png = file("editor.png");
        std::vector<std::string> args = {"--editor-png", png.string()};
        args.insert(args.end(), row.width.begin(), row.width.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.exitCode, 0) << row.label << ": " << r.err;
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << row.label;
        EXPECT_EQ(cairo_image_surface_get_width(s), row.w) << row.label;
        EXPECT_EQ(cairo_image_surface_get_height(s), row.h) << row.label;
        cairo_surface_destroy(s);
        fs::remove(png);
    }
}

// The parameters given on the command line reach the picture: the jack ring
// moves to the LOW jack (at 2430 pixels wide one picture unit is one pixel).
TEST_F(EditorSnapshot, PictureShowsTheSettingGiven) {
    const fs::path png = file("low.png");
    const RunResult r = run({"--set", "Input jack=LOW (~30 mV)", "--editor-png", png.string(), "--width", "2430"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    const pixtest::Rgb ring = pixtest::packed(0xe0382a);
    EXPECT_EQ(pixtest::at(s, 272 - 46, 218), ring) << "ring at the LOW jack";
    EXPECT_NE(pixtest::at(s, 116 - 48, 218), ring) << "no ring at the HIGH jack";
    // The response of the setting was computed before drawing: its blue
    // curve is in the plot (below the picture and the two strips).
    const int plotTop = 358 + static_cast<int>(196 * 2430 / 1200.0);
    bool curveDrawn = false;
    for (int y = plotTop; y < cairo_image_surface_get_height(s) && !curveDrawn; ++y)
        for (int x = 0; x < 2430 && !curveDrawn; x += 3) curveDrawn = pixtest::at(s, x, y) == pixtest::packed(0x4da3ff);
    EXPECT_TRUE(curveDrawn);
    cairo_surface_destroy(s);
}

TEST_F(EditorSnapshot, WidthOutsideTheRangeIsAOneLineError) {
    for (const char* width : {"599", "2601", "0", "wide", "1200.5"}) {
        const fs::path png = file("never.png");
        const RunResult r = run({"--editor-png", png.string(), "--width", width});
        EXPECT_NE(r.exitCode, 0) << width;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << width << ": " << r.err;
        EXPECT_NE(r.err.find("600 to 2600"), std::string::npos) << width << ": " << r.err;
        EXPECT_FALSE(fs::exists(png)) << width;
    }
}

TEST_F(EditorSnapshot, UnwritablePictureIsAnErrorAndLeavesNothing) {
    const fs::path png = file("missing-folder") / "editor.png";
    const RunResult r = run({"--editor-png", png.string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(png.parent_path()));
}

TEST_F(EditorSnapshot, WidthWithoutAPictureIsAnError) {
    const RunResult r = run({"--width", "800"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("--editor-png"), std::string::npos) << r.err;
}

}  // namespace
