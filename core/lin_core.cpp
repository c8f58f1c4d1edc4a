#include "core/lin_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/reverb_setup.h"
#include "core/setting_glide.h"

namespace vex {

const std::vector<NodePair> MON = {{"g1", "k1"}, {"g2", "k2"}, {"g3", "k3"}, {"g4", "k4"}, {"g6", "k6"}};

namespace {

// Speaker volts to digital full scale, as the nonlinear power amplifier uses.
constexpr double PA_OUT_SCALE = 0.00579406058;

bool sameValves(const Setting& a, const Setting& b) { return std::memcmp(a.tube, b.tube, sizeof a.tube) == 0; }

bool anyNonStock(const Setting& s) { return s.tube[0] != 0 || s.tube[1] != 0 || s.tube[2] != 0; }

}  // namespace

// One version with AVX and one for the baseline. Neither contracts into
// fused multiply-adds, and every lane does the same products and sums in the
// same order, so both give the same bits. AVX needs half the instructions
// and has the registers to walk two full panels at once, the last two also
// with the short last one, which alone would wait on its own few sums.
[[gnu::target("default")]] void PackedRows::apply(const double* z, double x) {
    const int padded = static_cast<int>(out.size());
    int p = 0;
    for (; p + PANEL <= padded; p += PANEL) panels<PANEL / 2>(p, z, x);
    lastPanel(p, z, x);
}

#if VEX_AVX_VERSIONS
[[gnu::target("avx")]] void PackedRows::apply(const double* z, double x) {
    const int padded = static_cast<int>(out.size());
    int p = 0;
    for (; p + 3 * PANEL <= padded; p += 2 * PANEL) panels<PANEL / 2, 2>(p, z, x);
    if (p + 2 * PANEL <= padded)
        panelsAndLast<2>(p, z, x);
    else if (p + PANEL <= padded)
        panelsAndLast<1>(p, z, x);
    else
        lastPanel(p, z, x);
}
#endif

LinCore::LinCore(double rate) : fs(rate), glideA_(glideFactor(rate)) {
    palin.rate = rate;
    pack(sys, rows_);  // the empty system: silence until the first target
}

void LinCore::setTarget(const Target& t) {
    level = t.instLevel;
    tap = t.tapAmp;
    req = t.setting;
    if (!built) {
        work = req;
        parts = t.parts;
        built = true;
        rebuild(false, true);
    } else if (!sameParts(t.parts, parts) || !sameValves(t.setting, work)) {
        parts = t.parts;
        work.ch1 = req.ch1;
        std::memcpy(work.tube, req.tube, sizeof work.tube);
        const std::vector<double> g2Old = sys.g2;
        rebuild(false, true);
        // Keep the capacitor voltages continuous across changed capacitances.
        if (g2Old.size() == sys.g2.size())
            for (int j = 0; j < sys.n; ++j) z[j] += 0.5 * (sys.g2[j] - g2Old[j]) * vc[j];
    } else if (req.ch1 != work.ch1) {
        work.ch1 = req.ch1;
        rebuild(true, true);
    }
    work.lowIn = req.lowIn;
    setPowerAmpAndReverb(t);
}

void LinCore::rebuild(bool crossFade, bool newValves) {
    useTriss = anyNonStock(work);
    if (useTriss && newValves) triss = smallSignal(parts, work, fs);
    net_ = netLin(parts, work, fs, useTriss ? &triss : nullptr);
    net_.prepare("W3", MON, netWork_);
    LinSys next = net_.compile("W3", MON);
    // Without a fade the new system takes over at once, also from a fade
    // still running (its old system belongs to the replaced circuit).
    const bool fade = crossFade && sys.n >= 1;
    if (fade) {
        old = std::move(sys);
        std::swap(rowsOld_, rows_);
    }
    fading = fade;
    fadePos = fade ? 0.0 : 1.0;
    sys = std::move(next);
    pack(sys, rows_);
    if (!fade) {
        // Storage for the fades of later glide steps.
        old = sys;
        pack(old, rowsOld_);
    }
    if (static_cast<int>(z.size()) != sys.n) {
        z.assign(sys.n, 0.0);
        vc.assign(sys.n, 0.0);
        fading = false;
        fadePos = 1.0;
    }
}

// A glide step: the same netlist with new values, compiled into the storage
// of the system that fades out, which the present one then replaces.
void LinCore::retune() {
    if (sys.n < 1 || old.n != sys.n ||
        !rewriteNetLin(parts, work, fs, useTriss ? &triss : nullptr, net_)) {
        rebuild(true, false);
        return;
    }
    std::swap(old, sys);
    std::swap(rowsOld_, rows_);
    if (!net_.compileInto(netWork_, sys) || sys.n != old.n) {
        std::swap(old, sys);
        std::swap(rowsOld_, rows_);
        rebuild(true, false);
        return;
    }
    fading = true;
    fadePos = 0.0;
    pack(sys, rows_);
}

void LinCore::setPowerAmpAndReverb(const Target& t) {
    // Kept ready while the tap leaves it out, as in the nonlinear core.
    palin.setTarget(t.parts, t.setting.presence, t.mismatch);
    setupReverb(reverb, reverbReady, fs, t);
}

void LinCore::reset() {
    std::fill(z.begin(), z.end(), 0.0);
    std::fill(vc.begin(), vc.end(), 0.0);
    fading = false;
    fadePos = 1.0;
    palin.reset();
}

void LinCore::tick() {
    if (++tickCount < 256) return;
    tickCount = 0;
    if (glideSettings(work, req, glideA_)) retune();
}

namespace {

// The capacitor whose voltage monitor m of s is, or -1.
int watchedCapacitor(const LinSys& s, int m) {
    const int n = s.n;
    const double* mc = s.mc.data() + static_cast<std::size_t>(m) * n;
    for (int i = 0; i < n; ++i)
        if (s.md[m] == s.b[i] && std::equal(mc, mc + n, s.A.data() + static_cast<std::size_t>(i) * n)) return i;
    return -1;
}

}  // namespace

void LinCore::pack(const LinSys& s, Packed& r) {
    const int n = s.n;
    r.monitors = std::min(static_cast<int>(s.md.size()), static_cast<int>(std::size(r.monRow)));
    int rows = n + 1;
    for (int m = 0; m < r.monitors; ++m) {
        const int i = watchedCapacitor(s, m);
        r.monRow[m] = i >= 0 ? i : rows++;
    }
    PackedRows& p = r.rows;
    p.resize(rows, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) p.at(i, j) = s.A[static_cast<std::size_t>(i) * n + j];
        p.at(i, n) = s.b[i];
    }
    for (int j = 0; j < n; ++j) p.at(n, j) = s.c[j];
    p.at(n, n) = s.d;
    for (int m = 0; m < r.monitors; ++m) {
        const int row = r.monRow[m];
        if (row < n) continue;
        for (int j = 0; j < n; ++j) p.at(row, j) = s.mc[static_cast<std::size_t>(m) * n + j];
        p.at(row, n) = s.md[m];
    }
}

// Output and capacitor voltages of the present system, and the next
// states; the monitors feed the drive meters. With AVX the state update
// takes four capacitors per instruction (the same arithmetic).
VEX_AVX_CLONES double LinCore::stepSystem(double u) {
    const int n = sys.n;
    rows_.rows.apply(z.data(), u);
    const double* out = rows_.rows.out.data();
    for (int j = 0; j < n; ++j) {
        vc[j] = out[j];
        z[j] = sys.g2[j] * out[j] - z[j];
    }
    for (int m = 0; m < rows_.monitors; ++m) drive[m] = std::max(drive[m], std::fabs(out[rows_.monRow[m]]));
    return out[n];
}

// The same for a mix of the old and the new system: weight e on the new.
double LinCore::stepFading(double u) {
    const int n = sys.n;
    const double e = fadePos;
    rows_.rows.apply(z.data(), u);
    rowsOld_.rows.apply(z.data(), u);
    const double* on = rows_.rows.out.data();
    const double* oo = rowsOld_.rows.out.data();
    for (int i = 0; i < n; ++i) {
        vc[i] = e * on[i] + (1.0 - e) * oo[i];
        z[i] = sys.g2[i] * vc[i] - z[i];
    }
    const int nm = std::min(rows_.monitors, rowsOld_.monitors);
    for (int m = 0; m < nm; ++m)
        drive[m] = std::max(drive[m], std::fabs(e * on[rows_.monRow[m]] + (1.0 - e) * oo[rowsOld_.monRow[m]]));
    const double norm = e * gain + (1.0 - e) * gainOld;
    fadePos = std::min(1.0, e + 1.0 / fadeLen);
    if (fadePos >= 1.0) fading = false;
    return (e * on[n] + (1.0 - e) * oo[n]) / norm;
}

double LinCore::step(double x) {
    const double u = x;
    const double y = fading ? stepFading(u) : stepSystem(u) / gain;
    const double o = y * level / 20.0;
    if (!tap) return o;
    // tick has just wrapped its counter: one presence glide step per 256 samples.
    if (tickCount == 0) palin.glide(1.0 - glideA_);
    const double v = 20.0 * o + reverb.step(20.0 * o);
    return palin.step(v) * PA_OUT_SCALE;
}

}  // namespace vex
