// The running service's hold on the library's own module (see platform.h).
#include "platform/platform.h"

#include <windows.h>

namespace {

// The handle of the hold, or null. Only the service's start and stop touch
// it, and they do not run at the same time.
HMODULE g_module = nullptr;

}  // namespace

namespace plat {

void module_hold() {
    if (g_module) return;
    // The module that holds this variable: the DLL, or the program when the
    // library is linked in statically. Without ..._UNCHANGED_REFCOUNT the
    // call counts a reference, as a LoadLibrary would.
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCSTR>(&g_module), &module))
        g_module = module;
}

void module_release() {
    const HMODULE module = g_module;
    g_module = nullptr;
    if (module) FreeLibrary(module);
}

}  // namespace plat
