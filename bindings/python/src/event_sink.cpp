// The sink is a small object implementing IDispatch that calls into
// Python. Sources may call it from any thread and with or without the GIL
// held by that thread (a call from Python releases it around Invoke), so
// every entry takes the GIL with PyGILState_Ensure.
#include "event_sink.h"

#include <atomic>
#include <cstring>
#include <string>

#include "convert.h"
#include "dispatch_object.h"

namespace orvane {

namespace {

// Counts sinks from construction until the very end of destruction, whichever thread drops the
// last reference. SinksConnected reads it without the GIL, hence an atomic.
std::atomic<long> g_live_sinks{0};

// Fills iid only when it returns true; a false return leaves a Python exception set, so callers
// just return null.
bool ParseIid(PyObject* text, IID* iid) {
  std::u16string wide;
  if (!PyUnicode_Check(text)) {
    PyErr_SetString(PyExc_TypeError, "an interface id must be a str such as '{...}'");
    return false;
  }
  if (!ToWideString(text, &wide)) return false;
  const HRESULT hr = IIDFromString(wide.c_str(), iid);
  if (FAILED(hr)) {
    RaiseComError(hr, nullptr, nullptr);
    return false;
  }
  return true;
}

// Reference counting follows COM, not Python: the sink keeps target_ and names_ alive for as long
// as a source holds it. An event goes from Invoke to Call, which asks Handler for a callable,
// converts the arguments, runs it and sends failures through Failed.
class PySink final : public IDispatch {
 public:
  // Takes new references to target and names.
  PySink(PyObject* target, REFIID iid, PyObject* names) : target_(target), names_(names), iid_(iid) {
    Py_INCREF(target_);
    Py_XINCREF(names_);
    g_live_sinks.fetch_add(1, std::memory_order_relaxed);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The source may ask for its own events interface, and gets the plain IDispatch pointer for
    // it. Events are therefore delivered through Invoke; the sink has no further vtable slots.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
      AddRef();
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Acquire-release ordering makes writes other threads did before dropping their references
    // visible to the thread that runs the destructor.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_INVALIDARG;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
  }
  // Reverse lookup: names_ maps dispid to method name, so the values are scanned,
  // case-sensitively, for the first requested name. With {5: "OnQuit"}, asking for "OnQuit" yields
  // 5.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    HRESULT hr = DISP_E_UNKNOWNNAME;
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* wanted = FromWide(rgszNames[0], std::char_traits<char16_t>::length(rgszNames[0]));
    if (wanted && names_ && PyDict_Check(names_)) {
      PyObject *key, *value;
      Py_ssize_t pos = 0;
      while (PyDict_Next(names_, &pos, &key, &value)) {
        if (PyUnicode_Check(value) && PyUnicode_Compare(value, wanted) == 0) {
          rgDispId[0] = static_cast<DISPID>(PyLong_AsLong(key));
          // Further names would be parameter names, which the sink does not know. Asking for two
          // therefore fills the first id, leaves the second DISPID_UNKNOWN and returns
          // DISP_E_UNKNOWNNAME.
          hr = cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
          break;
        }
      }
    }
    Py_XDECREF(wanted);
    // Nothing here may leave an exception pending in the thread state, since the caller sees only
    // the HRESULT.
    PyErr_Clear();
    PyGILState_Release(gil);
    return hr;
  }

  // The interface id, locale and call flags are ignored, so a method call and a property access
  // with the same dispid reach the same handler.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT*) override {
    // Done before any return so that the caller gets a valid empty VARIANT even when the call
    // fails.
    if (pVarResult) VariantInit(pVarResult);
    // PyGILState_Ensure must not be called without a running interpreter, and a source can outlive
    // it.
    if (!Py_IsInitialized()) return E_UNEXPECTED;
    PyGILState_STATE gil = PyGILState_Ensure();
    HRESULT hr = Call(dispid, dp, pVarResult, pExcepInfo);
    PyGILState_Release(gil);
    return hr;
  }

 private:
  // Private, so that the object can be destroyed only through Release.
  ~PySink() {
    // Counted down last: until then a call must not hold the GIL (see
    // SinksConnected).
    struct Uncount {
      // As the first local, uncount is destroyed after the GIL is released, and also on the early
      // return. The release ordering pairs with the acquire load in SinksConnected.
      ~Uncount() { g_live_sinks.fetch_sub(1, std::memory_order_release); }
    } uncount;
    // A sink released after the interpreter has ended keeps its references.
    if (!Py_IsInitialized()) return;
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_CLEAR(target_);
    Py_CLEAR(names_);
    PyGILState_Release(gil);
  }

  // The Python callable for dispid (new reference), or null without an
  // exception when the sink has none.
  PyObject* Handler(DISPID dispid) {
    if (names_ && PyDict_Check(names_)) {
      PyObject* key = PyLong_FromLong(dispid);
      if (!key) return nullptr;
      // The name is borrowed from the dict, so dropping the key afterwards does not affect it. A
      // missing entry gives null with no exception, which the branches below tell apart from a
      // failed lookup.
      PyObject* name = PyDict_GetItemWithError(names_, key);
      Py_DECREF(key);
      if (name && PyUnicode_Check(name)) {
        PyObject* method = PyObject_GetAttr(target_, name);
        if (method) return method;
        // Only a missing attribute falls through to the callable check; any other error, such as
        // one raised inside a property, is passed to Call as a failure.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
      } else if (PyErr_Occurred()) {
        return nullptr;
      }
    }
    // A callable target receives events that match no named method, with the event's arguments but
    // not its dispid.
    if (PyCallable_Check(target_)) return Py_NewRef(target_);
    return nullptr;
  }

  HRESULT Call(DISPID dispid, DISPPARAMS* dp, VARIANT* pVarResult, EXCEPINFO* pExcepInfo) {
    // Named arguments are left out, and a named count above the total gives 0 rather than wrapping
    // around. With cArgs 3 and cNamedArgs 1, count is 2: the loop reads rgvarg[2], then rgvarg[1],
    // and never the named rgvarg[0].
    const UINT count = dp ? dp->cArgs - (dp->cNamedArgs <= dp->cArgs ? dp->cNamedArgs : dp->cArgs) : 0;
    if (count && !dp->rgvarg) return E_INVALIDARG;
    PyObject* handler = Handler(dispid);
    if (!handler) {
      if (!PyErr_Occurred()) return DISP_E_MEMBERNOTFOUND;
      return Failed(handler, pExcepInfo);
    }
    PyObject* args = PyTuple_New(count);
    if (!args) return Failed(handler, pExcepInfo);
    for (UINT k = 0; k < count; ++k) {
      // Positional arguments come last first, after any named ones.
      PyObject* a = FromVariant(&dp->rgvarg[dp->cArgs - 1 - k]);
      if (!a) {
        Py_DECREF(args);
        return Failed(handler, pExcepInfo);
      }
      // The tuple takes over the reference to a, so it is not released separately.
      PyTuple_SET_ITEM(args, k, a);
    }
    PyObject* result = PyObject_Call(handler, args, nullptr);
    Py_DECREF(args);
    if (!result) return Failed(handler, pExcepInfo);
    // None leaves the result empty. A value that cannot be converted is dropped without failing
    // the event, because the handler itself has already run.
    if (pVarResult && result != Py_None && !ToVariant(result, pVarResult)) PyErr_Clear();
    Py_DECREF(result);
    Py_DECREF(handler);
    return S_OK;
  }

  // Reports the pending Python exception (the source ignores sink errors,
  // so it is printed like any exception Python cannot raise) and tells the
  // source it failed.
  HRESULT Failed(PyObject* handler, EXCEPINFO* pExcepInfo) {
    // Takes over the handler reference, which may be null when the lookup itself failed. Must be
    // entered with an exception pending.
    if (pExcepInfo) {
      std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
      pExcepInfo->scode = E_FAIL;
      PyObject *type, *value, *tb;
      // The exception is taken out of the thread state because PyObject_Str must not run with one
      // pending. It is put back below for PyErr_WriteUnraisable to print.
      PyErr_Fetch(&type, &value, &tb);
      PyErr_NormalizeException(&type, &value, &tb);
      if (value) {
        PyObject* text = PyObject_Str(value);
        if (text) {
          ToBstr(text, &pExcepInfo->bstrDescription);
          Py_DECREF(text);
        }
        // Discards an error from str() or from the string conversion; the description is then
        // simply missing.
        PyErr_Clear();
      }
      pExcepInfo->bstrSource = SysAllocString(u"Python");
      PyErr_Restore(type, value, tb);
    }
    PyErr_WriteUnraisable(handler ? handler : target_);
    Py_XDECREF(handler);
    // DISP_E_EXCEPTION tells the caller to read EXCEPINFO, so it is returned only when one was
    // filled in.
    return pExcepInfo ? DISP_E_EXCEPTION : E_FAIL;
  }

  // Starts at 1, the creator's reference, which Advise drops after handing the sink to the
  // connection point.
  std::atomic<ULONG> refs_{1};
  PyObject* target_;
  // Dict of dispid to method name, or null when None was passed; anything but a dict is ignored by
  // the lookups.
  PyObject* names_;
  const IID iid_;
};

// --- Connection ---------------------------------------------------------------

struct ConnectionObject {
  PyObject ob_base;
  // Owned reference. The Connection holds no reference to the sink itself; the connection point
  // does.
  IConnectionPoint* point;  // null once disconnected
  DWORD cookie;
  IID iid;
};

PyTypeObject ConnectionType = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* Connection_disconnect(PyObject* o, PyObject*) {
  auto* self = reinterpret_cast<ConnectionObject*>(o);
  IConnectionPoint* point = self->point;
  if (!point) Py_RETURN_NONE;
  // Cleared before the GIL is let go, so a second disconnect running meanwhile sees null and does
  // not Unadvise or Release again. It stays cleared even if Unadvise fails.
  self->point = nullptr;
  HRESULT hr;
  // The GIL is released because Unadvise can drop the last reference to the sink, possibly on
  // another thread, and the sink's destructor needs the GIL. The macros open and close a block, so
  // hr is declared outside it.
  Py_BEGIN_ALLOW_THREADS hr = point->Unadvise(self->cookie);
  point->Release();
  Py_END_ALLOW_THREADS if (FAILED(hr)) return RaiseComError(hr, nullptr, nullptr);
  Py_RETURN_NONE;
}

PyObject* Connection_enter(PyObject* o, PyObject*) { return Py_NewRef(o); }

PyObject* Connection_exit(PyObject* o, PyObject*) {
  PyObject* r = Connection_disconnect(o, nullptr);
  if (!r) return nullptr;
  Py_DECREF(r);
  // False lets an exception from the with body propagate.
  Py_RETURN_FALSE;
}

PyObject* Connection_get_connected(PyObject* o, void*) {
  return PyBool_FromLong(reinterpret_cast<ConnectionObject*>(o)->point != nullptr);
}
PyObject* Connection_get_cookie(PyObject* o, void*) {
  return PyLong_FromUnsignedLong(reinterpret_cast<ConnectionObject*>(o)->cookie);
}
PyObject* Connection_get_iid(PyObject* o, void*) { return GuidToStr(reinterpret_cast<ConnectionObject*>(o)->iid); }

void Connection_dealloc(PyObject* o) {
  auto* self = reinterpret_cast<ConnectionObject*>(o);
  // Dropping the connection object leaves the sink connected; the source
  // releases it when it goes away.
  if (self->point) self->point->Release();
  Py_TYPE(o)->tp_free(o);
}

PyMethodDef kConnectionMethods[] = {
    {"disconnect", Connection_disconnect, METH_NOARGS,
     PyDoc_STR("Disconnects the sink (IConnectionPoint::Unadvise). Calling it again does nothing.")},
    {"__enter__", Connection_enter, METH_NOARGS, nullptr},
    {"__exit__", Connection_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kConnectionGetSet[] = {
    {"connected", Connection_get_connected, nullptr, PyDoc_STR("Whether disconnect() has not been called"), nullptr},
    {"cookie", Connection_get_cookie, nullptr, PyDoc_STR("The cookie Advise returned"), nullptr},
    {"iid", Connection_get_iid, nullptr, PyDoc_STR("The events interface id"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Returns a reference the caller must release, or null with an exception set.
IConnectionPointContainer* ContainerOf(PyObject* obj) {
  if (!IsDispatch(obj)) {
    PyErr_SetString(PyExc_TypeError, "events need an orvane.Dispatch object");
    return nullptr;
  }
  void* p = nullptr;
  const HRESULT hr = DispatchOf(obj)->QueryInterface(IID_IConnectionPointContainer, &p);
  // A success code with a null pointer is treated as a missing interface, so callers can use the
  // result unchecked.
  if (FAILED(hr) || !p) {
    RaiseComError(FAILED(hr) ? hr : E_NOINTERFACE, u"The object does not fire events.", nullptr);
    return nullptr;
  }
  return static_cast<IConnectionPointContainer*>(p);
}

}  // namespace

// Zero means that every sink's destructor has finished its work with the GIL, not merely that its
// source let go.
bool SinksConnected() { return g_live_sinks.load(std::memory_order_acquire) != 0; }

// Must succeed before Advise creates a Connection. The type gets no tp_new, so Python code cannot
// construct one directly.
bool InitEventTypes(PyObject* module) {
  ConnectionType.tp_name = "orvane.Connection";
  ConnectionType.tp_doc = PyDoc_STR("A sink connected with orvane.connect().");
  ConnectionType.tp_basicsize = sizeof(ConnectionObject);
  ConnectionType.tp_flags = Py_TPFLAGS_DEFAULT;
  ConnectionType.tp_dealloc = Connection_dealloc;
  ConnectionType.tp_methods = kConnectionMethods;
  ConnectionType.tp_getset = kConnectionGetSet;
  if (PyType_Ready(&ConnectionType) < 0) return false;
  Py_INCREF(&ConnectionType);
  if (PyModule_AddObject(module, "Connection", reinterpret_cast<PyObject*>(&ConnectionType)) < 0) {
    // PyModule_AddObject takes over the reference only on success, so a failure has to give it
    // back here.
    Py_DECREF(&ConnectionType);
    return false;
  }
  return true;
}

// Reports the interface id of the first connection point the object enumerates; any further ones
// are not looked at.
PyObject* SourceIid(PyObject*, PyObject* obj) {
  IConnectionPointContainer* container = ContainerOf(obj);
  if (!container) return nullptr;
  IEnumConnectionPoints* points = nullptr;
  HRESULT hr = container->EnumConnectionPoints(&points);
  container->Release();
  if (FAILED(hr) || !points) return RaiseComError(FAILED(hr) ? hr : E_NOTIMPL, nullptr, nullptr);
  IConnectionPoint* point = nullptr;
  ULONG fetched = 0;
  hr = points->Next(1, &point, &fetched);
  points->Release();
  // Next returns S_FALSE, a success code, when there are no more items, so testing FAILED alone
  // would miss an empty enumeration.
  if (hr != S_OK || fetched != 1 || !point)
    return RaiseComError(CONNECT_E_NOCONNECTION, u"The object has no connection point.", nullptr);
  IID iid;
  hr = point->GetConnectionInterface(&iid);
  point->Release();
  if (FAILED(hr)) return RaiseComError(hr, nullptr, nullptr);
  return GuidToStr(iid);
}

PyObject* Advise(PyObject*, PyObject* args) {
  PyObject *obj, *iid_text, *sink, *names;
  if (!PyArg_ParseTuple(args, "OOOO:_advise", &obj, &iid_text, &sink, &names)) return nullptr;
  IID iid;
  if (!ParseIid(iid_text, &iid)) return nullptr;
  IConnectionPointContainer* container = ContainerOf(obj);
  if (!container) return nullptr;
  IConnectionPoint* point = nullptr;
  HRESULT hr = container->FindConnectionPoint(iid, &point);
  container->Release();
  if (FAILED(hr) || !point) return RaiseComError(FAILED(hr) ? hr : CONNECT_E_NOCONNECTION, nullptr, nullptr);
  // Created before the sink is connected, so that once Advise succeeds nothing is left that can
  // fail and strand a connected sink without its cookie.
  auto* connection = PyObject_New(ConnectionObject, &ConnectionType);
  if (!connection) {
    point->Release();
    return nullptr;
  }
  // PyObject_New does not zero the fields. With point null, dropping the connection on the failure
  // path does not release the point a second time.
  connection->point = nullptr;
  connection->cookie = 0;
  connection->iid = iid;
  PySink* pysink = new PySink(sink, iid, names == Py_None ? nullptr : names);
  DWORD cookie = 0;
  hr = point->Advise(pysink, &cookie);
  // If Advise failed and the point kept no reference, this destroys the sink.
  pysink->Release();  // the point holds it now, if it took it
  if (FAILED(hr)) {
    point->Release();
    Py_DECREF(connection);
    return RaiseComError(hr, nullptr, nullptr);
  }
  // The reference from FindConnectionPoint moves into the connection, which releases it in
  // disconnect or on deallocation.
  connection->point = point;
  connection->cookie = cookie;
  return reinterpret_cast<PyObject*>(connection);
}

}  // namespace orvane
