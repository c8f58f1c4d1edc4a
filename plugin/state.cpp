#include <cmath>
#include <cstring>
#include <string>

#include "plugin/numtext.h"
#include "plugin/plugin.h"

// The state is text, one "key=value" line per parameter id and key 999 for
// the input reference's peak. Loading is tolerant: unknown keys and bad
// values are skipped, and parameters an older state lacks get the values
// that keep it sounding as it did before they existed. A stream with no
// bytes at all is no state of any version (every state ever saved holds
// lines): it is refused and changes nothing.

namespace {

constexpr size_t MAX_STATE = 65536;
constexpr long PEAK_KEY = 999;

// The peak the next block will start from, including one loaded but not
// yet taken over by the audio thread.
double savedPeak(const Plugin& pl) {
    return pl.peakLoadPending.load() ? pl.peakLoaded.load() : pl.inputPeak.load();
}

bool writeAll(const clap_ostream* stream, const char* text, size_t len) {
    while (len > 0) {
        const int64_t n = stream->write(stream, text, len);
        if (n <= 0) return false;
        text += n;
        len -= size_t(n);
    }
    return true;
}

bool st_save(const clap_plugin* p, const clap_ostream* stream) {
    if (!stream || !stream->write) return false;
    const Plugin& pl = self(p);
    char buf[1024];
    size_t len = 0;
    for (int i = 0; i < N_PARAMS; ++i)
        len += size_t(formatC(buf + len, sizeof buf - len, "%d=%.17g\n", i, pl.params[i].load()));
    len += size_t(formatC(buf + len, sizeof buf - len, "%d=%.17g\n", int(PEAK_KEY), savedPeak(pl)));
    return writeAll(stream, buf, len);
}

// Reads the whole stream; false when it holds more than MAX_STATE bytes.
bool readAll(const clap_istream* stream, std::string& text) {
    char chunk[256];
    for (;;) {
        const int64_t n = stream->read(stream, chunk, sizeof chunk);
        if (n <= 0) return true;
        const size_t got = n > int64_t(sizeof chunk) ? sizeof chunk : size_t(n);
        if (text.size() + got > MAX_STATE) return false;
        text.append(chunk, got);
    }
}

struct Loaded {
    double value[N_PARAMS] = {};
    bool seen[N_PARAMS] = {};
    double peak = 0.0;
};

// One line "key=value" (NUL-terminated, '=' at eq). Keys without digits and
// keys out of range are skipped before any narrowing.
void parseLine(char* line, char* eq, Loaded& st) {
    *eq = '\0';
    char* end = nullptr;
    const long key = parseLong(line, &end);
    if (end == line) return;
    const double v = parseDouble(eq + 1, nullptr);
    if (key == PEAK_KEY) {
        st.peak = std::isfinite(v) && v > 0.0 ? std::fmin(v, 1000.0) : 0.0;
    } else if (key >= 0 && key < N_PARAMS && std::isfinite(v)) {
        st.value[key] = clampParam(int(key), v);
        st.seen[key] = true;
    }
}

void parseText(std::string& text, Loaded& st) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        text[nl] = '\0';
        char* line = &text[pos];
        char* eq = static_cast<char*>(std::memchr(line, '=', nl - pos));
        if (eq) parseLine(line, eq, st);
        pos = nl + 1;
    }
}

// Value of a parameter an older state did not have.
double missingValue(int id) {
    if (id == P_PRESENCE) return 5.0;
    if (id >= P_TUBE_V101 && id <= P_MISMATCH) return 0.0;
    if (id == P_INPUT_REF) return 1.0;
    return PD[id].def;
}

void rescanValues(const Plugin& pl) {
    if (!pl.host || !pl.host->get_extension) return;
    const auto* ext = static_cast<const clap_host_params*>(pl.host->get_extension(pl.host, CLAP_EXT_PARAMS));
    if (ext && ext->rescan) ext->rescan(pl.host, CLAP_PARAM_RESCAN_VALUES);
}

bool st_load(const clap_plugin* p, const clap_istream* stream) {
    if (!stream || !stream->read) return false;
    Plugin& pl = self(p);
    Loaded st;
    try {
        std::string text;
        if (!readAll(stream, text) || text.empty()) return false;
        parseText(text, st);
    } catch (...) {
        return false;
    }
    for (int i = 0; i < N_PARAMS; ++i) storeParam(pl, i, st.seen[i] ? st.value[i] : missingValue(i));
    pl.inputPeak.exchange(st.peak);
    pl.peakLoaded.exchange(st.peak);
    pl.peakLoadPending.exchange(true);
    rescanValues(pl);
    return true;
}

}  // namespace

const clap_plugin_state EXT_STATE = {st_save, st_load};
