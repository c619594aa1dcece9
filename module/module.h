// The module's process-wide state and its load and unload sequence.
//
// The shared object's constructor runs ModuleLoad and its destructor
// ModuleUnload (module/module_entry.cpp); unit tests that link the library
// statically may run them by hand. DllGetClassObject and DllCanUnloadNow
// are implemented here on plain C++ so the exported wrappers stay thin.
#ifndef OV_MODULE_MODULE_H
#define OV_MODULE_MODULE_H

#include <string>

#include "ovplatform.h"

namespace ov {

// Load sequence: class table, OpenSSL preparation, random generator seeding,
// stop event, entropy collector. Always succeeds.
void ModuleLoad();
// Unload sequence: stop and wait for the collector, delete the generator
// lock, release the class objects.
void ModuleUnload();

// The full path under which the module was loaded, unchanged.
HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT CanUnloadNow();

}  // namespace ov

#endif  // OV_MODULE_MODULE_H
