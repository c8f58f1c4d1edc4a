#pragma once
// A small lilv host for the LV2 tests: the world found through LV2_PATH (the
// build tree's bundle), a URID map, and one instance with its ports
// connected to buffers of the rig.

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2test {

inline constexpr const char STEREO[] = "http://quorvel.com/lv2/vex50";
inline constexpr const char MONO[] = "http://quorvel.com/lv2/vex50#mono";

class UridMap {
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;
    LV2_URID id(const char* uri);
    const char* uri(LV2_URID id) const;
    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }

private:
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

// The lilv world of the process (loaded once).
LilvWorld* world();
const LilvPlugin* findPlugin(const char* uri);
std::string nodeText(const LilvNode* node);

// One running instance. Control ports start at their defaults; audio
// buffers hold maxFrames frames.
class Rig {
public:
    // blockLength 0: no options feature (the plug-in sizes its own blocks).
    Rig(const char* uri, double rate, uint32_t maxFrames, uint32_t blockLength = 0);
    // A plug-in of another world.
    Rig(LilvWorld* world, const LilvPlugin* plugin, double rate, uint32_t maxFrames, uint32_t blockLength = 0);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool ok() const { return instance_ != nullptr; }
    LilvInstance* instance() { return instance_; }
    UridMap& urids() { return urids_; }
    const LV2_Feature* const* features() const { return features_.data(); }

    // A control port's value by its symbol (set before the next run).
    float& control(const std::string& symbol);
    float controlAt(uint32_t index) const { return values_.at(index); }
    float latency() const { return latency_; }
    float& freewheel() { return freewheel_; }

    void activate();
    // Runs `frames` frames of the input channels (one or two, as the
    // plug-in's inputs) into the output buffers.
    void run(const std::vector<const float*>& input, uint32_t frames);
    const std::vector<float>& output(size_t channel) const { return out_[channel]; }

    // The state as text through lilv (the plug-in's state property), and a
    // restore of such text.
    std::string savedStateText();
    void restoreStateText(const std::string& text);
    // lilv's state of the instance (port values and properties), as a host
    // saves it, and lilv's restore of such a state into the instance.
    LilvState* lilvState();
    void restore(const LilvState* state);

private:
    const LilvPlugin* plugin_;
    UridMap urids_;
    int32_t blockLength_ = 0;
    std::vector<LV2_Options_Option> options_;
    std::vector<LV2_Feature> featureStore_;
    std::vector<const LV2_Feature*> features_;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    std::map<std::string, uint32_t> symbols_;
    std::vector<float> values_;  // one per port; audio ports unused
    float latency_ = -1.0f;
    float freewheel_ = 0.0f;
    std::vector<std::vector<float>> in_, out_;
    std::vector<uint32_t> audioIn_, audioOut_;
};

}  // namespace lv2test
