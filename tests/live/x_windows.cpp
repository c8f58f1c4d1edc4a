/*
 * Finds a top-level window by its exact title: it lists the root's direct children, fetches each
 * one's name, and stops at the first match, freeing each name and the list.
 */
#include "tests/live/x_windows.h"

#include <cstring>

namespace livetest {

Window windowTitled(Display* d, const char* title) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (std::strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

}  // namespace livetest
