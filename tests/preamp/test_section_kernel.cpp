// The sections' Newton iterations with each plate law fixed by its valve's
// kind, in the version this processor runs and in the one for any x86-64
// processor, against the same iterations with every law read through
// Tube::tube: the same bits, sample after sample of a riff that drives the
// grids into conduction and on random operating points of the real
// circuit, for every kind of valve in every position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "preamp/amp.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kFs = 96000;

vex::Setting knobs(const int (&tube)[3]) {
    vex::Setting s;
    s.vol1 = s.vol2 = s.level1 = vex::potTaper(7, 0);
    s.treble = s.bass = s.master = vex::potTaper(8, 0);
    s.middle = 0.15;
    for (int k = 0; k < 3; ++k) s.tube[k] = tube[k];
    return s;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Plucked chords loud enough to make the later grids conduct.
double riff(int n) {
    const double t = std::fmod(n / kFs, 0.25);
    const double f = 82.41 * (1 + (n / int(0.25 * kFs)) % 3);
    return 2.5 * std::exp(-5 * t) * (std::sin(2 * kPi * f * t) + 0.5 * std::sin(2 * kPi * 3 * f * t));
}

struct Valves {
    int tube[3];  // V101, V102, V103
};

using Solver = vex::Amp::Solver;
constexpr Solver kSolvers[3] = {Solver::generic, Solver::fixed, Solver::fixedBaseline};

class SectionKernel : public ::testing::TestWithParam<Valves> {
protected:
    void SetUp() override {
        for (int k = 0; k < 3; ++k) {
            amps[k].rate = kFs;
            amps[k].os = 2;
            amps[k].init(vex::Parts{}, knobs(GetParam().tube));
            amps[k].solver = kSolvers[k];
        }
    }
    vex::Amp amps[3];  // the reference first
};

TEST_P(SectionKernel, RiffGivesTheGenericLawsBits) {
    for (int n = 0; n < 20000; ++n) {
        const double x = riff(n);
        const double y = amps[0].sample(x);
        for (int k = 1; k < 3; ++k) ASSERT_TRUE(sameBits(amps[k].sample(x), y)) << "solver " << k << " sample " << n;
    }
    for (int k = 1; k < 3; ++k)
        for (int d = 0; d < 5; ++d) {
            EXPECT_TRUE(sameBits(amps[k].secs[d].x, amps[0].secs[d].x)) << "solver " << k << " section " << d;
            EXPECT_TRUE(sameBits(amps[k].secs[d].v, amps[0].secs[d].v)) << "solver " << k << " section " << d;
        }
    EXPECT_GT(amps[0].drive[4], 0.5) << "the riff should drive the output section";
}

// Each section from a state the riff reached, its history, grid voltage and
// starting currents scattered widely around it, so that the iterations take
// long steps, halve them and end in every way they can, solved by each
// solver. (The riff's samples stay within the Newton tolerance: test_amp's
// EverySampleSolvesItsSections; from these starts an iteration can end on
// its step limit instead, and the same way in every solver.)
TEST_P(SectionKernel, RandomOperatingPointsGiveTheSameBits) {
    std::mt19937 rng(1234 + GetParam().tube[0] * 25 + GetParam().tube[1] * 5 + GetParam().tube[2]);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int n = 0; n < 3000; ++n)
        for (vex::Amp& a : amps) a.sample(riff(n));  // the same cathode voltages for the grid laws
    const vex::Amp& driven = amps[0];
    for (int trial = 0; trial < 500; ++trial) {
        const int d = trial % 5;
        vex::Sec start = driven.secs[d];
        std::vector<double> z = driven.states[d].z;
        for (double& h : z) h *= 1 + 0.5 * unit(rng);
        for (double& x : start.x) x += 5e-4 * unit(rng);
        const double fx[2] = {d == 0 ? 0.5 * unit(rng) : driven.supply[d - 1], 0.0};
        const double vGrid = d == 0 ? 0.0 : driven.secs[d - 1].v[d == 1 ? 0 : 2] + 0.5 * unit(rng);
        const double iKnown = d == 0 ? 0.0 : 1e-6 * (1 + unit(rng));
        vex::Sec solved[3] = {start, start, start};
        for (int k = 0; k < 3; ++k) amps[k].solve(solved[k], z.data(), fx, iKnown, vGrid, 60);
        for (int k = 1; k < 3; ++k) {
            ASSERT_TRUE(sameBits(solved[k].x, solved[0].x)) << "solver " << k << " trial " << trial;
            ASSERT_TRUE(sameBits(solved[k].v, solved[0].v)) << "solver " << k << " trial " << trial;
        }
    }
}

// Every kind in every position: Dempwolf (12AX7, 5751) and Koren (12AT7,
// 12AU7, 12AY7) laws, mixed in the output section.
INSTANTIATE_TEST_SUITE_P(ValveKinds, SectionKernel,
                         ::testing::Values(Valves{{0, 0, 0}}, Valves{{1, 2, 4}}, Valves{{3, 1, 0}},
                                           Valves{{2, 0, 1}}, Valves{{4, 3, 3}}));

}  // namespace
