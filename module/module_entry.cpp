// The shared object's exported entry points and its load and unload hooks.
#include "module/module.h"
#include "module/registration.h"

#if defined(_WIN32)
// The module definition file (windows/OrvaneLib.def) exports these.
#define OV_EXPORT extern "C"
#else
#define OV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

OV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return ov::GetClassObject(rclsid, riid, ppv);
}

OV_EXPORT HRESULT DllCanUnloadNow() { return ov::CanUnloadNow(); }

OV_EXPORT HRESULT DllRegisterServer() { return ov::RegisterServer(); }

OV_EXPORT HRESULT DllUnregisterServer() { return ov::UnregisterServer(); }

#if defined(_WIN32)
// Process attach and detach run the load and unload hooks; thread attach and
// detach are switched off and do nothing. The collector thread holds a
// reference on the module while it runs, so process detach comes only at
// process exit, after the system has ended that thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      ov::ModuleLoad();
      break;
    case DLL_PROCESS_DETACH:
      ov::ModuleUnload();
      break;
    default:
      break;
  }
  return TRUE;
}
#else
__attribute__((constructor)) static void OrvaneLibLoad() { ov::ModuleLoad(); }

__attribute__((destructor)) static void OrvaneLibUnload() { ov::ModuleUnload(); }
#endif
