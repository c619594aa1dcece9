// Objects made through a module's class object, as the platform's creation
// by class id does once it has found and loaded the module: for clients that
// load the module themselves (a build's own module, one beside a program).
#ifndef OVCLIENT_CREATE_H
#define OVCLIENT_CREATE_H

#include "ovplatform.h"

namespace ovclient {

// A module's DllGetClassObject.
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID clsid, REFIID iid, void** out);

// Asks get_class_object for the class object of clsid and has it create an
// instance (aggregated by outer, when given) answering iid. The caller
// releases *out; the class object is released here.
HRESULT CreateFromClassObject(GetClassObjectFn get_class_object, REFCLSID clsid, IUnknown* outer, REFIID iid,
                              void** out);

}  // namespace ovclient

#endif  // OVCLIENT_CREATE_H
