/*
 * Builds the three Turtle texts of the bundle as strings, each starting with the same prefixes.
 * manifestTtl needs no instance, while pluginTtl and presetsTtl first read the parameter table
 * from the open CLAP instance through readParams. pluginTtl turns each parameter into a control
 * port and appends the latency, free-wheel and audio ports in the order of ports.h, once per
 * variant. Port symbols in both files come from portSymbol, so a preset's values match the
 * plug-in's ports.
 */
#include "lv2/ttl_text.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include "lv2/ports.h"
#include "plugin/numtext.h"

namespace vexlv2 {

namespace {

const char PREFIXES[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix ia: <http://lv2plug.in/ns/ext/instance-access> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string iri(const char* uri) { return std::string("<") + uri + ">"; }

// A Turtle string literal.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Quote and backslash get a backslash before them, and a newline becomes the two
        // characters \n. For example, a"b gives "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// A decimal literal (always with a point, in the C locale).
std::string decimal(double v) {
    char text[40];
    formatC(text, sizeof text, "%.9g", v);
    std::string s = text;
    // %.9g prints 3 as "3", which becomes "3.0". A value such as 0.5 already has a point, and an
    // exponent form is kept as it is.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string integer(long v) { return std::to_string(v); }

struct Param {
    clap_param_info info{};
    std::vector<std::string> choices;  // empty for a continuous parameter
};

std::vector<Param> readParams(const ClapSide& side) {
    // One entry per index of get_info, kept in the plug-in's own order, which is the order the
    // control ports are written in.
    std::vector<Param> params(side.params->count(side.plugin));
    for (uint32_t i = 0; i < params.size(); ++i) {
        Param& p = params[i];
        side.params->get_info(side.plugin, i, &p.info);
        if (!(p.info.flags & CLAP_PARAM_IS_ENUM)) continue;
        // Each whole value from the rounded minimum to the rounded maximum gets its text, so
        // choices[k] names min + k. For example, min 0 and max 2 give three choices; the scale
        // points in controlPort rely on this.
        for (long k = std::lround(p.info.min_value); k <= std::lround(p.info.max_value); ++k) {
            // Zeroed, so a value_to_text that writes nothing gives an empty choice rather than
            // garbage.
            char text[CLAP_NAME_SIZE] = {};
            side.params->value_to_text(side.plugin, p.info.id, double(k), text, sizeof text);
            p.choices.push_back(text);
        }
    }
    return params;
}

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The unit a parameter's name announces in brackets.
std::string unitOf(const std::string& name) {
    if (endsWith(name, "(dB)")) return "units:db";
    if (endsWith(name, "(%)")) return "units:pc";
    if (endsWith(name, "(mV peak)"))
        return "[ a units:Unit ; rdfs:label \"millivolts peak\" ; units:symbol \"mV\" ; units:render \"%f mV\" ]";
    return {};
}

// Only a two-choice enum named exactly "Off" then "On" becomes a toggle. Every other enum is
// written as an integer enumeration with scale points.
bool isOnOff(const Param& p) { return p.choices.size() == 2 && p.choices[0] == "Off" && p.choices[1] == "On"; }

std::string controlPort(const Param& p) {
    const clap_param_info& info = p.info;
    std::string t = "    [\n        a lv2:InputPort, lv2:ControlPort ;\n";
    t += "        lv2:index " + integer(info.id) + " ;\n";
    t += "        lv2:symbol " + quoted(portSymbol(info.name)) + " ;\n";
    t += "        lv2:name " + quoted(info.name) + " ;\n";
    t += "        lv2:default " + decimal(info.default_value) + " ;\n";
    t += "        lv2:minimum " + decimal(info.min_value) + " ;\n";
    t += "        lv2:maximum " + decimal(info.max_value) + " ;\n";
    if (isOnOff(p)) {
        t += "        lv2:portProperty lv2:toggled ;\n";
    } else if (!p.choices.empty()) {
        t += "        lv2:portProperty lv2:integer, lv2:enumeration ;\n";
        for (size_t k = 0; k < p.choices.size(); ++k)
            t += "        lv2:scalePoint [ rdfs:label " + quoted(p.choices[k]) + " ; rdf:value " +
                 decimal(info.min_value + double(k)) + " ] ;\n";
    } else if (info.min_value > 0.0 && info.max_value >= 100.0 * info.min_value) {
        t += "        lv2:portProperty pprops:logarithmic ;\n";
    }
    // The unit comes only from a bracketed suffix at the very end of the name. A name without one
    // gets no units:unit line.
    if (const std::string unit = unitOf(info.name); !unit.empty()) t += "        units:unit " + unit + " ;\n";
    return t + "    ]";
}

std::string latencyPort() {
    return "    [\n        a lv2:OutputPort, lv2:ControlPort ;\n        lv2:index " + integer(PORT_LATENCY) +
           " ;\n        lv2:symbol \"latency\" ;\n        lv2:name \"Latency\" ;\n"
           "        lv2:designation lv2:latency ;\n        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
           "        units:unit units:frame ;\n    ]";
}

std::string freewheelPort() {
    return "    [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index " + integer(PORT_FREEWHEEL) +
           " ;\n        lv2:symbol \"freewheel\" ;\n        lv2:name \"Free-wheeling\" ;\n"
           "        lv2:designation lv2:freeWheeling ;\n        lv2:portProperty lv2:toggled, pprops:notOnGUI ;\n"
           "        lv2:default 0 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n    ]";
}

// Audio port `k` of a group of `count`: "in"/"out" on its own, else the
// left and right members of a stereo group.
std::string audioPort(uint32_t index, bool input, uint32_t k, uint32_t count, const std::string& group) {
    const std::string dir = input ? "in" : "out";
    // A lone port is "in" or "out"; a pair gives "in_l"/"in_r" or "out_l"/"out_r". These are the
    // symbols that symbolsUsable reserves against parameter names.
    const std::string side = count == 1 ? "" : k == 0 ? "_l" : "_r";
    const std::string label = count == 1 ? "" : k == 0 ? " L" : " R";
    std::string t = "    [\n        a lv2:AudioPort, " + std::string(input ? "lv2:InputPort" : "lv2:OutputPort") +
                    " ;\n        lv2:index " + integer(index) + " ;\n        lv2:symbol " +
                    quoted(dir + side) + " ;\n        lv2:name " + quoted((input ? "Input" : "Output") + label) +
                    " ;\n";
    // Only a pair is tied to a stereo group, with a left or right designation. groups() writes a
    // group only when the count is 2, so the IRI named here always exists.
    if (count == 2)
        t += "        pg:group " + group + " ;\n        lv2:designation " +
             std::string(k == 0 ? "pg:left" : "pg:right") + " ;\n";
    return t + "    ]";
}

// The variant's URI plus "-in" or "-out", so each variant owns its own groups.
std::string groupIri(const Variant& v, bool input) { return iri((std::string(v.uri) + (input ? "-in" : "-out")).c_str()); }

std::string groups(const Variant& v) {
    std::string t;
    for (const bool input : {true, false}) {
        if ((input ? v.inputs : v.outputs) != 2) continue;
        t += groupIri(v, input) + "\n    a pg:StereoGroup, " + (input ? "pg:InputGroup" : "pg:OutputGroup") +
             " ;\n    lv2:symbol " + quoted(input ? "in" : "out") + " ;\n    rdfs:label " +
             quoted(input ? "Input" : "Output") + " .\n\n";
    }
    return t;
}

// The LV2 plug-in classes the CLAP features name.
std::string classes(const clap_plugin_descriptor& desc) {
    std::string t = "lv2:Plugin, doap:Project";
    // The feature list ends with a null; a null list gives only the base classes. "distortion" is
    // the only feature mapped to an LV2 class.
    for (const char* const* f = desc.features; f && *f; ++f)
        if (!std::strcmp(*f, "distortion")) t += ", lv2:DistortionPlugin";
    return t;
}

std::string pluginBlock(const ClapSide& side, const Variant& v, const std::vector<Param>& params) {
    const clap_plugin_descriptor& desc = *side.plugin->desc;
    std::string t = groups(v);
    t += iri(v.uri) + "\n    a " + classes(desc) + " ;\n";
    t += "    doap:name " + quoted(std::string(desc.name) + v.nameSuffix) + " ;\n";
    t += "    doap:maintainer [ foaf:name " + quoted(desc.vendor) + " ] ;\n";
    t += "    rdfs:comment " + quoted(desc.description) + " ;\n";
    t += "    lv2:requiredFeature urid:map ;\n";
    t += "    lv2:optionalFeature lv2:hardRTCapable, opts:options ;\n";
    t += "    lv2:extensionData state:interface ;\n";
    t += "    ui:ui " + iri(URI_UI) + " ;\n";
    if (v.inputs == 2) t += "    pg:mainInput " + groupIri(v, true) + " ;\n";
    if (v.outputs == 2) t += "    pg:mainOutput " + groupIri(v, false) + " ;\n";
    t += "    lv2:port\n";
    // Ports are written in index order: the controls, then latency and free-wheel, then the audio
    // ports. Each block except the last is followed by a comma, and the closing " ." ends the
    // statement.
    for (const Param& p : params) t += controlPort(p) + ",\n";
    t += latencyPort() + ",\n" + freewheelPort();
    // Audio indices count up from PORT_AUDIO, inputs first. For the mono variant, "in" is
    // PORT_AUDIO and "out_l"/"out_r" are the next two, for portCount ports in all.
    uint32_t index = PORT_AUDIO;
    for (uint32_t k = 0; k < v.inputs; ++k) t += ",\n" + audioPort(index++, true, k, v.inputs, groupIri(v, true));
    for (uint32_t k = 0; k < v.outputs; ++k)
        t += ",\n" + audioPort(index++, false, k, v.outputs, groupIri(v, false));
    return t + " .\n\n";
}

std::string uiBlock() {
    return iri(URI_UI) +
           "\n    a ui:X11UI ;\n"
           "    lv2:requiredFeature ui:idleInterface, ui:parent ;\n"
           "    lv2:optionalFeature ui:resize, ui:touch, ia: ;\n"
           "    lv2:extensionData ui:idleInterface, ui:resize .\n";
}

std::string presetIri(const vexpreset::Entry& preset) {
    // Every preset is named under the stereo URI by its location. The manifest then declares it
    // applicable to each variant.
    return iri((std::string(URI_STEREO) + "#preset-" + preset.location).c_str());
}

}  // namespace

std::string portSymbol(const std::string& name) {
    std::string s;
    for (size_t i = 0; i < name.size(); ++i) {
        // Scanning stops at " (", so "Gain (dB)" gives "gain". Runs of other non-alphanumerics
        // collapse into one "_", leading ones are dropped and trailing ones trimmed, so "Mid
        // Boost!" gives "mid_boost".
        if (name.compare(i, 2, " (") == 0) break;
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c))
            s += char(std::tolower(c));
        else if (!s.empty() && s.back() != '_')
            s += '_';
    }
    while (!s.empty() && s.back() == '_') s.pop_back();
    return s;
}

std::string manifestTtl(const std::vector<vexpreset::Entry>& presets) {
    std::string t = PREFIXES;
    for (const Variant& v : VARIANTS)
        t += iri(v.uri) + "\n    a lv2:Plugin ;\n    lv2:binary <" + BINARY + "> ;\n    rdfs:seeAlso <vex50.ttl> .\n\n";
    t += iri(URI_UI) + "\n    a ui:X11UI ;\n    ui:binary <" + BINARY + "> ;\n    rdfs:seeAlso <vex50.ttl> .\n";
    for (const vexpreset::Entry& p : presets) {
        t += '\n';
        t += presetIri(p) + "\n    a pset:Preset ;\n    lv2:appliesTo ";
        // The comma goes between the variant IRIs, and none follows the last; the last is found by
        // comparing addresses with the array's final element.
        for (const Variant& v : VARIANTS) t += iri(v.uri) + (&v == &VARIANTS[std::size(VARIANTS) - 1] ? "" : ", ");
        t += " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    }
    return t;
}

std::string pluginTtl(const ClapSide& side) {
    const std::vector<Param> params = readParams(side);
    std::string t = PREFIXES;
    // The table is read once and shared by both variants, which differ only in name suffix, groups
    // and audio ports.
    for (const Variant& v : VARIANTS) t += pluginBlock(side, v, params);
    return t + uiBlock();
}

std::string presetsTtl(const ClapSide& side, const std::vector<vexpreset::Entry>& presets) {
    const std::vector<Param> params = readParams(side);
    std::string t = PREFIXES;
    for (const vexpreset::Entry& p : presets) {
        t += presetIri(p) + "\n    a pset:Preset ;\n    rdfs:label " + quoted(p.preset.name) + " ;\n";
        // An empty preset comment is left out rather than written as an empty literal.
        if (!p.preset.comment.empty()) t += "    rdfs:comment " + quoted(p.preset.comment) + " ;\n";
        std::string ports;
        for (const Param& param : params) {
            // Only tone parameters get a value, taken from the preset's values at the parameter's
            // id.
            if (!vexpreset::isTone(int(param.info.id))) continue;
            ports += std::string(ports.empty() ? "" : ",\n        ") + "[ lv2:symbol " +
                     quoted(portSymbol(param.info.name)) + " ; pset:value " +
                     decimal(p.preset.values[param.info.id]) + " ]";
        }
        t += "    lv2:port " + ports + " .\n\n";
    }
    return t;
}

}  // namespace vexlv2
