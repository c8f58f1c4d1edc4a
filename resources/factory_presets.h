#pragma once
// The factory presets, compiled into the plug-in as the bytes of their
// .vexpreset files (resources/presets/), in the order the bank lists them.

namespace vexres {

struct EmbeddedFile {
    const char* name;  // file name without its folder
    const unsigned char* bytes;
    unsigned long size;
};

extern const EmbeddedFile FACTORY_PRESETS[];
extern const unsigned long FACTORY_PRESETS_COUNT;

}  // namespace vexres
