// Cost of the linear core per sample at 48 kHz (signal taken after the
// preamp, and after the linearised power amplifier), and of the editor's two
// tone curves (current and reference setting, power amplifier included) with
// stock valves (default triode model) and with another valve type (operating
// point solved).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dk/denormals.h"
#include "poweramp/pa_cache.h"
#include "linear/pa_linear.h"
#include "core/lin_core.h"
#include "linear/tone_curves.h"

namespace {

const double kFs = 48000;

vex::Target target(bool tapAmp, int tube) {
    vex::Target t;
    t.parts = vex::stockParts();
    vex::Setting& s = t.setting;
    s.vol1 = s.vol2 = s.level1 = vex::potTaper(5.5, 0);
    s.treble = s.bass = s.master = vex::potTaper(8.0, 0);
    s.middle = 0.15;
    s.presence = 0.15;
    s.tube[0] = s.tube[1] = s.tube[2] = tube;
    t.tapAmp = tapAmp;
    t.mismatch = 0.08;
    return t;
}

void BM_LinCore(benchmark::State& state) {
    dk::ScopedFlushDenormals ftz;
    vex::LinCore core(kFs);
    core.setTarget(target(state.range(0) != 0, 0));
    std::vector<double> x(4800);
    for (size_t n = 0; n < x.size(); ++n) x[n] = 0.3 * std::sin(2 * 3.14159265358979 * 110.0 * n / kFs);
    size_t n = 0;
    double sink = 0;
    for (auto _ : state) {
        core.tick();
        sink += core.step(x[n]);
        if (++n == x.size()) n = 0;
    }
    benchmark::DoNotOptimize(sink);
    state.SetLabel(state.range(0) ? "tap Amp" : "tap Preamp");
}
BENCHMARK(BM_LinCore)->Arg(0)->Arg(1);

void curve(const vex::Parts& parts, const vex::Setting& s, double mismatch, std::vector<double>& out) {
    const tpa::Vals vals = vex::paVals(parts, s.presence, mismatch);
    tpa::Core amp = vex::linearisableCore(kFs, vals);
    amp.apply(vals);
    vex::toneCurve(parts, s, kFs, &amp, false, out);
}

void BM_ToneCurves(benchmark::State& state) {
    const vex::Target t = target(true, int(state.range(0)));
    std::vector<double> now, stock;
    for (auto _ : state) {
        curve(t.parts, t.setting, t.mismatch, now);
        curve(t.parts, vex::referenceSetting(t.setting, t.taper), t.mismatch, stock);
        benchmark::DoNotOptimize(now.data());
        benchmark::DoNotOptimize(stock.data());
    }
    state.SetLabel(state.range(0) ? "valves 5751" : "stock valves");
}
BENCHMARK(BM_ToneCurves)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
