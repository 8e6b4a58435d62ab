// Test fixture: a library preloaded into a Wayland client to hide one global of the compositor's
// (HIDEGLOBAL_INTERFACE, "zxdg_output_manager_v1" say): every registry of the process is told
// of every global but those of that interface.
#include <dlfcn.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>

struct wl_proxy;
struct wl_registry;

namespace {

// The two events of a wl_registry, in the order of its listener.
struct RegistryListener {
    void (*global)(void *data, wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version);
    void (*global_remove)(void *data, wl_registry *registry, uint32_t name);
};

// The registries of the process and the listeners that their owners gave them.
struct Heard {
    wl_proxy *registry;
    const RegistryListener *listener;
};
Heard heard[64];
int heard_count;

// A registry's memory may be a later one's: the newest listener of that address is its own.
const RegistryListener *listener_of(wl_registry *registry) {
    for (int i = heard_count - 1; i >= 0; i--)
        if (heard[i].registry == reinterpret_cast<wl_proxy *>(registry)) return heard[i].listener;
    return nullptr;
}

void global(void *data, wl_registry *registry, uint32_t name, const char *interface,
            uint32_t version) {
    const char *hidden = getenv("HIDEGLOBAL_INTERFACE");
    const RegistryListener *own = listener_of(registry);
    if (!own || (hidden && !strcmp(interface, hidden))) return;
    if (own->global) own->global(data, registry, name, interface, version);
}

void global_remove(void *data, wl_registry *registry, uint32_t name) {
    const RegistryListener *own = listener_of(registry);
    if (own && own->global_remove) own->global_remove(data, registry, name);
}

const RegistryListener filtered = {global, global_remove};

} // namespace

extern "C" int wl_proxy_add_listener(wl_proxy *proxy, void (**implementation)(void), void *data) {
    using AddListener = int (*)(wl_proxy *, void (**)(void), void *);
    using GetClass = const char *(*)(wl_proxy *);
    static AddListener next = reinterpret_cast<AddListener>(dlsym(RTLD_NEXT, __func__));
    static GetClass class_of =
        reinterpret_cast<GetClass>(dlsym(RTLD_DEFAULT, "wl_proxy_get_class"));
    if (!next) abort();
    if (class_of && !strcmp(class_of(proxy), "wl_registry") &&
        heard_count < int(sizeof heard / sizeof heard[0])) {
        heard[heard_count++] = {proxy, reinterpret_cast<const RegistryListener *>(implementation)};
        implementation =
            reinterpret_cast<void (**)(void)>(const_cast<RegistryListener *>(&filtered));
    }
    return next(proxy, implementation, data);
}
