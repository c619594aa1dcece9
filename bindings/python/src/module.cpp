// The _orvane extension module: creation by name, registration of modules,
// CLSID and ProgID lookups, events, and the setup call of the package.
#include <string>

#include "common.h"
#include "convert.h"
#include "dispatch_object.h"
#include "event_sink.h"
#include "ovrt/registry.h"
#include "runtime/os/os.h"

namespace orvane {

namespace {

// The package hands its Python-side classes and sentinels over here, and the C++ side keeps them
// in g. Only byte_array is type-checked, and this happens before the first store, so a rejected
// call leaves g as it was.
PyObject* Setup(PyObject*, PyObject* args) {
  PyObject *com_error, *unknown_name, *null_string, *byte_array, *array, *byref;
  if (!PyArg_ParseTuple(args, "OOOOOO:_setup", &com_error, &unknown_name, &null_string, &byte_array, &array, &byref))
    return nullptr;
  // Results are made straight into instances of it (convert.cpp).
  if (!PyType_Check(byte_array) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(byte_array), &PyBytes_Type)) {
    PyErr_SetString(PyExc_TypeError, "_setup: ByteArray must be a subclass of bytes");
    return nullptr;
  }
  // PyArg_ParseTuple with "O" yields borrowed references, so each object gets its own reference
  // before g keeps it. Py_XSETREF stores the new pointer before releasing the old one, which makes
  // a repeated _setup call replace the earlier objects without leaking them.
  Py_XSETREF(g.com_error, Py_NewRef(com_error));
  Py_XSETREF(g.unknown_name, Py_NewRef(unknown_name));
  Py_XSETREF(g.null_string, Py_NewRef(null_string));
  Py_XSETREF(g.byte_array, Py_NewRef(byte_array));
  Py_XSETREF(g.array, Py_NewRef(array));
  Py_XSETREF(g.byref, Py_NewRef(byref));
  Py_RETURN_NONE;
}

// Calls DllRegisterServer or DllUnregisterServer of the module at path.
PyObject* CallRegistration(PyObject* arg, const char* entry) {
  PyObject* bytes = nullptr;
  // Accepts str, bytes or a path-like object, encodes it for the file system and refuses embedded
  // null bytes. The result is a new reference, copied into path and released while the GIL is
  // still held.
  if (!PyUnicode_FSConverter(arg, &bytes)) return nullptr;
  const std::string path(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  ovos::Module module;
  bool loaded;
  HRESULT hr = S_OK;
  bool found = true;
  // Loading runs the module's initialisers and fn runs its registration code, both of which may
  // take long, so other Python threads may run meanwhile. Until the matching macro no Python API
  // may be called and no return may leave the block; the outcome is therefore carried out in
  // loaded, found and hr.
  Py_BEGIN_ALLOW_THREADS loaded = module.Load(path.c_str());
  if (loaded) {
    auto fn = reinterpret_cast<HRESULT (*)()>(module.Symbol(entry));
    if (fn) {
      // Drops any error object left on this thread by earlier work, so that one found after a
      // failing fn() comes from this registration.
      SetErrorInfo(0, nullptr);
      // The store orvane-regsvr would write: the machine's for root.
      DWORD store = OV_REG_STORE_USER;
      OvRegSelectStore(OV_REG_STORE_DEFAULT, &store);
      hr = fn();
      // Puts back the store selection received above, whether fn() succeeded or failed, so that
      // later registry calls are not redirected.
      OvRegSelectStore(store, nullptr);
    } else {
      found = false;
    }
  }
  Py_END_ALLOW_THREADS if (!loaded) {
    const std::string why = ovos::Module::LastLoadError();
    const std::u16string text = u"Could not load the module: " + std::u16string(why.begin(), why.end());
    return RaiseComError(CO_E_DLLNOTFOUND, text.c_str(), nullptr);
  }
  if (!found) return RaiseComError(E_NOTIMPL, u"The module has no registration entry point.", nullptr);
  PyObject* result = nullptr;
  if (FAILED(hr)) {
    IErrorInfo* info = nullptr;
    // GetErrorInfo also clears the thread's error object, so it has to be set again for
    // RaiseFromErrorInfo to find it. SetErrorInfo holds a reference of its own, hence the Release
    // of ours.
    if (GetErrorInfo(0, &info) == S_OK && info) {
      SetErrorInfo(0, info);  // RaiseFromErrorInfo takes it
      info->Release();
      RaiseFromErrorInfo(hr);
    } else {
      // Registry failures tell their details through the registry.
      const char* details = OvRegLastErrorText();
      std::u16string text;
      if (details && *details) {
        PyObject* s =
            PyUnicode_DecodeUTF8(details, static_cast<Py_ssize_t>(std::char_traits<char>::length(details)), "replace");
        if (s && ToWideString(s, &text)) {
          Py_DECREF(s);
        } else {
          Py_XDECREF(s);
          // The text is only an extra: a failure to convert it is discarded, so that the exception
          // raised below reports hr and not the conversion problem.
          PyErr_Clear();
        }
      }
      RaiseComError(hr, text.empty() ? nullptr : text.c_str(), nullptr);
    }
  } else {
    result = Py_NewRef(Py_None);
  }
  // Unloading comes after the error has been turned into a Python exception, because an error
  // object made by the module needs the module's code to still be mapped.
  module.Unload();
  return result;
}

PyObject* Register(PyObject*, PyObject* path) { return CallRegistration(path, "DllRegisterServer"); }
PyObject* Unregister(PyObject*, PyObject* path) { return CallRegistration(path, "DllUnregisterServer"); }

PyObject* FreeUnusedLibraries(PyObject*, PyObject*) {
  // The GIL is released because this calls into the loaded modules to ask whether they can go.
  Py_BEGIN_ALLOW_THREADS CoFreeUnusedLibraries();
  Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyObject* ClsidFromProgId(PyObject*, PyObject* progid) {
  if (!PyUnicode_Check(progid)) {
    PyErr_SetString(PyExc_TypeError, "CLSIDFromProgID() takes a str");
    return nullptr;
  }
  std::u16string wide;
  if (!ToWideString(progid, &wide)) return nullptr;
  CLSID clsid;
  const HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
  if (FAILED(hr)) return RaiseComError(hr, nullptr, nullptr);
  return GuidToStr(clsid);
}

PyObject* ProgIdFromClsid(PyObject*, PyObject* text) {
  if (!PyUnicode_Check(text)) {
    PyErr_SetString(PyExc_TypeError, "ProgIDFromCLSID() takes a str such as '{...}'");
    return nullptr;
  }
  std::u16string wide;
  if (!ToWideString(text, &wide)) return nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromString(wide.c_str(), &clsid);
  if (FAILED(hr)) return RaiseComError(hr, nullptr, nullptr);
  LPOLESTR progid = nullptr;
  hr = ProgIDFromCLSID(clsid, &progid);
  // Success without a string is treated as a class that is not registered, so FromWide is not
  // given a null pointer.
  if (FAILED(hr) || !progid) return RaiseComError(FAILED(hr) ? hr : REGDB_E_CLASSNOTREG, nullptr, nullptr);
  PyObject* result = FromWide(progid, std::char_traits<char16_t>::length(progid));
  // ProgIDFromCLSID allocates the string for its caller; it is freed even if FromWide returned
  // null with an exception set.
  CoTaskMemFree(progid);
  return result;
}

// _reg_value(subkey, name) -> the REG_SZ value under HKEY_CLASSES_ROOT, or
// None when the key or value does not exist. name None reads the default value.
PyObject* RegValue(PyObject*, PyObject* args) {
  PyObject *subkey, *name;
  if (!PyArg_ParseTuple(args, "UO:_reg_value", &subkey, &name)) return nullptr;
  std::u16string key_text, name_text;
  if (!ToWideString(subkey, &key_text)) return nullptr;
  if (name != Py_None && (!PyUnicode_Check(name) || !ToWideString(name, &name_text))) {
    // Two failures meet here: a wrong type, which has set no exception yet, and a failed
    // conversion, whose own exception is kept.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "value name must be a str or None");
    return nullptr;
  }
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, key_text.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) Py_RETURN_NONE;
  const WCHAR* value_name = name == Py_None ? nullptr : name_text.c_str();
  DWORD type = 0, size = 0;
  // The first query asks only for the size in bytes; the second one below fetches the data.
  rc = RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &size);
  std::u16string data;
  if (rc == ERROR_SUCCESS && size > 0) {
    // Rounds up so that an odd byte count still fits: 7 bytes give 4 units, or 8 bytes of room.
    // After the read, size / 2 keeps the 3 complete units.
    data.resize((size + 1) / 2);
    rc = RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size / 2);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) Py_RETURN_NONE;
  while (!data.empty() && data.back() == 0) data.pop_back();
  // Trailing zeros, such as the stored terminator, are gone by now. A value that exists but is
  // empty gives an empty str, which callers can tell from None.
  return FromWide(data.data(), data.size());
}

// _module_typelib(path) -> the type library text a module carries, or None.
PyObject* ModuleTypeLib(PyObject*, PyObject* arg) {
  PyObject* bytes = nullptr;
  if (!PyUnicode_FSConverter(arg, &bytes)) return nullptr;
  const std::string path(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  ovos::Module module;
  std::string text;
  bool found = false;
  Py_BEGIN_ALLOW_THREADS if (module.Load(path.c_str())) {
    if (const char* resource = static_cast<const char*>(module.Symbol("OvTypeLibResource"))) {
      // The symbol's address is itself the start of a zero-terminated text inside the module, so
      // it is copied before Unload takes that memory away.
      text = resource;
      found = true;
    }
    module.Unload();
  }
  // A module that cannot be loaded and one without the symbol both give None; neither raises.
  Py_END_ALLOW_THREADS if (!found) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// _slot_path([on]) -> (on before, calls made through it)
PyObject* SlotPath(PyObject*, PyObject* args) {
  PyObject* on = nullptr;
  if (!PyArg_ParseTuple(args, "|O:_slot_path", &on)) return nullptr;
  // Read before any change, so a caller can keep the first item of the result and pass it back
  // later to restore the setting.
  const bool before = SlotPathOn();
  if (on) {
    // Truth testing can run Python code and raise; -1 then leaves the setting untouched.
    const int truth = PyObject_IsTrue(on);
    if (truth < 0) return nullptr;
    SetSlotPath(truth != 0);
  }
  return Py_BuildValue("(OK)", before ? Py_True : Py_False, SlotPathCalls());
}

// METH_O handlers receive their argument unchecked, which is why they test or convert its type
// themselves. The all-null entry ends the table.
PyMethodDef kMethods[] = {
    {"_setup", Setup, METH_VARARGS, nullptr},
    {"register", Register, METH_O,
     PyDoc_STR("register(module_path)\n\nLoads the module and calls its DllRegisterServer; raises ComError on "
               "failure. Writes the machine-wide registry store when run as root, else the user's.")},
    {"unregister", Unregister, METH_O,
     PyDoc_STR("unregister(module_path)\n\nLoads the module and calls its DllUnregisterServer, on the store "
               "register() writes.")},
    {"CoFreeUnusedLibraries", FreeUnusedLibraries, METH_NOARGS,
     PyDoc_STR("Unloads the modules whose DllCanUnloadNow says they may go.")},
    {"CLSIDFromProgID", ClsidFromProgId, METH_O, PyDoc_STR("CLSIDFromProgID(progid) -> '{CLSID}'")},
    {"ProgIDFromCLSID", ProgIdFromClsid, METH_O, PyDoc_STR("ProgIDFromCLSID('{CLSID}') -> versioned ProgID")},
    {"_source_iid", SourceIid, METH_O, nullptr},
    {"_advise", Advise, METH_VARARGS, nullptr},
    {"_reg_value", RegValue, METH_VARARGS, nullptr},
    {"_module_typelib", ModuleTypeLib, METH_O, nullptr},
    {"_slot_path", SlotPath, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size -1 declares that the module keeps its state in globals, here g, so it does not support
// sub-interpreters.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "orvane._orvane", "Late-bound automation calls (see the orvane package).", -1, kMethods,
};

}  // namespace

}  // namespace orvane

PyMODINIT_FUNC PyInit__orvane() {
  using namespace orvane;
  if (!InitConvert()) return nullptr;
  PyObject* module = PyModule_Create(&kModule);
  if (!module) return nullptr;
  g.s_lbound = PyUnicode_InternFromString("lbound");
  g.s_vartype = PyUnicode_InternFromString("vartype");
  g.s_value = PyUnicode_InternFromString("value");
  // Any null string or failed type setup means that import fails with the Python exception already
  // set; the half-built module is released first.
  if (!g.s_lbound || !g.s_vartype || !g.s_value || !InitDispatchTypes(module) || !InitEventTypes(module)) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
