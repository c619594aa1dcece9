// What every object knows of the module it lives in: the count of live
// objects and class-object locks that decides when the module may be
// unloaded, the module's full path, and on Windows its type library. The
// load and unload sequence itself belongs to module/, above the classes.
#ifndef OV_FRAME_MODULE_STATE_H
#define OV_FRAME_MODULE_STATE_H

#include <string>

#include "ovplatform.h"

namespace ov {

// Live objects plus class-object locks; the library may be unloaded when it
// is zero.
void ModuleAddRef();
void ModuleRelease();
LONG ModuleObjectCount();

// The module's full path as the load step resolved it; empty before that
// step (a program that links the library statically never runs it).
std::string ModulePath();
// Resolves and keeps the path of the file holding this code. A relative
// load path means the directory current at load, so the load step calls it.
void RememberModulePath();

#if defined(_WIN32)
// The Windows build describes its interfaces to clients (GetTypeInfo) from
// the type library embedded in the module (its TYPELIB resource), loaded
// once and kept until unload.

// ModuleTypeInfo stores in *info the description of interface iid from the
// module's type library, AddRef'd for the caller. Returns the loader's
// failure, or TYPE_E_ELEMENTNOTFOUND for an id the library does not hold.
HRESULT ModuleTypeInfo(REFIID iid, ITypeInfo** info);
// Releases the type library ModuleTypeInfo loaded; the unload step calls it.
void ReleaseModuleTypeLibrary();
#endif

}  // namespace ov

#endif  // OV_FRAME_MODULE_STATE_H
