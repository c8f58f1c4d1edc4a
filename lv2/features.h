#pragma once
// The data of a feature the host passed, by its URI; null when absent.

#include <cstring>

#include <lv2/core/lv2.h>

namespace vexlv2 {

inline const void* featureData(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if (!std::strcmp((*f)->URI, uri)) return (*f)->data;
    return nullptr;
}

}  // namespace vexlv2
