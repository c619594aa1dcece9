// Late-bound calls from Python.
//
// What a member is (method or property, which parameters are [out]) comes
// from the object's type information, read once per interface and kept for
// the life of the process. Names are resolved with GetIDsOfNames once per
// object and name; the hot path of a call is then one dictionary lookup,
// the argument conversions and Invoke, with the GIL released around Invoke.
#include "dispatch_object.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert.h"
#include "ovrt/typeinfo.h"

namespace orvane {

namespace {

// --- Type tables -------------------------------------------------------------------

// One invocation kind of a member: its parameters other than the retval.
struct Shape {
  bool present = false;
  bool retval = false;
  std::vector<USHORT> flags;  // PARAMFLAG_* per parameter, declaration order
  std::vector<VARTYPE> vts;   // declared types, VT_PTR levels removed
  size_t out_only = 0;        // parameters that are [out] and not [in]
};

struct MemberShape {
  std::u16string name;
  Shape method, get, put, putref;
};

struct TypeTable {
  std::u16string name;
  std::unordered_map<DISPID, MemberShape> members;
};

// Tables by interface id; they live until the process ends.
std::unordered_map<std::string, TypeTable*>& Tables() {
  static auto* tables = new std::unordered_map<std::string, TypeTable*>();
  return *tables;
}

VARTYPE BaseType(const TYPEDESC* t) {
  while (t->vt == VT_PTR && t->lptdesc) t = t->lptdesc;
  if (t->vt == VT_SAFEARRAY && t->lptdesc) return static_cast<VARTYPE>(VT_ARRAY | t->lptdesc->vt);
  if (t->vt == VT_USERDEFINED) return VT_EMPTY;  // an enumeration or interface: type not known here
  return t->vt;
}

void AddFunction(TypeTable* table, ITypeInfo* ti, const FUNCDESC* fd) {
  MemberShape& m = table->members[fd->memid];
  if (m.name.empty()) {
    BSTR name = nullptr;
    UINT got = 0;
    if (SUCCEEDED(ti->GetNames(fd->memid, &name, 1, &got)) && got == 1 && name) m.name.assign(name, SysStringLen(name));
    SysFreeString(name);
  }
  Shape* s;
  switch (fd->invkind) {
    case INVOKE_PROPERTYGET:
      s = &m.get;
      break;
    case INVOKE_PROPERTYPUT:
      s = &m.put;
      break;
    case INVOKE_PROPERTYPUTREF:
      s = &m.putref;
      break;
    default:
      s = &m.method;
      break;
  }
  s->present = true;
  for (SHORT k = 0; k < fd->cParams; ++k) {
    const ELEMDESC& e = fd->lprgelemdescParam[k];
    const USHORT flags = e.paramdesc.wParamFlags;
    if (flags & PARAMFLAG_FRETVAL) {
      s->retval = true;
      continue;
    }
    s->flags.push_back(flags);
    s->vts.push_back(BaseType(&e.tdesc));
    if ((flags & PARAMFLAG_FOUT) && !(flags & PARAMFLAG_FIN)) ++s->out_only;
  }
  // A dispinterface-style description gives the result as the function's type.
  const VARTYPE result = fd->elemdescFunc.tdesc.vt;
  if (result != VT_HRESULT && result != VT_VOID && result != VT_EMPTY) s->retval = true;
}

// The table for disp's interface, or null when it has no usable type
// information (then every member is called as a method or property get).
TypeTable* LoadTable(IDispatch* disp) {
  UINT count = 0;
  if (FAILED(disp->GetTypeInfoCount(&count)) || count == 0) return nullptr;
  ITypeInfo* ti = nullptr;
  if (FAILED(disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) || !ti) return nullptr;
  TYPEATTR* attr = nullptr;
  if (FAILED(ti->GetTypeAttr(&attr)) || !attr) {
    ti->Release();
    return nullptr;
  }
  const std::string key(reinterpret_cast<const char*>(&attr->guid), sizeof(GUID));
  auto found = Tables().find(key);
  if (found != Tables().end()) {
    ti->ReleaseTypeAttr(attr);
    ti->Release();
    return found->second;
  }
  auto table = std::make_unique<TypeTable>();
  BSTR name = nullptr;
  if (SUCCEEDED(ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) && name)
    table->name.assign(name, SysStringLen(name));
  SysFreeString(name);
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(ti->GetFuncDesc(i, &fd)) || !fd) continue;
    AddFunction(table.get(), ti, fd);
    ti->ReleaseFuncDesc(fd);
  }
  ti->ReleaseTypeAttr(attr);
  ti->Release();
  TypeTable* raw = table.release();
  Tables().emplace(key, raw);
  return raw;
}

// --- Objects ------------------------------------------------------------------------

struct DispatchObject {
  PyObject ob_base;
  IDispatch* disp;
  PyObject* members;  // name -> MemberObject, filled on first use of each name
  TypeTable* table;
  bool table_loaded;
  PyObject* weakrefs;
};

struct MemberObject {
  PyObject ob_base;
  DISPID dispid;
  const MemberShape* shape;  // null without type information
  bool is_property;
};

struct BoundMethod {
  PyObject ob_base;
  vectorcallfunc vectorcall;
  DispatchObject* self;
  MemberObject* member;
};

PyTypeObject MemberType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject BoundMethodType = {PyVarObject_HEAD_INIT(nullptr, 0)};

TypeTable* TableOf(DispatchObject* self) {
  if (!self->table_loaded) {
    self->table = LoadTable(self->disp);
    self->table_loaded = true;
  }
  return self->table;
}

// --- The call frame ------------------------------------------------------------------

// One argument: a value in rgvarg, or a VT_BYREF|VT_VARIANT in rgvarg that
// refers to inner (an [out] parameter, or a byref() argument).
struct Slot {
  VARIANT inner;
  PyObject* byref;  // the ByRef whose value is read back, or null
  bool referenced;  // rgvarg refers to inner
  bool out;         // an [out] parameter the caller left out
};

class Frame {
 public:
  explicit Frame(size_t n) : n_(n) {
    if (n > kInline) {
      heap_args_.resize(n);
      heap_slots_.resize(n);
      args_ = heap_args_.data();
      slots_ = heap_slots_.data();
    } else {
      args_ = inline_args_;
      slots_ = inline_slots_;
    }
    for (size_t i = 0; i < n; ++i) {
      VariantInit(&args_[i]);
      VariantInit(&slots_[i].inner);
      slots_[i].byref = nullptr;
      slots_[i].referenced = false;
      slots_[i].out = false;
    }
  }
  ~Frame() {
    for (size_t i = 0; i < n_; ++i) {
      if (slots_[i].referenced)
        VariantClear(&slots_[i].inner);
      else
        VariantClear(&args_[i]);
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  size_t size() const { return n_; }
  VARIANT* rgvarg() { return args_; }
  // Arguments are stored last first.
  VARIANT* arg(size_t position) { return &args_[n_ - 1 - position]; }
  Slot* slot(size_t position) { return &slots_[n_ - 1 - position]; }

  void Reference(size_t position, bool out, PyObject* byref) {
    Slot* s = slot(position);
    s->referenced = true;
    s->out = out;
    s->byref = byref;
    VARIANT* a = arg(position);
    a->vt = VT_BYREF | VT_VARIANT;
    a->pvarVal = &s->inner;
  }

 private:
  static constexpr size_t kInline = 8;
  size_t n_;
  VARIANT* args_;
  Slot* slots_;
  VARIANT inline_args_[kInline];
  Slot inline_slots_[kInline];
  std::vector<VARIANT> heap_args_;
  std::vector<Slot> heap_slots_;
};

bool IsByRef(PyObject* o) { return g.byref && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(g.byref)); }

// Fills argument position from a Python value.
bool FillArg(Frame& frame, size_t position, PyObject* value, VARTYPE declared) {
  if (IsByRef(value)) {
    PyObject* inner = PyObject_GetAttr(value, g.s_value);
    if (!inner) return false;
    Slot* s = frame.slot(position);
    // byref(None) is an empty variant, so that it reads back as None.
    const bool ok = inner == Py_None || ToVariant(inner, &s->inner, VT_VARIANT);
    Py_DECREF(inner);
    if (!ok) return false;
    frame.Reference(position, false, value);
    return true;
  }
  return ToVariant(value, frame.arg(position), declared);
}

PyObject* RaiseCallError(HRESULT hr, EXCEPINFO& ei, UINT argerr, size_t nargs) {
  if (hr == DISP_E_EXCEPTION) {
    if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
    const HRESULT code = ei.scode != 0 ? ei.scode : hr;
    RaiseComError(code, ei.bstrDescription, ei.bstrSource);
  } else {
    int position = -1;
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_OVERFLOW) && argerr < nargs)
      position = static_cast<int>(nargs - 1 - argerr);
    RaiseComError(hr, nullptr, nullptr, position);
  }
  return nullptr;
}

// Invokes dispid with the given Python arguments (declaration order). For a
// put, args holds the one value, passed as the named DISPID_PROPERTYPUT
// argument.
PyObject* CallMember(DispatchObject* self, DISPID dispid, WORD flags, const Shape* shape, PyObject* const* args,
                     size_t nargs, bool put) {
  // [out] parameters the caller leaves out are filled in, as script hosts do.
  const size_t declared = shape ? shape->flags.size() : nargs;
  const bool fill_outs = shape && !put && shape->out_only > 0 && nargs + shape->out_only == declared;
  const size_t n = fill_outs ? declared : nargs;
  Frame frame(n);
  if (fill_outs) {
    size_t next = 0;
    for (size_t k = 0; k < n; ++k) {
      const USHORT f = shape->flags[k];
      if ((f & PARAMFLAG_FOUT) && !(f & PARAMFLAG_FIN)) {
        frame.Reference(k, true, nullptr);
      } else if (!FillArg(frame, k, args[next++], shape->vts[k])) {
        return nullptr;
      }
    }
  } else {
    for (size_t k = 0; k < n; ++k) {
      const VARTYPE vt = shape && k < shape->vts.size() ? shape->vts[k] : VARTYPE(VT_EMPTY);
      if (!FillArg(frame, k, args[k], vt)) return nullptr;
    }
  }

  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS dp = {n ? frame.rgvarg() : nullptr, put ? &named : nullptr, static_cast<UINT>(n), put ? 1u : 0u};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO ei;
  std::memset(&ei, 0, sizeof ei);
  UINT argerr = static_cast<UINT>(-1);
  IDispatch* disp = self->disp;
  HRESULT hr;
  Py_BEGIN_ALLOW_THREADS hr =
      disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &result, &ei, &argerr);
  Py_END_ALLOW_THREADS if (FAILED(hr)) {
    RaiseCallError(hr, ei, argerr, n);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    VariantClear(&result);
    return nullptr;
  }
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);

  PyObject* value = FromVariant(&result);
  VariantClear(&result);
  if (!value) return nullptr;
  // By-reference arguments see what the callee left in them.
  size_t outs = 0;
  for (size_t k = 0; k < n; ++k) {
    Slot* s = frame.slot(k);
    if (s->out) {
      ++outs;
    } else if (s->byref) {
      PyObject* back = FromVariant(&s->inner);
      if (!back || PyObject_SetAttr(s->byref, g.s_value, back) < 0) {
        Py_XDECREF(back);
        Py_DECREF(value);
        return nullptr;
      }
      Py_DECREF(back);
    }
  }
  if (outs == 0) return value;
  const bool with_result = shape->retval;
  const size_t total = outs + (with_result ? 1 : 0);
  if (total == 1) {
    Py_DECREF(value);
    for (size_t k = 0; k < n; ++k)
      if (frame.slot(k)->out) return FromVariant(&frame.slot(k)->inner);
  }
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(total));
  if (!tuple) {
    Py_DECREF(value);
    return nullptr;
  }
  Py_ssize_t at = 0;
  if (with_result)
    PyTuple_SET_ITEM(tuple, at++, value);
  else
    Py_DECREF(value);
  for (size_t k = 0; k < n; ++k) {
    if (!frame.slot(k)->out) continue;
    PyObject* item = FromVariant(&frame.slot(k)->inner);
    if (!item) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, at++, item);
  }
  return tuple;
}

// --- Name resolution ------------------------------------------------------------------

bool IsPythonName(PyObject* name) {
  return PyUnicode_GET_LENGTH(name) >= 2 && PyUnicode_READ_CHAR(name, 0) == '_' && PyUnicode_READ_CHAR(name, 1) == '_';
}

// The member named name (a borrowed reference held by the object's cache).
MemberObject* Resolve(DispatchObject* self, PyObject* name) {
  if (!self->members) {
    self->members = PyDict_New();
    if (!self->members) return nullptr;
  }
  PyObject* cached = PyDict_GetItemWithError(self->members, name);
  if (cached) return reinterpret_cast<MemberObject*>(cached);
  if (PyErr_Occurred()) return nullptr;

  std::u16string wide;
  if (!ToWideString(name, &wide)) return nullptr;
  LPOLESTR names[1] = {wide.data()};
  DISPID dispid = DISPID_UNKNOWN;
  const HRESULT hr = self->disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (FAILED(hr)) {
    std::u16string text = u"Unknown name: " + wide;
    RaiseComError(hr, hr == DISP_E_UNKNOWNNAME ? text.c_str() : nullptr, nullptr, -1, g.unknown_name);
    return nullptr;
  }
  const MemberShape* shape = nullptr;
  if (TypeTable* table = TableOf(self)) {
    auto it = table->members.find(dispid);
    if (it != table->members.end()) shape = &it->second;
  }
  MemberObject* m = PyObject_New(MemberObject, &MemberType);
  if (!m) return nullptr;
  m->dispid = dispid;
  m->shape = shape;
  // A property is read by naming it; a property that takes arguments is
  // called like a method.
  m->is_property = shape && !shape->method.present &&
                   (shape->get.present ? shape->get.flags.empty() : (shape->put.present || shape->putref.present));
  const int rc = PyDict_SetItem(self->members, name, reinterpret_cast<PyObject*>(m));
  Py_DECREF(m);
  return rc < 0 ? nullptr : m;
}

// --- BoundMethod ---------------------------------------------------------------------

PyObject* Bound_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* b = reinterpret_cast<BoundMethod*>(callable);
  if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
    PyErr_SetString(PyExc_TypeError, "automation calls take positional arguments only");
    return nullptr;
  }
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const MemberShape* shape = b->member->shape;
  const Shape* s = nullptr;
  if (shape) s = shape->method.present ? &shape->method : (shape->get.present ? &shape->get : nullptr);
  return CallMember(b->self, b->member->dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, s, args,
                    static_cast<size_t>(nargs), false);
}

void Bound_dealloc(PyObject* o) {
  auto* b = reinterpret_cast<BoundMethod*>(o);
  Py_XDECREF(b->self);
  Py_XDECREF(b->member);
  PyObject_Free(o);
}

PyObject* Bound_repr(PyObject* o) {
  auto* b = reinterpret_cast<BoundMethod*>(o);
  if (b->member->shape && !b->member->shape->name.empty()) {
    PyObject* name = FromWide(b->member->shape->name.data(), b->member->shape->name.size());
    if (!name) return nullptr;
    PyObject* r = PyUnicode_FromFormat("<orvane method %U>", name);
    Py_DECREF(name);
    return r;
  }
  return PyUnicode_FromFormat("<orvane method dispid %d>", static_cast<int>(b->member->dispid));
}

PyObject* NewBoundMethod(DispatchObject* self, MemberObject* member) {
  BoundMethod* b = PyObject_New(BoundMethod, &BoundMethodType);
  if (!b) return nullptr;
  b->vectorcall = Bound_vectorcall;
  Py_INCREF(self);
  b->self = self;
  Py_INCREF(member);
  b->member = member;
  return reinterpret_cast<PyObject*>(b);
}

// --- Dispatch ----------------------------------------------------------------------------

DispatchObject* NewDispatchObject(PyTypeObject* type, IDispatch* disp) {
  auto* self = reinterpret_cast<DispatchObject*>(type->tp_alloc(type, 0));
  if (!self) {
    disp->Release();
    return nullptr;
  }
  self->disp = disp;
  self->members = nullptr;
  self->table = nullptr;
  self->table_loaded = false;
  self->weakrefs = nullptr;
  return self;
}

PyObject* CreateByName(PyTypeObject* type, PyObject* text) {
  std::u16string wide;
  if (!ToWideString(text, &wide)) return nullptr;
  CLSID clsid;
  HRESULT hr =
      !wide.empty() && wide[0] == u'{' ? CLSIDFromString(wide.c_str(), &clsid) : CLSIDFromProgID(wide.c_str(), &clsid);
  if (FAILED(hr)) return RaiseComError(hr, nullptr, nullptr);
  void* p = nullptr;
  Py_BEGIN_ALLOW_THREADS hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &p);
  Py_END_ALLOW_THREADS if (FAILED(hr) || !p) return RaiseFromErrorInfo(FAILED(hr) ? hr : E_NOINTERFACE);
  return reinterpret_cast<PyObject*>(NewDispatchObject(type, static_cast<IDispatch*>(p)));
}

PyObject* Dispatch_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* kwlist[] = {"progid_or_clsid", nullptr};
  PyObject* what = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Dispatch", const_cast<char**>(kwlist), &what)) return nullptr;
  if (IsDispatch(what)) {
    IDispatch* d = DispatchOf(what);
    d->AddRef();
    return reinterpret_cast<PyObject*>(NewDispatchObject(type, d));
  }
  if (!PyUnicode_Check(what)) {
    PyErr_SetString(PyExc_TypeError, "Dispatch() takes a ProgID or a CLSID in braces");
    return nullptr;
  }
  return CreateByName(type, what);
}

void Dispatch_dealloc(PyObject* o) {
  auto* self = reinterpret_cast<DispatchObject*>(o);
  if (self->weakrefs) PyObject_ClearWeakRefs(o);
  Py_CLEAR(self->members);
  if (self->disp) {
    IDispatch* d = self->disp;
    self->disp = nullptr;
    d->Release();
  }
  Py_TYPE(o)->tp_free(o);
}

PyObject* Dispatch_getattro(PyObject* o, PyObject* name) {
  if (!PyUnicode_Check(name) || IsPythonName(name)) return PyObject_GenericGetAttr(o, name);
  auto* self = reinterpret_cast<DispatchObject*>(o);
  MemberObject* m = Resolve(self, name);
  if (!m) return nullptr;
  if (m->is_property) return CallMember(self, m->dispid, DISPATCH_PROPERTYGET, &m->shape->get, nullptr, 0, false);
  return NewBoundMethod(self, m);
}

int Dispatch_setattro(PyObject* o, PyObject* name, PyObject* value) {
  if (!PyUnicode_Check(name) || IsPythonName(name)) return PyObject_GenericSetAttr(o, name, value);
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "automation properties cannot be deleted");
    return -1;
  }
  auto* self = reinterpret_cast<DispatchObject*>(o);
  MemberObject* m = Resolve(self, name);
  if (!m) return -1;
  WORD flags = DISPATCH_PROPERTYPUT;
  const Shape* s = nullptr;
  if (const MemberShape* shape = m->shape) {
    const bool by_reference = shape->putref.present && (!shape->put.present || IsDispatch(value));
    flags = by_reference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    s = by_reference ? &shape->putref : &shape->put;
    if (!s->present) s = nullptr;
  }
  PyObject* result = CallMember(self, m->dispid, flags, s, &value, 1, true);
  if (!result) return -1;
  Py_DECREF(result);
  return 0;
}

IUnknown* Identity(IDispatch* d) {
  void* unk = nullptr;
  if (FAILED(d->QueryInterface(IID_IUnknown, &unk)) || !unk) return d;
  static_cast<IUnknown*>(unk)->Release();  // only the address is kept
  return static_cast<IUnknown*>(unk);
}

PyObject* Dispatch_richcompare(PyObject* a, PyObject* b, int op) {
  if ((op != Py_EQ && op != Py_NE) || !IsDispatch(a) || !IsDispatch(b)) Py_RETURN_NOTIMPLEMENTED;
  const bool same = Identity(DispatchOf(a)) == Identity(DispatchOf(b));
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

Py_hash_t Dispatch_hash(PyObject* o) { return _Py_HashPointer(Identity(DispatchOf(o))); }

PyObject* Dispatch_repr(PyObject* o) {
  auto* self = reinterpret_cast<DispatchObject*>(o);
  TypeTable* table = TableOf(self);
  if (table && !table->name.empty()) {
    PyObject* name = FromWide(table->name.data(), table->name.size());
    if (!name) return nullptr;
    PyObject* r = PyUnicode_FromFormat("<orvane.Dispatch %U at %p>", name, static_cast<void*>(self->disp));
    Py_DECREF(name);
    return r;
  }
  return PyUnicode_FromFormat("<orvane.Dispatch at %p>", static_cast<void*>(self->disp));
}

PyObject* Dispatch_dir(PyObject* o, PyObject*) {
  auto* self = reinterpret_cast<DispatchObject*>(o);
  PyObject* names = PyList_New(0);
  if (!names) return nullptr;
  if (TypeTable* table = TableOf(self)) {
    for (const auto& [dispid, member] : table->members) {
      if (member.name.empty()) continue;
      PyObject* s = FromWide(member.name.data(), member.name.size());
      if (!s || PyList_Append(names, s) < 0) {
        Py_XDECREF(s);
        Py_DECREF(names);
        return nullptr;
      }
      Py_DECREF(s);
    }
  }
  if (PyList_Sort(names) < 0) {
    Py_DECREF(names);
    return nullptr;
  }
  return names;
}

PyMethodDef kDispatchMethods[] = {
    {"__dir__", Dispatch_dir, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject DispatchType = {PyVarObject_HEAD_INIT(nullptr, 0)};

IDispatch* DispatchOf(PyObject* o) { return reinterpret_cast<DispatchObject*>(o)->disp; }

PyObject* WrapDispatch(IDispatch* disp) { return reinterpret_cast<PyObject*>(NewDispatchObject(&DispatchType, disp)); }

bool InitDispatchTypes(PyObject* module) {
  MemberType.tp_name = "orvane._Member";
  MemberType.tp_basicsize = sizeof(MemberObject);
  MemberType.tp_flags = Py_TPFLAGS_DEFAULT;
  MemberType.tp_dealloc = [](PyObject* o) { PyObject_Free(o); };

  BoundMethodType.tp_name = "orvane.Method";
  BoundMethodType.tp_basicsize = sizeof(BoundMethod);
  BoundMethodType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL;
  BoundMethodType.tp_vectorcall_offset = offsetof(BoundMethod, vectorcall);
  BoundMethodType.tp_call = PyVectorcall_Call;
  BoundMethodType.tp_dealloc = Bound_dealloc;
  BoundMethodType.tp_repr = Bound_repr;

  DispatchType.tp_name = "orvane.Dispatch";
  DispatchType.tp_doc = PyDoc_STR(
      "Dispatch(progid_or_clsid)\n\nCreates an object by ProgID or by CLSID text in braces and gives "
      "late-bound access to its members.");
  DispatchType.tp_basicsize = sizeof(DispatchObject);
  DispatchType.tp_flags = Py_TPFLAGS_DEFAULT;
  DispatchType.tp_new = Dispatch_new;
  DispatchType.tp_dealloc = Dispatch_dealloc;
  DispatchType.tp_getattro = Dispatch_getattro;
  DispatchType.tp_setattro = Dispatch_setattro;
  DispatchType.tp_richcompare = Dispatch_richcompare;
  DispatchType.tp_hash = Dispatch_hash;
  DispatchType.tp_repr = Dispatch_repr;
  DispatchType.tp_methods = kDispatchMethods;
  DispatchType.tp_weaklistoffset = offsetof(DispatchObject, weakrefs);

  if (PyType_Ready(&MemberType) < 0 || PyType_Ready(&BoundMethodType) < 0 || PyType_Ready(&DispatchType) < 0)
    return false;
  Py_INCREF(&DispatchType);
  if (PyModule_AddObject(module, "Dispatch", reinterpret_cast<PyObject*>(&DispatchType)) < 0) {
    Py_DECREF(&DispatchType);
    return false;
  }
  return true;
}

}  // namespace orvane
