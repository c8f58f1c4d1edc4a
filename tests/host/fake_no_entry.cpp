// A loadable module that is not a plug-in: it exports no clap_entry.

extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 0; }
