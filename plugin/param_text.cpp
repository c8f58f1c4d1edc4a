#include <cmath>
#include <cstring>

#include "plugin/numtext.h"
#include "plugin/plugin.h"

namespace {

// Level in dBu of a peak voltage given in millivolts (the RMS of a sine of
// that peak against 0.7745966692 V).
double dbuOfPeakMv(double mv) {
    if (mv > 1e-6) return 20.0 * std::log10(mv / 1000.0 / std::sqrt(2.0) / 0.7745966692);
    return 20.0 * std::log10(9.128709292241653e-10);
}

void choiceText(const ParamDesc& d, double value, char* buf, uint32_t size) {
    // Compared before rounding so that huge values and NaN stay in range.
    const int last = d.nChoices - 1;
    const long i = value >= last ? last : value > 0 ? std::lround(value) : 0;
    formatC(buf, size, "%s", d.choices[i]);
}

// The figure is derived from the whole millivolts printed, so that text read
// back and printed again is the same text.
void instrumentText(double value, char* buf, uint32_t size) {
    const double mv = std::nearbyint(value);
    formatC(buf, size, "%.0f mV (%+.1f dBu)", mv, dbuOfPeakMv(mv));
}

}  // namespace

bool par_v2t(const clap_plugin*, clap_id id, double value, char* buf, uint32_t size) {
    if (id >= uint32_t(N_PARAMS) || !buf || size == 0) return false;
    const ParamDesc& d = PD[id];
    if (d.choices)
        choiceText(d, value, buf, size);
    else if (id == P_OUTPUT_LEVEL) formatC(buf, size, "%+.1f dB", value);
    else if (id == P_INST_LEVEL) instrumentText(value, buf, size);
    else
        formatC(buf, size, "%.1f", value);
    return true;
}

bool par_t2v(const clap_plugin*, clap_id id, const char* text, double* out) {
    if (id >= uint32_t(N_PARAMS) || !text || !out) return false;
    const ParamDesc& d = PD[id];
    for (int i = 0; d.choices && i < d.nChoices; ++i) {
        if (std::strncmp(text, d.choices[i], std::strlen(d.choices[i])) == 0) {
            *out = i;
            return true;
        }
    }
    // Text without a leading number is refused rather than read as 0, so a
    // typo in a host's text entry does not silently move the parameter.
    char* end = nullptr;
    const double value = parseDouble(text, &end);
    if (end == text) return false;
    *out = value;
    return true;
}
