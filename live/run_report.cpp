/*
 * Builds one JSON object line from RunFigures by string concatenation. It holds the rate and
 * period, seconds played, cycle and xrun counts, callback CPU time as microseconds and as
 * fractions of the period, latencies, and event counts. Numbers go through to_chars, so the
 * decimal point is '.' whatever the locale. A zero rate yields a zero period and zero seconds
 * instead of a division by zero.
 */
#include "live/run_report.h"

#include <charconv>

namespace vexlive {

namespace {

// Shortest text that reads back to the same value, '.' as decimal point.
std::string number(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Truncates to hundredths of a microsecond: 123456 ns becomes 12345 after the integer division,
// then 123.45.
std::string microseconds(int64_t ns) { return number(double(ns / 10) / 100.0); }

// Truncates the fraction to four decimals. A 1.5 ms callback in a 256-frame period at 48000 Hz
// (5333333 ns) gives 2812.5, then 2812, then 0.2812. A zero period prints "0".
std::string ofPeriod(int64_t ns, double periodNs) {
    return periodNs > 0.0 ? number(double(int64_t(1e4 * double(ns) / periodNs)) / 1e4) : "0";
}

}  // namespace

std::string reportJson(const RunFigures& f) {
    const double periodNs = f.rate ? 1e9 * f.frames / f.rate : 0.0;
    const CycleSummary& c = f.callback;
    std::string json = "{";
    json += "\"sample_rate\":" + std::to_string(f.rate);
    json += ",\"period_frames\":" + std::to_string(f.frames);
    json += ",\"period_us\":" + microseconds(int64_t(periodNs));
    // The integer division truncates to whole milliseconds: 100000 frames at 48000 Hz give 2083,
    // then 2.083.
    json += ",\"seconds\":" + number(f.rate ? double(f.framesPlayed * 1000 / f.rate) / 1000.0 : 0.0);
    json += ",\"cycles\":" + std::to_string(c.cycles);
    json += ",\"xruns\":" + std::to_string(f.xruns);
    json += ",\"silent_cycles\":" + std::to_string(f.silentCycles);
    json += ",\"callback_us\":{\"p50\":" + microseconds(c.p50) + ",\"p99\":" + microseconds(c.p99) +
            ",\"p99.9\":" + microseconds(c.p999) + ",\"max\":" + microseconds(c.max) + "}";
    json += ",\"callback_of_period\":{\"p50\":" + ofPeriod(c.p50, periodNs) + ",\"p99\":" + ofPeriod(c.p99, periodNs) +
            ",\"p99.9\":" + ofPeriod(c.p999, periodNs) + ",\"max\":" + ofPeriod(c.max, periodNs) + "}";
    // The output latency is written as a [min,max] pair after the plug-in's own latency.
    json += ",\"latency\":{\"plugin\":" + std::to_string(f.pluginLatency) + ",\"jack_output\":[" +
            std::to_string(f.outputLatencyMin) + "," + std::to_string(f.outputLatencyMax) + "]}";
    json += ",\"controller_events\":" + std::to_string(f.controllerEvents);
    json += ",\"program_changes\":" + std::to_string(f.programChanges);
    json += std::string(",\"real_time\":") + (f.realTime ? "true" : "false");
    json += "}";
    return json;
}

}  // namespace vexlive
