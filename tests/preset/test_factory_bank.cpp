// The factory bank through the real entry: every preset loads by its key,
// sounds different from every other one, stays below full scale at the
// default instrument level and within 6 dB of the bank's median loudness.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "host/clap_host.h"
#include "host/preset_crawl.h"
#include "tests/shell/shell_fixture.h"
#include "tools/demo_riff.h"

namespace {

constexpr double RATE = vexrender::DEMO_SAMPLE_RATE;
constexpr uint32_t BLOCK = 256;

// One second of the demo riff through a fresh instance with the preset
// loaded, latency removed.
std::vector<float> renderPreset(const std::string& loadKey) {
    std::unique_ptr<vexhost::Instance> inst = shelltest::openPlugin();
    if (!inst) return {};
    const vexhost::Status loaded = inst->loadPreset(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "", loadKey);
    EXPECT_TRUE(loaded.ok) << loadKey << ": " << loaded.message;
    EXPECT_TRUE(inst->activate(RATE, 1, BLOCK));
    const size_t latency = inst->latency().value_or(0);
    std::vector<float> riff = vexrender::demoRiff();
    riff.resize(size_t(RATE) + latency, 0.0f);
    std::vector<float> y = shelltest::render(*inst, riff, BLOCK, {}, 2);
    y.erase(y.begin(), y.begin() + long(latency));
    return y;
}

double db(double power) { return 10.0 * std::log10(power + 1e-30); }

double rmsDb(const std::vector<float>& y) {
    double sum = 0.0;
    for (float s : y) sum += double(s) * s;
    return db(sum / double(y.size()));
}

// Mean power in the third-octave bands from 25 Hz to 16 kHz, in dB: each
// band a second-order band-pass at its centre with the bandwidth of a third
// of an octave (Q = 4.32), unity gain at the centre.
std::vector<double> thirdOctaves(const std::vector<float>& y) {
    std::vector<double> bands;
    for (int k = 0; k <= 28; ++k) {
        const double f0 = 25.0 * std::pow(2.0, k / 3.0);
        const double w = 2.0 * std::numbers::pi * f0 / RATE, alpha = std::sin(w) / (2.0 * 4.32);
        const double a0 = 1.0 + alpha, b0 = alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0, sum = 0;
        for (float x : y) {
            const double v = b0 * (x - x2) - a1 * y1 - a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = v;
            sum += v * v;
        }
        bands.push_back(db(sum / double(y.size())));
    }
    return bands;
}

struct Rendered {
    std::string key;
    std::vector<double> bands;
    double rms = 0.0, peakDb = 0.0;
};

}  // namespace

TEST(FactoryBank, EveryPresetIsItsOwnSoundBelowFullScaleAtAnEvenLoudness) {
    vexhost::PresetCrawl crawl;
    ASSERT_TRUE(vexhost::crawlPresets(*shelltest::module(), crawl));
    std::vector<Rendered> bank;
    for (const vexhost::CrawledPreset& p : crawl.presets) {
        if (p.locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) continue;
        const std::vector<float> y = renderPreset(p.loadKey);
        ASSERT_EQ(y.size(), size_t(RATE)) << p.loadKey;
        float peak = 0.0f;
        for (float s : y) peak = std::max(peak, std::fabs(s));
        bank.push_back({p.loadKey, thirdOctaves(y), rmsDb(y), 20.0 * std::log10(peak)});
    }
    ASSERT_GE(bank.size(), 16u);

    std::vector<double> levels;
    for (const Rendered& r : bank) levels.push_back(r.rms);
    std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
    const double median = levels[levels.size() / 2];
    for (size_t a = 0; a < bank.size(); ++a) {
        EXPECT_LE(bank[a].peakDb, 0.0) << bank[a].key << " clips";
        EXPECT_LE(std::fabs(bank[a].rms - median), 6.0)
            << bank[a].key << " jumps in level: " << bank[a].rms << " dBFS against the median " << median;
        for (size_t b = a + 1; b < bank.size(); ++b) {
            double most = 0.0;
            for (size_t k = 0; k < bank[a].bands.size(); ++k)
                most = std::max(most, std::fabs(bank[a].bands[k] - bank[b].bands[k]));
            EXPECT_GE(most, 3.0) << bank[a].key << " sounds like " << bank[b].key;
        }
    }
}
