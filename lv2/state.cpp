// LV2 state: one property, the text of the CLAP state, so that a session
// saved by an LV2 host restores exactly what a CLAP host would.

#include <cstring>

#include <lv2/state/state.h>

#include "lv2/adapter.h"
#include "lv2/text_streams.h"

namespace vexlv2 {

namespace {

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
    const Adapter& a = *static_cast<const Adapter*>(h);
    TextOut out;
    if (!a.clap.state->save(a.clap.plugin, &out.stream)) return LV2_STATE_ERR_UNKNOWN;
    return store(handle, a.stateKey, out.text.c_str(), out.text.size() + 1, a.atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature* const*) {
    Adapter& a = *static_cast<Adapter*>(h);
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(handle, a.stateKey, &size, &type, &flags);
    if (!value) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != a.atomString) return LV2_STATE_ERR_BAD_TYPE;
    const char* text = static_cast<const char*>(value);
    TextIn in(text, strnlen(text, size));
    if (!a.clap.state->load(a.clap.plugin, &in.stream)) return LV2_STATE_ERR_UNKNOWN;
    a.adoptPorts.exchange(true);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface STATE = {save, restore};

}  // namespace

const void* stateInterface() { return &STATE; }

}  // namespace vexlv2
