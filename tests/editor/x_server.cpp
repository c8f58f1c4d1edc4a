// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "tests/editor/x_server.h"

#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace xtest {

namespace {

std::atomic<int> g_errors{0};

class PrivateServer : public ::testing::Environment {
public:
    // A private server even when DISPLAY names one: the tests move the
    // pointer, which must neither disturb a desktop nor be shared between
    // test programs running in parallel. DISPLAY serves when Xvfb is
    // missing.
    void SetUp() override {
        start();
        const char* given = std::getenv("DISPLAY");
        if (!problem.empty() && given && *given) problem.clear();
    }

    void TearDown() override {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string problem;

private:
    // Xvfb writes its display number to the pipe once it accepts
    // connections: reading it is the signal that the server is ready.
    // Without -noreset the server would restart (and refuse connections
    // for a moment) each time its last client leaves.
    void start() {
        int fds[2];
        if (pipe(fds) != 0) {
            problem = "no pipe for Xvfb";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const std::string fd = std::to_string(fds[1]);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                   "-noreset", "+extension", "Composite", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            problem = "no X server: DISPLAY is unset and Xvfb did not start (is the xvfb package installed?)";
            TearDown();
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        if (!waitForConnection()) problem = "Xvfb on :" + number + " accepts no connection";
    }

    static bool waitForConnection() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (Display* d = XOpenDisplay(nullptr)) {
                XCloseDisplay(d);
                return true;
            }
            usleep(20000);
        }
        return false;
    }

    pid_t pid_ = -1;
};

PrivateServer* const g_server = static_cast<PrivateServer*>(::testing::AddGlobalTestEnvironment(new PrivateServer));

}  // namespace

const std::string& serverProblem() { return g_server->problem; }

int countingHandler(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

int errorsSeen() { return g_errors.load(); }

void forgetErrors() { g_errors.store(0); }

Connection::Connection() {
    XSetErrorHandler(countingHandler);
    display = XOpenDisplay(nullptr);
}

Connection::~Connection() {
    if (display) XCloseDisplay(display);
}

Window makeParent(Display* d, int width, int height, bool argb) {
    const int screen = DefaultScreen(d);
    XSetWindowAttributes wa{};
    wa.override_redirect = True;
    wa.background_pixel = 0;
    wa.border_pixel = 0;
    unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
    Visual* visual = DefaultVisual(d, screen);
    int depth = DefaultDepth(d, screen);
    if (argb) {
        XVisualInfo info;
        if (!XMatchVisualInfo(d, screen, 32, TrueColor, &info)) return 0;
        visual = info.visual;
        depth = 32;
        wa.colormap = XCreateColormap(d, RootWindow(d, screen), visual, AllocNone);
        mask |= CWColormap;
    }
    const Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, unsigned(width), unsigned(height), 0, depth,
                                   InputOutput, visual, mask, &wa);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

Window onlyChild(Display* d, Window parent) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count)) return 0;
    const Window child = count == 1 ? children[0] : 0;
    if (children) XFree(children);
    return child;
}

unsigned long pixelAt(Display* d, Window window, int x, int y) {
    XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
    XDestroyImage(image);
    return pixel;
}

}  // namespace xtest
