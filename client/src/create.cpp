/*
 * Creates a COM object through a module's class factory, held only for one CreateInstance call.
 */
#include "ovclient/create.h"

namespace ovclient {

HRESULT CreateFromClassObject(GetClassObjectFn get_class_object, REFCLSID clsid, IUnknown* outer, REFIID iid,
                              void** out) {
  IClassFactory* factory = nullptr;
  HRESULT hr = get_class_object(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, out);
  // Released on failure too; hr keeps CreateInstance's status.
  factory->Release();
  return hr;
}

}  // namespace ovclient
