/*
 * Builds the editor's tone curves from the linear preamp net that netLin builds, optionally
 * multiplied by the power amplifier's AC gain and the speaker magnitude. Triode data from
 * smallSignal is computed only for non-stock valves. AmpResponse copies every device's Jacobian
 * block from a core's runner once, so each frequency point only solves the AC system. toneCurve
 * divides every point by the gain at 1 kHz and writes the result in dB.
 */
#include "linear/tone_curves.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>

#include "dk/ac.h"
#include "linear/pa_linear.h"
#include "linear/lin_net.h"
#include "linear/small_signal.h"
#include "linear/speaker_response.h"

namespace vex {

namespace {

// The power amplifier's small-signal gain from its audio input to the
// speaker terminal "s8", every device entering as its Jacobian block.
class AmpResponse {
public:
    // net_ binds to core.net by reference, so the core must outlive this object.
    explicit AmpResponse(const tpa::Core& core) : net_(core.net), out_(core.net.nodes.at("s8")) {
        const auto& rn = core.runner;
        for (const dk::Dev& d : rn.devs) {
            std::vector<double> g(static_cast<std::size_t>(d.np) * d.np);
            for (int k = 0; k < d.np; ++k)
                for (int l = 0; l < d.np; ++l) g[k * d.np + l] = jacobianAt(rn, d, k, l);
            gd_.push_back(std::move(g));
            blocks_.emplace_back(d.port, d.np);
        }
    }
    // Only the magnitude is kept, since the curve multiplies magnitudes of independent stages.
    double at(double f) const { return std::abs(dk::acResponse(net_, gd_, blocks_, f, 0, out_, 0)); }

private:
    const dk::Net& net_;
    int out_;
    // One Jacobian block per device, parallel to blocks_.
    std::vector<std::vector<double>> gd_;
    // Each device's (first port, port count), which places its block in the AC system.
    std::vector<std::pair<int, int>> blocks_;
};

}  // namespace

// i = 0 gives 20 Hz and i = 119 gives 20 x 1000 = 20 kHz; the midpoint i = 59.5 would be about 632
// Hz.
double curveFreq(int i) { return 20.0 * std::pow(1000.0, i / double(CURVE_POINTS - 1)); }

Setting referenceSetting(const Setting& current, int taper) {
    const double five = potTaper(5.0, taper);
    Setting s;
    s.vol1 = s.vol2 = s.treble = s.bass = s.master = s.level1 = five;
    s.middle = 0.5;
    s.presence = 0.5;
    s.midBoost = s.topBoost = s.bassBoost = s.soft = s.bassMod = s.late = 0.0;
    s.ch1 = current.ch1;
    s.lowIn = current.lowIn;
    s.tube[0] = s.tube[1] = s.tube[2] = 0;
    return s;
}

void toneCurve(const Parts& parts, const Setting& setting, double fs, const tpa::Core* amp, bool speaker,
               std::vector<double>& out) {
    // With all three slots at 0, netLin receives null and the nonlinear operating-point solve is
    // skipped entirely.
    const bool stock = setting.tube[0] == 0 && setting.tube[1] == 0 && setting.tube[2] == 0;
    std::vector<TriSS> ss;
    if (!stock) ss = smallSignal(parts, setting, fs);
    const LinNet net = netLin(parts, setting, fs, stock ? nullptr : &ss);
    std::optional<AmpResponse> pa;
    if (amp) pa.emplace(*amp);

    auto gainAt = [&](double f) {
        double h = std::abs(responseAt(net, f, "W3"));
        if (pa) h *= pa->at(f);
        if (speaker) h *= speakerMag(f);
        return h;
    };
    const double ref = gainAt(1000.0);
    out.resize(CURVE_POINTS);
    // The clamp keeps log10 finite when the gain at a point is zero.
    for (int i = 0; i < CURVE_POINTS; ++i) out[i] = 20.0 * std::log10(std::max(gainAt(curveFreq(i)) / ref, 1e-12));
}

}  // namespace vex
