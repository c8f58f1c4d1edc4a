// Valve laws: cost of one evaluation with its derivatives.
#include <benchmark/benchmark.h>

#include "poweramp/pa_circuit.h"
#include "valves/pentode.h"
#include "valves/pentode_tab.h"
#include "valves/triode.h"
#include "valves/tube.h"

namespace {

// Sweep the operating point so that the branch predictor and the table cache
// see a realistic spread (grid -4..0 V, plate 100..300 V).
template <class F>
void sweep(benchmark::State& st, F f) {
    double vg = -2.0, vp = 200.0, acc = 0.0;
    for (auto _ : st) {
        acc += f(vg, vp);
        vg += 0.0137;
        if (vg > 0.0) vg -= 4.0;
        vp += 0.731;
        if (vp > 300.0) vp -= 200.0;
    }
    benchmark::DoNotOptimize(acc);
}

void BM_Dempwolf12AX7(benchmark::State& st) {
    const b15::TriodeD td = vex::tubeOf(0).td;
    sweep(st, [&](double vg, double vp) {
        double o[3];
        b15::dempwolf(td, vg, vp, o);
        return o[0] + o[1] + o[2];
    });
}
BENCHMARK(BM_Dempwolf12AX7);

void BM_Koren12AT7(benchmark::State& st) {
    const vex::Tube& t = vex::tubeOf(1);
    sweep(st, [&](double vg, double vp) {
        double o[3];
        t.tube(vg, vp, o);
        return o[0] + o[1] + o[2];
    });
}
BENCHMARK(BM_Koren12AT7);

void BM_TubeBlended(benchmark::State& st) {
    vex::Tube t = vex::tubeOf(0);
    t.other = &vex::tubeOf(2);
    t.blend = 0.4;
    sweep(st, [&](double vg, double vp) {
        double o[3];
        t.tube(vg, vp, o);
        return o[0] + o[1] + o[2];
    });
}
BENCHMARK(BM_TubeBlended);

void BM_GridLaw(benchmark::State& st) {
    sweep(st, [&](double vg, double) {
        double ig, dig;
        b15::gridCurrent(vg + 1.5, ig, dig);
        return ig + dig;
    });
}
BENCHMARK(BM_GridLaw);

void BM_PentodeEL34(benchmark::State& st) {
    sweep(st, [&](double vg, double vp) {
        const double v[3] = {vg * 10.0 - 10.0, 400.0, vp * 2.0 - 150.0};
        double i[3], J[9];
        b15::pentodeD(tpa::DEL34, v, i, J);
        return i[1] + i[2] + J[8];
    });
}
BENCHMARK(BM_PentodeEL34);

// The same law with its space-charge power from the tables.
void BM_PentodeEL34Tab(benchmark::State& st) {
    const b15::PentodeTab tab = b15::makePentodeTab(tpa::DEL34);
    sweep(st, [&](double vg, double vp) {
        const double v[3] = {vg * 10.0 - 10.0, 400.0, vp * 2.0 - 150.0};
        double i[3], J[9];
        b15::pentodeTab(tpa::DEL34, tab, v, i, J);
        return i[1] + i[2] + J[8];
    });
}
BENCHMARK(BM_PentodeEL34Tab);

// One evaluation of every device of the power amplifier (two triodes, two
// pentodes, the rectifier diodes, the transformer core), as in one Newton
// iteration, over the same sweep of operating points.
void BM_PowerAmpDevices(benchmark::State& st) {
    std::vector<dk::Dev> devs = tpa::build(tpa::Fixed{}, tpa::Vals{}).devs;
    for (dk::Dev& d : devs) d.halfT = 0.5 / 96000.0;
    sweep(st, [&](double vg, double vp) {
        const double tri[2] = {vg, vp};
        const double pen[3] = {vg * 10.0 - 10.0, 400.0, vp * 2.0 - 150.0};
        const double one[1] = {vg * 0.5 + 1.0};
        double sum = 0.0;
        for (const dk::Dev& d : devs) {
            double i[3], J[9];
            const double* v = d.kind == tpa::TRIODE ? tri : d.kind == tpa::PENTODE ? pen : one;
            tpa::devFn(d, v, i, J);
            sum += i[0] + J[0];
        }
        return sum;
    });
}
BENCHMARK(BM_PowerAmpDevices);

}  // namespace
