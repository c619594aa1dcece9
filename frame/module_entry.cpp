// The shared object's exported entry points and its load and unload hooks.
#include "frame/module.h"
#include "frame/registration.h"

// extern "C" keeps the names unmangled so that they can be looked up by name; default visibility
// exports them even when the build hides symbols.
#define OV_EXPORT extern "C" __attribute__((visibility("default")))

OV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return ov::GetClassObject(rclsid, riid, ppv);
}

OV_EXPORT HRESULT DllCanUnloadNow() { return ov::CanUnloadNow(); }

OV_EXPORT HRESULT DllRegisterServer() { return ov::RegisterServer(); }

OV_EXPORT HRESULT DllUnregisterServer() { return ov::UnregisterServer(); }

// May run before the constructors of global objects, so the load work must not depend on them.
__attribute__((constructor)) static void OrvaneLibLoad() { ov::ModuleLoad(); }

__attribute__((destructor)) static void OrvaneLibUnload() { ov::ModuleUnload(); }
