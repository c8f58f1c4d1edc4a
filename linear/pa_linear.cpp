#include "linear/pa_linear.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dk/compiler.h"
#include "poweramp/pa_cache.h"

namespace vex {

namespace {

bool samePartVals(const tpa::Vals& a, const double* b) {
    return std::memcmp(&a, b, sizeof(double) * tpa::N_PART_VALS) == 0;
}

// Current scale of output pentode d (the other valves: 1) at a mismatch.
double valveScale(const tpa::Core& core, int d, double mismatch) {
    if (d == core.built.pent[0]) return 1 + mismatch / 2;
    if (d == core.built.pent[1]) return 1 - mismatch / 2;
    return 1.0;
}

// Every nonzero entry of every valve's Jacobian as the core's last step left
// it, in device order, as emit(current port, voltage port, conductance): the
// current of port r follows the voltage of port c of the same valve. The
// pentodes' screen and plate rows carry the current scale they ran with
// (ranMismatch); they are rescaled to the one requested (mismatch).
template <class Emit>
void valveConductances(const tpa::Core& core, double ranMismatch, double mismatch, Emit emit) {
    const auto& rn = core.runner;
    for (int di = 0; di < static_cast<int>(rn.devs.size()); ++di) {
        const dk::Dev& d = rn.devs[di];
        if (d.kind != tpa::TRIODE && d.kind != tpa::PENTODE) continue;
        const double rescale = valveScale(core, di, mismatch) / valveScale(core, di, ranMismatch);
        for (int r = 0; r < d.np; ++r)
            for (int c = 0; c < d.np; ++c) {
                const double g = jacobianAt(rn, d, r, c);
                if (g == 0.0) continue;
                emit(d.port + r, d.port + c, d.kind == tpa::PENTODE && r > 0 ? g * rescale : g);
            }
    }
}

// Appends one controlled source per valve conductance.
void linearisedValves(const tpa::Core& core, double ranMismatch, double mismatch, dk::Net& net) {
    valveConductances(core, ranMismatch, mismatch, [&](int r, int c, double g) {
        const dk::Port pr = core.net.ports[r], pc = core.net.ports[c];
        net.vcs.push_back({pr.a, pr.b, pc.a, pc.b, g});
    });
}

}  // namespace

// A core that has never run has an all-zero device Jacobian: linearised as it
// is, the amplifier would have no valve gain. A single sample of silence only
// evaluates the valves at the guessed start, where one EL34 is still nearly
// cut off (about -46 dB of gain); a few samples bring both output valves into
// conduction and the gain to within about half a decibel of the settled value,
// at a cost far below a full settling.
constexpr int kQuickSettleSamples = 10;

tpa::Core linearisableCore(double rate, const tpa::Vals& vals) {
    tpa::Core core = PaDk::settled(rate, vals, false, nullptr);
    if (core.samples == 0) {
        for (int i = 0; i < kQuickSettleSamples; ++i) core.run(0.0, 0.0, 0.0, 0.0);
    }
    return core;
}

void PaLin::setTarget(const Parts& parts, double presence, double mismatch) {
    const tpa::Vals t = paVals(parts, presence, mismatch);
    std::memcpy(target, &t, sizeof target);
    presTarget = presence;
    misTarget = mismatch;
    if (ready && samePartVals(vals, target)) {
        // A new mismatch waits for the next glide step, which recompiles
        // once for it and presence: at most one recompile per glide period
        // however often the host sends changes.
        if (t.mismatch != vals.mismatch) {
            vals.mismatch = t.mismatch;
            mismatchMoved_ = true;
        }
        return;
    }
    core = linearisableCore(rate, t);
    ranMismatch_ = core.vals.mismatch;
    ready = true;
    vals = t;
    build();
}

void PaLin::build() {
    mismatchMoved_ = false;
    core.apply(vals);
    net_ = core.net;
    firstValveVc_ = static_cast<int>(net_.vcs.size());
    linearisedValves(core, ranMismatch_, vals.mismatch, net_);
    net_.ports.clear();
    circuitStates(x_);
    runner.set(dk::compile(net_, rate));
    // Every entry stored, so that recompiles for other presence values fit
    // the sparse forms (which this runner never steps: fold reads the dense
    // matrices).
    if (runner.sys.ok) runner.sys.storeAll();
    dk::sizeCompileWork(netWork_, net_);
    fold();
    setCircuitStates(x_);
    x_.reserve(scale_.size());
}

// Presence moves one resistor of the linearised netlist and nothing of the
// operating point its valves were linearised at; a mismatch changes only the
// output valves' current scales there, so their linearised conductances are
// rescaled. The netlist build would write thus differs from net_ in these
// values alone: they are written, and the circuit recompiled and folded into
// the storage build sized.
void PaLin::retune() {
    const int k = core.built.presR;
    if (k < 0 || k >= static_cast<int>(net_.rs.size()) || !runner.sys.ok) return build();
    net_.rs[k].v = tpa::presenceOhms(vals);
    if (mismatchMoved_ && !rewriteValveConductances()) return build();
    mismatchMoved_ = false;
    recompile();
}

bool PaLin::rewriteValveConductances() {
    int k = firstValveVc_;
    const int end = static_cast<int>(net_.vcs.size());
    valveConductances(core, ranMismatch_, vals.mismatch, [&](int, int, double g) {
        if (k < end) net_.vcs[k].g = g;
        ++k;
    });
    return k == end;
}

void PaLin::recompile() {
    circuitStates(x_);
    if (!dk::compileInto(runner.sys, net_, rate, netWork_)) return build();
    fold();
    setCircuitStates(x_);
}

namespace {

// Scales the states of x' = F x + h u, y = c x by powers of two (exact) so
// that each state's row and column of F have comparable norms: the states of
// the circuit range from microamperes to volts, and the orthogonal reduction
// below then keeps the small ones to their own precision. Returns the
// scales s (x = diag(s) x_scaled) and leaves F, h and c scaled.
void balance(std::vector<double>& F, std::vector<double>& h, std::vector<double>& c, int n, std::vector<double>& scale) {
    scale.assign(n, 1.0);
    for (bool moved = true; moved;) {
        moved = false;
        for (int i = 0; i < n; ++i) {
            double col = 0.0, row = 0.0;
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                col += std::fabs(F[j * n + i]);
                row += std::fabs(F[i * n + j]);
            }
            if (col == 0.0 || row == 0.0) continue;
            const double sum = col + row;
            double f = 1.0;
            for (; col < row / 2.0; col *= 4.0) f *= 2.0;
            for (; col >= row * 2.0; col /= 4.0) f /= 2.0;
            if ((col + row) / f >= 0.95 * sum) continue;
            moved = true;
            scale[i] *= f;
            for (int j = 0; j < n; ++j) {
                F[i * n + j] /= f;
                F[j * n + i] *= f;
            }
            h[i] /= f;
            c[i] *= f;
        }
    }
}

// Householder reduction of F to upper Hessenberg form H = Q^T F Q, with
// h = Q^T h and c = c Q: in the states Q^T x every row of the update starts
// at most one column left of the diagonal, so about half of the matrix is
// zero. Writes Q (row-major); v is work of n entries.
void hessenberg(std::vector<double>& F, std::vector<double>& h, std::vector<double>& c, int n, std::vector<double>& Q,
                std::vector<double>& v) {
    Q.assign(static_cast<std::size_t>(n) * n, 0.0);
    v.assign(n, 0.0);
    for (int i = 0; i < n; ++i) Q[i * n + i] = 1.0;
    for (int k = 0; k + 2 < n; ++k) {
        double norm2 = 0.0;
        for (int i = k + 1; i < n; ++i) norm2 += F[i * n + k] * F[i * n + k];
        if (norm2 == 0.0) continue;
        const double lead = F[(k + 1) * n + k];
        const double alpha = lead > 0.0 ? -std::sqrt(norm2) : std::sqrt(norm2);
        for (int i = k + 1; i < n; ++i) v[i] = F[i * n + k];
        v[k + 1] -= alpha;
        const double vv = norm2 - lead * lead + v[k + 1] * v[k + 1];
        // P = I - 2 v v^T / vv over the states k+1 .. n-1, applied on both sides.
        const auto reflectRows = [&](std::vector<double>& M, int cols) {
            for (int j = 0; j < cols; ++j) {
                double t = 0.0;
                for (int i = k + 1; i < n; ++i) t += v[i] * M[i * cols + j];
                t *= 2.0 / vv;
                for (int i = k + 1; i < n; ++i) M[i * cols + j] -= t * v[i];
            }
        };
        const auto reflectColumns = [&](std::vector<double>& M, int rows) {
            for (int r = 0; r < rows; ++r) {
                double t = 0.0;
                for (int i = k + 1; i < n; ++i) t += M[r * n + i] * v[i];
                t *= 2.0 / vv;
                for (int i = k + 1; i < n; ++i) M[r * n + i] -= t * v[i];
            }
        };
        reflectRows(F, n);
        reflectRows(h, 1);
        reflectColumns(F, n);
        reflectColumns(c, 1);
        reflectColumns(Q, n);
        F[(k + 1) * n + k] = alpha;
        for (int i = k + 2; i < n; ++i) F[i * n + k] = 0.0;
    }
}

}  // namespace

void PaLin::circuitStates(std::vector<double>& x) const {
    const int nx = static_cast<int>(scale_.size());
    x.assign(nx, 0.0);
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < nx; ++j) x[i] += basis_[i * nx + j] * states_[1 + j];
        x[i] *= scale_[i];
    }
}

void PaLin::setCircuitStates(const std::vector<double>& x) {
    const int nx = static_cast<int>(scale_.size());
    std::fill(states_.begin(), states_.end(), 0.0);
    if (static_cast<int>(x.size()) != nx) return;
    for (int j = 0; j < nx; ++j) {
        double w = 0.0;
        for (int i = 0; i < nx; ++i) w += basis_[i * nx + j] * x[i] / scale_[i];
        states_[1 + j] = w;
    }
}

// With the branch voltages vx = Mxx x + Mxu u, the runner's trapezoidal
// update is x' = -(2 gc vx + x) for a capacitor and x' = x + 2 Y vx over a
// set of coupled windings. A system that failed to compile has no matrices
// and runs as vx = 0, as in the runner.
void PaLin::fold() {
    const dk::Sys& s = runner.sys;
    const int nx = s.nx;
    const auto n = static_cast<std::size_t>(nx);
    std::vector<double>& F = foldF_;
    std::vector<double>& h = foldH_;
    std::vector<double>& c = foldC_;
    F.assign(n * n, 0.0);
    h.assign(n, 0.0);
    c.assign(n, 0.0);
    double d = 0.0;
    const bool have = s.ok && s.nu > tpa::IN_AUDIO && s.ny > tpa::OUT_S8 && s.Mxx.rows == nx && s.Mxx.cols == nx && s.Mxu.rows == nx && s.Mxu.cols == s.nu &&
                      s.Myx.rows == s.ny && s.Myx.cols == nx && s.Myu.rows == s.ny && s.Myu.cols == s.nu;
    for (int k = 0; k < nx; ++k) F[k * n + k] = k < s.ncap ? -1.0 : 1.0;
    if (have) {
        for (int k = 0; k < s.ncap; ++k) {
            const double g = 2.0 * s.gc[k];
            for (int j = 0; j < nx; ++j) F[k * n + j] -= g * s.Mxx.at(k, j);
            h[k] = -g * s.Mxu.at(k, tpa::IN_AUDIO);
        }
        for (std::size_t set = 0; set < s.gl.size(); ++set) {
            const dk::Mat& Y = s.gl[set];
            const int o = s.lofs[set];
            for (int a = 0; a < Y.rows; ++a)
                for (int b = 0; b < Y.rows; ++b) {
                    const double g = 2.0 * Y.at(a, b);
                    for (int j = 0; j < nx; ++j) F[(o + a) * n + j] += g * s.Mxx.at(o + b, j);
                    h[o + a] += g * s.Mxu.at(o + b, tpa::IN_AUDIO);
                }
        }
        for (int j = 0; j < nx; ++j) c[j] = s.Myx.at(tpa::OUT_S8, j);
        d = s.Myu.at(tpa::OUT_S8, tpa::IN_AUDIO);
    }
    balance(F, h, c, nx, scale_);
    hessenberg(F, h, c, nx, basis_, foldV_);
    rows_.resize(nx + 1, nx);
    for (int j = 0; j < nx; ++j) rows_.at(0, j) = c[j];
    rows_.at(0, nx) = d;
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < nx; ++j) rows_.at(i + 1, j) = F[i * n + j];
        rows_.at(i + 1, nx) = h[i];
    }
    rows_.skipLeadingZeros();
    if (states_.size() != rows_.out.size()) states_.assign(rows_.out.size(), 0.0);
}

void PaLin::glide(double k) {
    const double diff = presTarget - vals.presence;
    if (diff == 0.0 && !mismatchMoved_) return;
    if (diff != 0.0) vals.presence = std::fabs(diff) > 1e-5 ? vals.presence + diff * k : presTarget;
    retune();
}

void PaLin::reset() {
    std::fill(states_.begin(), states_.end(), 0.0);
}

// The product's rows are the output and then the next states: its result
// becomes the state buffer, and the old one takes the next result.
double PaLin::step(double x) {
    rows_.apply(states_.data() + 1, x);
    states_.swap(rows_.out);
    return states_[0];
}

}  // namespace vex
