// The running service's hold on the library's own module (see platform.h).
#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>

namespace {

// The handle of the hold, or null. Only the service's start and stop touch
// it, and they do not run at the same time.
void* g_module = nullptr;

}  // namespace

namespace plat {

void module_hold() {
    if (g_module) return;
    // The module that holds this variable, found by its address. Its link
    // map name is the name it was loaded under, which a dlopen matches
    // without searching: the host's path for the shared library, "" for the
    // program itself when the library is linked in statically (dladdr's
    // dli_fname would be argv[0] there, which names no loaded object).
    Dl_info info;
    link_map* map = nullptr;
    if (::dladdr1(&g_module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map)
        return;
    g_module = ::dlopen(map->l_name, RTLD_NOLOAD | RTLD_NOW);
}

void module_release() {
    void* const module = g_module;
    g_module = nullptr;
    if (module) ::dlclose(module);
}

}  // namespace plat
