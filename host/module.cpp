#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "host/clap_host.h"

namespace vexhost {

Status failure(std::string message) { return Status{false, std::move(message)}; }

namespace {

std::string dlErrorText(const char* fallback) {
    const char* text = dlerror();
    return text ? text : fallback;
}

bool versionIsCompatible(const clap_version& v) { return v.major >= 1; }

// dlopen searches the library path for a bare file name, and plug-ins expect
// to be told where they live, so the module is always opened by a full path.
std::string fullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

}  // namespace

Status openModule(const std::string& givenPath, std::shared_ptr<Module>& module) {
    module.reset();
    const std::string path = fullPath(givenPath);
    std::shared_ptr<Module> loaded(new Module());
    dlerror();
    loaded->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded->handle_) return failure("cannot load plug-in " + path + ": " + dlErrorText("dlopen failed"));
    loaded->entry_ = static_cast<const clap_plugin_entry*>(dlsym(loaded->handle_, "clap_entry"));
    if (!loaded->entry_) return failure("plug-in " + path + " does not export clap_entry");
    if (!versionIsCompatible(loaded->entry_->clap_version))
        return failure("plug-in " + path + " uses an incompatible CLAP version");
    if (!loaded->entry_->init || !loaded->entry_->init(path.c_str()))
        return failure("plug-in " + path + " failed to initialise");
    loaded->initialised_ = true;
    loaded->factory_ = static_cast<const clap_plugin_factory*>(loaded->entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!loaded->factory_) return failure("plug-in " + path + " has no plug-in factory");
    module = std::move(loaded);
    return {};
}

// Under AddressSanitizer a module stays mapped after its last instance: the
// plug-in keeps process-wide caches (valve tables, operating points) for as
// long as it is loaded, and once its data is unmapped the leak checker no
// longer sees the pointers to them and reports every cache block as lost.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNMAP_MODULES = false;
#else
constexpr bool UNMAP_MODULES = true;
#endif

Module::~Module() {
    if (initialised_ && entry_->deinit) entry_->deinit();
    if (handle_ && UNMAP_MODULES) dlclose(handle_);
}

std::vector<const clap_plugin_descriptor*> Module::descriptors() const {
    std::vector<const clap_plugin_descriptor*> list;
    const uint32_t count = factory_->get_plugin_count(factory_);
    for (uint32_t i = 0; i < count; ++i)
        if (const clap_plugin_descriptor* d = factory_->get_plugin_descriptor(factory_, i)) list.push_back(d);
    return list;
}

Status Module::createInstance(std::unique_ptr<Instance>& instance, const std::string& pluginId,
                              const HostOptions& options) {
    instance.reset();
    std::string id = pluginId;
    if (id.empty()) {
        const auto list = descriptors();
        if (list.empty() || !list.front()->id) return failure("plug-in factory offers no plug-in");
        id = list.front()->id;
    }
    std::unique_ptr<Instance> created(new Instance(shared_from_this(), options));
    created->plugin_ = factory_->create_plugin(factory_, &created->host_, id.c_str());
    if (!created->plugin_) return failure("plug-in factory cannot create \"" + id + "\"");
    if (!created->plugin_->init(created->plugin_)) {
        created->plugin_->destroy(created->plugin_);
        created->plugin_ = nullptr;
        return failure("plug-in \"" + id + "\" failed to initialise");
    }
    instance = std::move(created);
    return {};
}

Status openInstance(const std::string& path, std::unique_ptr<Instance>& instance, const HostOptions& options) {
    std::shared_ptr<Module> module;
    if (Status s = openModule(path, module); !s) return s;
    return module->createInstance(instance, {}, options);
}

}  // namespace vexhost
