// The class table: the library's eleven creatable classes in registration
// order, with what registration writes for each and how an instance is made.
//
// The table is constant data; the class objects (factories) are created on
// first request by DllGetClassObject and live until unload.
#ifndef OV_MODULE_CLASS_TABLE_H
#define OV_MODULE_CLASS_TABLE_H

#include <cstddef>

#include "ovplatform.h"

namespace ov {

// Creates a new instance, aggregated when outer is not null (then riid must
// be IID_IUnknown and the inner unknown is returned). Follows
// IClassFactory::CreateInstance's return convention.
typedef HRESULT CreateInstanceFunction(IUnknown* outer, REFIID riid, void** ppv);
typedef CreateInstanceFunction* CreateInstanceFn;

struct ClassEntry {
  const CLSID* clsid;
  const char* coclass;          // "ov_c_Library"
  int registry_script_id;       // resource id of the class's registry script
  const char* threading_model;  // "Apartment" or "Both"
  // A reference, so that the table cannot hold a class that cannot make
  // its objects (registered, it would refuse every creation).
  CreateInstanceFunction& create;
};

// The table in registration order.
// The module keeps one class object per row, in a table of this size.
inline constexpr size_t kMaxClasses = 16;

const ClassEntry* ClassTable();
size_t ClassTableSize();

// The entry for clsid, or null.
const ClassEntry* FindClass(REFCLSID clsid);

}  // namespace ov

#endif  // OV_MODULE_CLASS_TABLE_H
