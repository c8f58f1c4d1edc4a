#include "tools/demo_riff.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vexrender {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double FS = DEMO_SAMPLE_RATE;
constexpr double LENGTH_S = 10.0;

// Where along the string the pick strikes and where the pickup listens, as a
// fraction of the speaking length from the bridge.
constexpr double PICK_POSITION = 0.13;
constexpr double PICKUP_POSITION = 0.22;

// A pickup's coil inductance with the cable's capacitance forms a resonant
// low-pass; these are typical values for a single coil into a 3 m cable.
constexpr double PICKUP_RESONANCE_HZ = 3200.0;
constexpr double PICKUP_Q = 1.8;

struct Note {
    double start;     // seconds
    double length;    // seconds until the player damps the string
    int midi;
    double velocity;  // 0..1
};

double midiToHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Deterministic noise, so every render of the demo is identical.
struct Noise {
    uint32_t state = 0x2545F491u;
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

// Karplus-Strong string: a delay line one period long closed by a two-point
// average (the frequency-dependent loss of a real string) and a first-order
// all-pass that supplies the fractional part of the period, so high notes
// stay in tune.
class PluckedString {
public:
    PluckedString(double hz, double velocity, Noise& noise) {
        const double period = FS / hz;
        const int whole = static_cast<int>(std::floor(period - 0.5 - 0.1));
        const double frac = period - 0.5 - whole;
        allpassC_ = (1.0 - frac) / (1.0 + frac);
        line_.assign(whole, 0.0);
        pluck(velocity, noise);
        const long pickupTap = std::max(1L, std::lround(PICKUP_POSITION * whole));
        history_.assign(pickupTap + 1, 0.0);
        setDecay(hz, ringT60(hz));
    }

    void damp(double hz) { setDecay(hz, 0.07); }

    // Displacement difference across the pickup's position: the comb filter
    // that gives each pickup position its tone.
    double tick() {
        const double out = line_[pos_];
        const double averaged = 0.5 * (out + last_);
        last_ = out;
        const double tuned = allpassC_ * (averaged - allpassY_) + allpassX_;
        allpassX_ = averaged;
        allpassY_ = tuned;
        line_[pos_] = loss_ * tuned;
        pos_ = (pos_ + 1) % line_.size();
        history_[historyPos_] = out;
        historyPos_ = (historyPos_ + 1) % history_.size();
        return out - history_[historyPos_];
    }

private:
    static double ringT60(double hz) { return std::clamp(9.0 - hz / 80.0, 2.5, 8.0); }

    void setDecay(double hz, double t60) { loss_ = std::pow(10.0, -3.0 / (hz * t60)); }

    // One period of noise, darker for soft picking, with the notch pattern
    // of the pick's position along the string.
    void pluck(double velocity, Noise& noise) {
        const double brightness = 0.1 + 0.35 * velocity;
        double lp = 0.0;
        for (double& x : line_) {
            lp += brightness * (noise.next() - lp);
            x = velocity * lp;
        }
        const size_t offset = std::max<size_t>(1, std::lround(PICK_POSITION * line_.size()));
        const std::vector<double> raw = line_;
        for (size_t i = 0; i < line_.size(); ++i) line_[i] = raw[i] - raw[(i + line_.size() - offset) % line_.size()];
    }

    std::vector<double> line_;
    size_t pos_ = 0;
    double last_ = 0.0;
    double loss_ = 0.0;
    double allpassC_ = 0.0, allpassX_ = 0.0, allpassY_ = 0.0;
    std::vector<double> history_;
    size_t historyPos_ = 0;
};

// Strings of a chord are struck one after another by a downstroke.
void strum(std::vector<Note>& notes, double start, double length, std::initializer_list<int> chord, double velocity) {
    double t = start;
    for (int midi : chord) {
        notes.push_back({t, length, midi, velocity});
        t += 0.011;
        velocity *= 0.96;
    }
}

void line(std::vector<Note>& notes, double start, double step, std::initializer_list<int> melody, double velocity) {
    double t = start;
    for (int midi : melody) {
        notes.push_back({t, step * 0.95, midi, velocity});
        t += step;
    }
}

// Two bars of chugging E5 and an open E5, a pentatonic run, A and D chords,
// a descending lick and a final E major left ringing.
std::vector<Note> arrangement() {
    std::vector<Note> notes;
    const std::initializer_list<int> e5 = {40, 47, 52};
    for (double t : {0.0, 0.25, 0.5}) strum(notes, t, 0.12, e5, 0.7);
    strum(notes, 0.75, 1.2, e5, 0.95);
    line(notes, 2.0, 0.25, {52, 55, 57, 59, 62, 64, 62, 59}, 0.8);
    strum(notes, 4.0, 0.95, {45, 52, 57, 61, 64}, 0.9);
    strum(notes, 5.0, 0.95, {50, 57, 62, 66}, 0.85);
    line(notes, 6.0, 0.25, {67, 64, 62, 59, 57, 55, 52, 50}, 0.8);
    strum(notes, 8.0, 2.0, {40, 47, 52, 56, 59, 64}, 1.0);
    return notes;
}

void addNote(std::vector<double>& mix, const Note& note, Noise& noise) {
    const double hz = midiToHz(note.midi);
    PluckedString string(hz, note.velocity, noise);
    const size_t begin = static_cast<size_t>(note.start * FS);
    const size_t dampAt = begin + static_cast<size_t>(note.length * FS);
    for (size_t n = begin; n < mix.size(); ++n) {
        if (n == dampAt) string.damp(hz);
        mix[n] += string.tick();
    }
}

void pickupResonance(std::vector<double>& x) {
    const double w = 2.0 * PI * PICKUP_RESONANCE_HZ / FS;
    const double alpha = std::sin(w) / (2.0 * PICKUP_Q);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w)) / 2.0 / a0, b1 = (1.0 - std::cos(w)) / a0, b2 = b0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& s : x) {
        const double y = b0 * s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        s = y;
    }
}

// The last 50 ms fade out so the file does not end with a click.
void fadeOut(std::vector<double>& x) {
    const size_t n = static_cast<size_t>(0.05 * FS);
    for (size_t i = 0; i < n; ++i) x[x.size() - 1 - i] *= static_cast<double>(i) / n;
}

std::vector<float> normalised(const std::vector<double>& x) {
    double peak = 0.0;
    for (double s : x) peak = std::max(peak, std::fabs(s));
    const double gain = peak > 0.0 ? std::pow(10.0, DEMO_PEAK_DBFS / 20.0) / peak : 0.0;
    std::vector<float> out(x.size());
    std::transform(x.begin(), x.end(), out.begin(), [gain](double s) { return static_cast<float>(gain * s); });
    return out;
}

}  // namespace

std::vector<float> demoRiff() {
    std::vector<double> mix(static_cast<size_t>(LENGTH_S * FS), 0.0);
    Noise noise;
    for (const Note& note : arrangement()) addNote(mix, note, noise);
    pickupResonance(mix);
    fadeOut(mix);
    return normalised(mix);
}

}  // namespace vexrender
