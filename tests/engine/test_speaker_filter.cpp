// The speaker sections against their analog prototypes: the bilinear image
// must reproduce the analog response exactly at the warped frequency, and the
// three sections together must match the editor's independent speaker model.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/speaker_filter.h"
#include "linear/speaker_response.h"

namespace {

using cd = std::complex<double>;
constexpr double PI = 3.14159265358979323846;

struct Analog {
    int order;
    std::vector<double> b, a;
};

const Analog BOX{4,
                 {0, 0, 0, 0, 2.1942611091199713e-10},
                 {1, 0.01414194401701212, 8.165862157705583e-05, 1.485283094480904e-07, 2.1942611091199713e-10}};
const Analog COIL{1, {1, 0}, {1, 5.365853658536585e-05}};
const Analog CONE{2, {631654681.6697189, 0, 0}, {631654681.6697189, 35903.916041026205, 1}};

cd analogAt(const Analog& h, cd s) {
    cd num = 0, den = 0, sk = 1;
    for (int k = 0; k <= h.order; ++k, sk *= s) {
        num += h.b[k] * sk;
        den += h.a[k] * sk;
    }
    return num / den;
}

// The frequency of the analog prototype that the bilinear map sends to f.
double warped(double f, double rate) { return 2.0 * rate * std::tan(PI * f / rate) / (2.0 * PI); }

// Response at f measured by running an impulse through the section (so the
// filtering recursion is checked, not only its coefficients). The
// fourth-order box section loses a few digits to rounding at low frequency,
// hence an absolute tolerance against its unity pass band.
cd measured(vex::FilterSection sec, double f, double rate, int len) {
    cd sum = 0;
    for (int i = 0; i < len; ++i) sum += sec.run(i == 0 ? 1.0 : 0.0) * std::polar(1.0, -2.0 * PI * f * i / rate);
    return sum;
}

// Response at f straight from the digital coefficients.
cd fromCoefficients(const vex::FilterSection& sec, double f, double rate) {
    const cd zi = std::polar(1.0, -2.0 * PI * f / rate);
    cd num = 0, den = 0, zk = 1;
    for (int k = 0; k <= sec.order; ++k, zk *= zi) {
        num += sec.b[k] * zk;
        den += sec.a[k] * zk;
    }
    return num / den;
}

TEST(SpeakerFilter, EverySectionIsTheExactBilinearImageOfItsAnalogPrototype) {
    struct Case {
        vex::FilterSection (*design)(double);
        const Analog* analog;
    };
    const Case cases[] = {{vex::speakerBox, &BOX}, {vex::speakerCoil, &COIL}, {vex::speakerCone, &CONE}};
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const Case& c : cases) {
            const vex::FilterSection sec = c.design(rate);
            EXPECT_EQ(sec.a[0], 1.0);
            for (double f : {20.0, 41.0, 62.0, 150.0, 1000.0, 2966.0, 4000.0, 12000.0}) {
                const cd want = analogAt(*c.analog, cd(0.0, 2.0 * PI * warped(f, rate)));
                const cd got = measured(sec, f, rate, int(1.5 * rate));
                EXPECT_LT(std::abs(got - want), 1e-5)
                    << "section order " << sec.order << " at " << f << " Hz, rate " << rate;
            }
        }
    }
}

TEST(SpeakerFilter, ChainMatchesTheEditorsSpeakerModel) {
    const double rate = 48000.0;
    const vex::FilterSection box = vex::speakerBox(rate), coil = vex::speakerCoil(rate), cone = vex::speakerCone(rate);
    for (double f : {25.0, 50.0, 80.0, 300.0, 1000.0, 3000.0, 6000.0, 15000.0}) {
        const double chain = std::abs(fromCoefficients(box, f, rate) * fromCoefficients(coil, f, rate) *
                                      fromCoefficients(cone, f, rate));
        const double editor = vex::speakerMag(warped(f, rate));
        EXPECT_NEAR(chain, editor, 1e-6) << f << " Hz";
    }
}

TEST(SpeakerFilter, VentedBoxIsDownThreeDecibelsNear62Hz) {
    const double rate = 48000.0;
    const vex::FilterSection box = vex::speakerBox(rate);
    double lo = 20.0, hi = 200.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (std::abs(fromCoefficients(box, mid, rate)) < std::sqrt(0.5) ? lo : hi) = mid;
    }
    EXPECT_NEAR(lo, 62.0, 1.0);
    EXPECT_NEAR(std::abs(fromCoefficients(box, 5000.0, rate)), 1.0, 1e-3);
}

TEST(SpeakerFilter, ClearForgetsTheHistory) {
    vex::FilterSection box = vex::speakerBox(48000.0);
    const double first = box.run(0.5);
    for (int i = 0; i < 100; ++i) box.run(0.3);
    box.clear();
    EXPECT_EQ(box.run(0.5), first);
}

}  // namespace
