/*
 * Implements the test session: module() opens the plug-in once, Session builds and activates one
 * instance from it, and render() feeds audio through that instance block by block, sending
 * parameter events with a single block. The sine and band-noise generators produce deterministic
 * test input at RATE.
 */
#include "tests/engine/plugin_session.h"

#include <algorithm>
#include <cmath>

namespace e2e {

namespace {

constexpr double PI = 3.14159265358979323846;

}  // namespace

// The module stays loaded for the whole test program, so that its
// process-wide operating-point caches persist from one instance to the next,
// as they do in a host.
std::shared_ptr<vexhost::Module> module() {
    // Initialised once, on first call; if opening fails the pointer stays null, and every later
    // Session reports ok() false.
    static const std::shared_ptr<vexhost::Module> mod = [] {
        std::shared_ptr<vexhost::Module> m;
        if (!vexhost::openModule(VEX_CLAP_PATH, m)) m.reset();
        return m;
    }();
    return mod;
}

Session::Session(double rate, const Params& initial, Mode mode, const vexhost::HostOptions& host)
    : block_(2), out_(2) {
    std::unique_ptr<vexhost::Instance> inst;
    const std::shared_ptr<vexhost::Module> mod = module();
    // Each failed step returns before inst_ is set, so ok() tells whether all of them succeeded.
    if (!mod || !mod->createInstance(inst, {}, host)) return;
    if (mode == Mode::Offline && !inst->setRenderMode(CLAP_RENDER_OFFLINE)) return;
    // Parameters are flushed before activate(), so the first core is built with them in force.
    if (!initial.empty() && !inst->flushParams(events(initial))) return;
    if (!inst->activate(rate, 1, BLOCK)) return;
    // With capacity reserved up front, the assign() calls in render() need no reallocation.
    for (auto& c : block_) c.reserve(BLOCK);
    for (auto& c : out_) c.reserve(BLOCK);
    inst_ = std::move(inst);
}

std::vector<vexhost::EventBytes> events(const Params& params) {
    std::vector<vexhost::EventBytes> list;
    for (const auto& [id, value] : params) list.push_back(vexhost::paramValueEvent(0, clap_id(id), value));
    return list;
}

Stereo Session::render(const Stereo& in, const Params& params, size_t at) {
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    const std::vector<vexhost::EventBytes> ev = events(params), none;
    for (size_t pos = 0; pos < in.l.size(); pos += BLOCK) {
        const size_t n = std::min(size_t(BLOCK), in.l.size() - pos);
        block_[0].assign(in.l.begin() + long(pos), in.l.begin() + long(pos + n));
        block_[1].assign(in.r.begin() + long(pos), in.r.begin() + long(pos + n));
        // Events go only with the block whose range contains `at`: with BLOCK 256 and at 300, the
        // block at 256..511 gets them; an `at` past the end sends none.
        const bool send = at >= pos && at < pos + n;
        inst_->process(block_, out_, send ? ev : none);
        std::copy(out_[0].begin(), out_[0].end(), out.l.begin() + long(pos));
        std::copy(out_[1].begin(), out_[1].end(), out.r.begin() + long(pos));
    }
    return out;
}

Stereo both(const std::vector<float>& x) { return {x, x}; }

std::vector<float> sine(size_t n, double freq, double amp) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2.0 * PI * freq * double(i) / RATE));
    return x;
}

std::vector<float> bandNoise(size_t n, double amp) {
    std::vector<float> x(n);
    unsigned seed = 12345;
    const double lo = std::exp(-2 * PI * 100.0 / RATE), hi = std::exp(-2 * PI * 5000.0 / RATE);
    double l1 = 0, l2 = 0, h = 0;
    for (float& v : x) {
        // The fixed seed makes every call return the same samples.
        seed = seed * 1664525u + 1013904223u;
        const double w = double(seed >> 8) / double(1 << 24) - 0.5;
        l1 = hi * l1 + (1 - hi) * w;
        l2 = hi * l2 + (1 - hi) * l1;
        h = lo * h + (1 - lo) * l2;
        // Two 5 kHz low-passes minus a 100 Hz low-pass of their output leave the band; the 3.0
        // brings the peak to about amp.
        v = float(amp * 3.0 * (l2 - h));
    }
    return x;
}

}  // namespace e2e
