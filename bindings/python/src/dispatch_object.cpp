// Late-bound calls from Python.
//
// What a member is (method or property, which parameters are [out]) comes
// from the object's type information, read once per interface and kept for
// the life of the process. Names are resolved with GetIDsOfNames once per
// object and name; the hot path of a call is then one dictionary lookup,
// the argument conversions and Invoke. Byte arguments passed by value are
// lent to the call, not copied. Objects of the library itself also offer a
// slot path (IOvSlotDispatch), which calls with plain int, str and bytes
// arguments take: the same member, scope and result, without Invoke's
// argument mapping and coercion.
//
// The GIL: a short call (a property, a hash of a few bytes) holds it, since
// releasing and taking it back costs more than the call and makes threads
// convoy. It is released around Invoke when the arguments carry at least
// kReleaseBytes of strings and arrays, or when the member is one of those
// known to take long, by name: key and parameter generation, file and
// stream methods, PKCS#12, private-key operations, imports and exports
// (IsLongMember). While any event sink exists every call releases it: a
// source may fire from a thread of its own and wait for the sink.
#include "dispatch_object.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert.h"
#include "event_sink.h"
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
  PyObject* names = nullptr;  // tuple of the parameters' names (not the retval), for keywords
  PyObject* result_enum = nullptr;  // the IntEnum class of an enumeration result, or null
  bool long_call = false;           // released the GIL whatever its arguments
  // The member's description for the slot path, looked up in the first
  // object's table that offers the path (null: not suitable for it).
  mutable const ovrt::DispInterfaceInfo* slot_table = nullptr;
  mutable const ovrt::DispMemberInfo* slot_member = nullptr;
};

// Arguments of at least this many bytes make a call long.
constexpr size_t kReleaseBytes = size_t{64} << 10;

// Members that take long whatever their arguments, by a part of their name.
bool IsLongMember(const std::u16string& name) {
  static const char16_t* const kParts[] = {u"Generate", u"File", u"PKCS12", u"Sign",  u"Verify", u"Private",
                                           u"Public",   u"SessionKey", u"Import", u"Export", u"Open", u"Read",
                                           u"Write",    u"Flush",      u"Close",  u"Seed"};
  for (const char16_t* part : kParts)
    if (name.find(part) != std::u16string::npos) return true;
  return false;
}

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
  s->long_call = IsLongMember(m.name);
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
  // Parameter names, for keyword arguments: GetNames gives the member's
  // name, then its parameters' in declaration order (the retval last).
  if (s->names == nullptr && fd->invkind != INVOKE_PROPERTYPUT && fd->invkind != INVOKE_PROPERTYPUTREF) {
    const UINT wanted = static_cast<UINT>(fd->cParams) + 1;
    std::vector<BSTR> names(wanted, nullptr);
    UINT got = 0;
    if (SUCCEEDED(ti->GetNames(fd->memid, names.data(), wanted, &got)) && got == wanted) {
      PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(s->flags.size()));
      for (size_t k = 0; tuple && k < s->flags.size(); ++k) {
        PyObject* n = FromWide(names[k + 1], SysStringLen(names[k + 1]));
        if (!n) {
          Py_CLEAR(tuple);
          break;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k), n);
      }
      s->names = tuple;
      if (!tuple) PyErr_Clear();  // without names, keywords are refused
    }
    for (UINT k = 0; k < got; ++k) SysFreeString(names[k]);
  }
}

// --- Hooks of the package ----------------------------------------------------------

// orvane's functions that read the registered type library:
// enum_results(iid) -> {(dispid, invoke kind): IntEnum class}, and
// describe(dispatch, member name) -> (docstring, signature).
PyObject* g_enum_results = nullptr;
PyObject* g_describe = nullptr;
PyObject* g_comma = nullptr;  // ", "

// Drops the Python objects a table holds, before the table is discarded.
void ReleaseTable(TypeTable* table) {
  for (auto& [dispid, m] : table->members) {
    for (Shape* shape : {&m.method, &m.get, &m.put, &m.putref}) {
      Py_CLEAR(shape->names);
      Py_CLEAR(shape->result_enum);
    }
  }
}

void SetResultEnums(TypeTable* table, REFGUID iid) {
  if (!g_enum_results) return;
  PyObject* text = GuidToStr(iid);
  PyObject* found = text ? PyObject_CallOneArg(g_enum_results, text) : nullptr;
  Py_XDECREF(text);
  if (!found || !PyDict_Check(found)) {
    Py_XDECREF(found);
    PyErr_Clear();  // no type library: members keep their plain results
    return;
  }
  for (auto& [dispid, m] : table->members) {
    const std::pair<Shape*, int> kinds[] = {{&m.method, INVOKE_FUNC}, {&m.get, INVOKE_PROPERTYGET}};
    for (const auto& [shape, kind] : kinds) {
      if (!shape->present) continue;
      PyObject* key = Py_BuildValue("(ii)", static_cast<int>(dispid), kind);
      PyObject* cls = key ? PyDict_GetItemWithError(found, key) : nullptr;
      Py_XDECREF(key);
      if (cls) shape->result_enum = Py_NewRef(cls);
      PyErr_Clear();
    }
  }
  Py_DECREF(found);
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
  SetResultEnums(table.get(), attr->guid);
  ti->ReleaseTypeAttr(attr);
  ti->Release();
  // SetResultEnums ran Python code, so another thread may have loaded the
  // same interface meanwhile: keep the first table.
  found = Tables().find(key);
  if (found != Tables().end()) {
    ReleaseTable(table.get());
    return found->second;
  }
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
  IOvSlotDispatch* slots;  // the object's slot path, asked for on the first call; null without one
  bool slots_asked;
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
  bool lent;        // rgvarg is an array over view's buffer
  Py_buffer view;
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
      slots_[i].lent = false;
    }
  }
  ~Frame() {
    for (size_t i = 0; i < n_; ++i) {
      if (slots_[i].lent)
        ReturnLentBuffer(&args_[i], &slots_[i].view);
      else if (slots_[i].referenced)
        VariantClear(&slots_[i].inner);
      else
        VariantClear(&args_[i]);
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  size_t size() const { return n_; }
  // Bytes of strings and arrays the arguments carry.
  size_t data_bytes() const { return data_bytes_; }
  void AddData(const VARIANT* v) {
    if (v->vt == VT_BSTR)
      data_bytes_ += SysStringByteLen(v->bstrVal);
    else if ((v->vt & VT_ARRAY) && !(v->vt & VT_BYREF) && v->parray)
      data_bytes_ += static_cast<size_t>(v->parray->rgsabound[0].cElements) * v->parray->cbElements;
  }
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
  size_t data_bytes_ = 0;
  VARIANT* args_;
  Slot* slots_;
  VARIANT inline_args_[kInline];
  Slot inline_slots_[kInline];
  std::vector<VARIANT> heap_args_;
  std::vector<Slot> heap_slots_;
};

bool IsByRef(PyObject* o) {
  // Most arguments are plain numbers, text and bytes: no subtype walk for them.
  const PyTypeObject* t = Py_TYPE(o);
  if (t == &PyLong_Type || t == &PyUnicode_Type || t == &PyBytes_Type) return false;
  return g.byref && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(g.byref));
}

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
    frame.AddData(&s->inner);
    frame.Reference(position, false, value);
    return true;
  }
  const int lent = LendBuffer(value, frame.arg(position), &frame.slot(position)->view);
  if (lent < 0) return false;
  if (lent > 0) {
    frame.slot(position)->lent = true;
  } else if (!ToVariant(value, frame.arg(position), declared)) {
    return false;
  }
  frame.AddData(frame.arg(position));
  return true;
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

// A list or tuple of numbers goes as an array of VARIANTs, which a member
// that wants a byte array or an array of one primitive type refuses: when a
// call with such an argument fails, the error says what to pass instead.
void AddArrayHint(Frame& frame) {
  size_t position = frame.size();
  for (size_t k = 0; k < frame.size(); ++k)
    if (!frame.slot(k)->referenced && frame.arg(k)->vt == (VT_ARRAY | VT_VARIANT)) {
      position = k;
      break;
    }
  if (position == frame.size() || !PyErr_ExceptionMatches(g.com_error)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  PyObject* described = value ? PyObject_GetAttrString(value, "description") : nullptr;
  // The catalogue's messages end in a line break or a blank.
  PyObject* old = described && PyUnicode_Check(described) ? PyObject_CallMethod(described, "rstrip", nullptr) : nullptr;
  Py_XDECREF(described);
  PyObject* hint = PyUnicode_FromFormat(
      "%s(argument %zd is a list or tuple, passed as an array of VARIANTs: pass bytes, bytearray or memoryview "
      "for a byte array, or orvane.array(values, orvane.VT_I4) for an array of one element type)",
      old && PyUnicode_Check(old) && PyUnicode_GET_LENGTH(old) ? " " : "", static_cast<Py_ssize_t>(position));
  PyObject* text = nullptr;
  if (hint) text = old && PyUnicode_Check(old) ? PyUnicode_Concat(old, hint) : Py_NewRef(hint);
  if (text) PyObject_SetAttrString(value, "description", text);
  PyErr_Clear();
  Py_XDECREF(text);
  Py_XDECREF(hint);
  Py_XDECREF(old);
  PyErr_Restore(type, value, tb);
}

// Places keyword arguments: by_position[k] is the value of parameter k
// (borrowed), null for an [out] parameter left to the call. Positional
// arguments take the parameters that are not [out]-only, in order. Returns
// the first position given by keyword, or -1 with TypeError set for a name
// the member does not have, a parameter given twice or one left out.
Py_ssize_t PlaceKeywords(const Shape* shape, PyObject* member, PyObject* const* args, size_t nargs,
                         PyObject* kwnames, std::vector<PyObject*>* by_position) {
  const size_t declared = shape->flags.size();
  by_position->assign(declared, nullptr);
  size_t next = 0;
  for (size_t k = 0; k < declared && next < nargs; ++k) {
    const USHORT f = shape->flags[k];
    if ((f & PARAMFLAG_FOUT) && !(f & PARAMFLAG_FIN)) continue;
    (*by_position)[k] = args[next++];
  }
  if (next < nargs) {
    PyErr_Format(PyExc_TypeError, "%U() takes %zd arguments but %zd were given", member,
                 static_cast<Py_ssize_t>(declared - shape->out_only), static_cast<Py_ssize_t>(nargs));
    return -1;
  }
  Py_ssize_t first = static_cast<Py_ssize_t>(declared);
  const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, i);
    Py_ssize_t k = 0;
    for (; k < static_cast<Py_ssize_t>(declared); ++k) {
      const int eq = PyUnicode_Compare(PyTuple_GET_ITEM(shape->names, k), key);
      if (eq == -1 && PyErr_Occurred()) return -1;
      if (eq == 0) break;
    }
    if (k == static_cast<Py_ssize_t>(declared)) {
      PyObject* known = PyUnicode_Join(g_comma, shape->names);
      if (known) {
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%U' (its parameters: %U)", member,
                     key, known);
        Py_DECREF(known);
      }
      return -1;
    }
    if ((*by_position)[k]) {
      PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%U'", member, key);
      return -1;
    }
    (*by_position)[k] = args[nargs + i];
    if (k < first) first = k;
  }
  for (size_t k = 0; k < declared; ++k) {
    const USHORT f = shape->flags[k];
    if (!(*by_position)[k] && !((f & PARAMFLAG_FOUT) && !(f & PARAMFLAG_FIN))) {
      PyErr_Format(PyExc_TypeError, "%U() missing argument '%U'", member, PyTuple_GET_ITEM(shape->names, k));
      return -1;
    }
  }
  return first;
}

// The Python value of a call's result, which is cleared: an enumeration's
// member where the type information names one.
PyObject* ResultValue(const Shape* shape, VARIANT* result) {
  PyObject* value = FromVariant(result);
  VariantClear(result);
  if (!value) return nullptr;
  if (shape && shape->result_enum && PyLong_CheckExact(value)) {
    PyObject* member_of_enum = PyObject_CallOneArg(shape->result_enum, value);
    if (member_of_enum) {
      Py_SETREF(value, member_of_enum);
    } else {
      PyErr_Clear();  // a value the enumeration does not list stays a number
    }
  }
  return value;
}

// --- The slot path -----------------------------------------------------------------
// A call whose arguments are plain ints, str and bytes, made to one of the
// library's own objects, skips Invoke's argument mapping and coercion: the
// arguments are built as the slots Invoke would build and handed to the
// object's IOvSlotDispatch. Everything else, and every object without the
// path, goes through Invoke. Both give the same results and errors.

bool g_slot_path = true;        // off only for tests that compare both paths
unsigned long long g_slot_calls = 0;  // calls made through it, for those tests

constexpr size_t kSlotParams = 8;

IOvSlotDispatch* SlotsOf(DispatchObject* self) {
  if (!self->slots_asked) {
    self->slots_asked = true;
    void* p = nullptr;
    if (SUCCEEDED(self->disp->QueryInterface(IID_IOvSlotDispatch, &p)) && p) {
      self->slots = static_cast<IOvSlotDispatch*>(p);
      if (!self->slots->SlotInfo()) {
        self->slots->Release();
        self->slots = nullptr;
      }
    }
  }
  return self->slots;
}

// The member description the slot path calls, or null when the member has
// parameters it does not build ([out], [in, out], types other than long,
// BSTR and VARIANT) or more than it holds.
const ovrt::DispMemberInfo* SlotMember(const ovrt::DispInterfaceInfo* table, DISPID dispid, WORD flags,
                                       const Shape* shape) {
  if (shape->slot_table == table) return shape->slot_member;
  const ovrt::DispMemberInfo* m = OvDispFindMember(table, dispid, flags);
  if (m && (m->cParams > kSlotParams || (m->cParams && !m->params) || !m->thunk)) m = nullptr;
  for (UINT i = 0; m && i < m->cParams; ++i) {
    const ovrt::DispParamInfo& p = m->params[i];
    if (p.flags & ovrt::DISP_PARAM_RETVAL) {
      if (i != m->cParams - 1) m = nullptr;
    } else if (p.flags != ovrt::DISP_PARAM_IN || (p.vt != VT_I4 && p.vt != VT_BSTR && p.vt != VT_VARIANT)) {
      m = nullptr;
    }
  }
  shape->slot_table = table;
  shape->slot_member = m;
  return m;
}

// An int, or a subclass (an IntEnum member) whose int() is its own value:
// the generic path passes what int() gives.
bool PlainInt(PyObject* value) {
  const PyTypeObject* t = Py_TYPE(value);
  if (t == &PyLong_Type) return true;
  return PyLong_Check(value) && !PyBool_Check(value) && t->tp_as_number &&
         t->tp_as_number->nb_int == PyLong_Type.tp_as_number->nb_int;
}

// Whether value goes into a slot of type vt exactly as Invoke would coerce
// the VARIANT the generic path makes of it.
bool SlotTakes(VARTYPE vt, PyObject* value) {
  const PyTypeObject* t = Py_TYPE(value);
  if (vt == VT_I4) {
    if (!PlainInt(value)) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    return !overflow && v >= INT32_MIN && v <= INT32_MAX;
  }
  if (vt == VT_BSTR) return t == &PyUnicode_Type;
  return t == &PyBytes_Type || t == &PyUnicode_Type || PlainInt(value);  // VT_VARIANT
}

// The argument slots of one call, released when it ends.
class SlotFrame {
 public:
  // Zeroed as Invoke's are: a member may leave its retval untouched on failure.
  explicit SlotFrame(size_t n) : n_(n) {
    std::memset(slots_, 0, n * sizeof(VARIANT));
    for (size_t i = 0; i < n; ++i) lent_[i] = false;
  }
  ~SlotFrame() {
    for (size_t i = 0; i < n_; ++i) {
      if (lent_[i])
        ReturnLentBuffer(&slots_[i], &views_[i]);
      else if (slots_[i].vt != VT_EMPTY && slots_[i].vt != VT_I4)
        VariantClear(&slots_[i]);
    }
  }
  SlotFrame(const SlotFrame&) = delete;
  SlotFrame& operator=(const SlotFrame&) = delete;

  VARIANT* slots() { return slots_; }
  size_t data_bytes() const { return data_bytes_; }

  bool Fill(size_t i, VARTYPE vt, PyObject* value) {
    VARIANT* slot = &slots_[i];
    if (vt == VT_I4) {
      slot->vt = VT_I4;
      slot->lVal = static_cast<LONG>(PyLong_AsLong(value));
      return true;
    }
    if (Py_TYPE(value) == &PyBytes_Type) {
      if (LendBuffer(value, slot, &views_[i]) < 0) return false;
      lent_[i] = true;
      data_bytes_ += static_cast<size_t>(views_[i].len);
      return true;
    }
    if (!ToVariant(value, slot, VT_VARIANT)) return false;
    if (slot->vt == VT_BSTR) data_bytes_ += SysStringByteLen(slot->bstrVal);
    return true;
  }

 private:
  size_t n_;
  VARIANT slots_[kSlotParams];
  Py_buffer views_[kSlotParams];
  bool lent_[kSlotParams];
  size_t data_bytes_ = 0;
};

// Sentinel of CallThroughSlots: the call is not one for the slot path.
PyObject* const kNotSlotCall = reinterpret_cast<PyObject*>(&g_slot_calls);

PyObject* CallThroughSlots(DispatchObject* self, DISPID dispid, WORD flags, const Shape* shape,
                           PyObject* const* args, size_t nargs) {
  if (!g_slot_path || !shape) return kNotSlotCall;
  IOvSlotDispatch* direct = SlotsOf(self);
  if (!direct) return kNotSlotCall;
  const ovrt::DispMemberInfo* m = SlotMember(direct->SlotInfo(), dispid, flags, shape);
  if (!m) return kNotSlotCall;
  const bool retval = m->cParams > 0 && (m->params[m->cParams - 1].flags & ovrt::DISP_PARAM_RETVAL);
  const size_t n_in = m->cParams - (retval ? 1 : 0);
  if (nargs != n_in) return kNotSlotCall;
  for (size_t i = 0; i < n_in; ++i)
    if (!SlotTakes(m->params[i].vt, args[i])) return kNotSlotCall;

  SlotFrame frame(m->cParams);
  for (size_t i = 0; i < n_in; ++i)
    if (!frame.Fill(i, m->params[i].vt, args[i])) return nullptr;
  VARIANT* result = retval ? &frame.slots()[n_in] : nullptr;
  if (result) result->vt = m->params[n_in].vt == VT_VARIANT ? VARTYPE(VT_EMPTY) : m->params[n_in].vt;
  ++g_slot_calls;
  HRESULT hr;
  if (shape->long_call || frame.data_bytes() >= kReleaseBytes || SinksConnected()) {
    Py_BEGIN_ALLOW_THREADS hr = direct->InvokeSlots(m, frame.slots());
    Py_END_ALLOW_THREADS
  } else {
    hr = direct->InvokeSlots(m, frame.slots());
  }
  // What Invoke would have put in EXCEPINFO; the thread keeps its error.
  if (FAILED(hr)) return RaiseFromErrorInfo(hr, true);
  if (!result) Py_RETURN_NONE;
  VARIANT value = *result;
  VariantInit(result);
  return ResultValue(shape, &value);
}

// Invokes dispid with the given Python arguments (declaration order). For a
// put, args holds the one value, passed as the named DISPID_PROPERTYPUT
// argument. Keyword arguments (kwnames, their values after the positional
// ones) are passed as named arguments, each with its parameter's index.
PyObject* CallMember(DispatchObject* self, DISPID dispid, WORD flags, const Shape* shape, PyObject* const* args,
                     size_t nargs, bool put, PyObject* kwnames = nullptr, PyObject* member = nullptr) {
  if (!put && !kwnames) {
    PyObject* r = CallThroughSlots(self, dispid, flags, shape, args, nargs);
    if (r != kNotSlotCall) return r;
  }
  // [out] parameters the caller leaves out are filled in, as script hosts do.
  const size_t declared = shape ? shape->flags.size() : nargs;
  std::vector<PyObject*> by_position;
  Py_ssize_t first_named = -1;
  if (kwnames) {
    first_named = PlaceKeywords(shape, member, args, nargs, kwnames, &by_position);
    if (first_named < 0) return nullptr;
  }
  const bool fill_outs = shape && !put && shape->out_only > 0 && nargs + shape->out_only == declared;
  const size_t n = kwnames ? declared : fill_outs ? declared : nargs;
  Frame frame(n);
  if (kwnames) {
    for (size_t k = 0; k < n; ++k) {
      if (!by_position[k]) {
        frame.Reference(k, true, nullptr);
      } else if (!FillArg(frame, k, by_position[k], shape->vts[k])) {
        return nullptr;
      }
    }
  } else if (fill_outs) {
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
  // The frame holds the arguments last first, so the named ones, from the
  // last parameter down to the first given by keyword, lead rgvarg.
  std::vector<DISPID> named_ids;
  if (kwnames) {
    for (size_t k = n; k-- > static_cast<size_t>(first_named);) named_ids.push_back(static_cast<DISPID>(k));
    dp.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
    dp.cNamedArgs = static_cast<UINT>(named_ids.size());
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO ei;
  std::memset(&ei, 0, sizeof ei);
  UINT argerr = static_cast<UINT>(-1);
  IDispatch* disp = self->disp;
  HRESULT hr;
  if ((shape && shape->long_call) || frame.data_bytes() >= kReleaseBytes || SinksConnected()) {
    Py_BEGIN_ALLOW_THREADS hr =
        disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &result, &ei, &argerr);
    Py_END_ALLOW_THREADS
  } else {
    hr = disp->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, put ? nullptr : &result, &ei, &argerr);
  }
  if (FAILED(hr)) {
    RaiseCallError(hr, ei, argerr, n);
    AddArrayHint(frame);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    VariantClear(&result);
    return nullptr;
  }
  SysFreeString(ei.bstrSource);
  SysFreeString(ei.bstrDescription);
  SysFreeString(ei.bstrHelpFile);

  PyObject* value = ResultValue(shape, &result);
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
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const MemberShape* shape = b->member->shape;
  const Shape* s = nullptr;
  if (shape) s = shape->method.present ? &shape->method : (shape->get.present ? &shape->get : nullptr);
  if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
    if (!s || !s->names) {
      PyErr_SetString(PyExc_TypeError,
                      "this member takes positional arguments only: its type information names no parameters");
      return nullptr;
    }
    PyObject* name = FromWide(shape->name.data(), shape->name.size());
    if (!name) return nullptr;
    PyObject* r = CallMember(b->self, b->member->dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET, s, args,
                             static_cast<size_t>(nargs), false, kwnames, name);
    Py_DECREF(name);
    return r;
  }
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

PyObject* Bound_name(PyObject* o, void*) {
  auto* b = reinterpret_cast<BoundMethod*>(o);
  if (b->member->shape && !b->member->shape->name.empty())
    return FromWide(b->member->shape->name.data(), b->member->shape->name.size());
  return PyUnicode_FromFormat("dispid_%d", static_cast<int>(b->member->dispid));
}

// Item `which` (0 the docstring, 1 the signature) of describe(), or None:
// read from the type library on first use, never on a call.
PyObject* Described(PyObject* o, int which) {
  auto* b = reinterpret_cast<BoundMethod*>(o);
  if (!g_describe) Py_RETURN_NONE;
  PyObject* name = Bound_name(o, nullptr);
  if (!name) return nullptr;
  PyObject* found = PyObject_CallFunctionObjArgs(g_describe, reinterpret_cast<PyObject*>(b->self), name, nullptr);
  Py_DECREF(name);
  if (!found) return nullptr;
  PyObject* item = PyTuple_Check(found) && PyTuple_GET_SIZE(found) == 2 ? PyTuple_GET_ITEM(found, which) : Py_None;
  Py_INCREF(item);
  Py_DECREF(found);
  return item;
}

PyObject* Bound_doc(PyObject* o, void*) { return Described(o, 0); }
PyObject* Bound_signature(PyObject* o, void*) { return Described(o, 1); }

PyObject* Bound_self(PyObject* o, void*) {
  return Py_NewRef(reinterpret_cast<PyObject*>(reinterpret_cast<BoundMethod*>(o)->self));
}

// A descriptor's __get__, so that pydoc and inspect treat a method as a
// routine (help(obj.Member) documents the member, not this type).
PyObject* Bound_descr_get(PyObject* o, PyObject*, PyObject*) { return Py_NewRef(o); }

PyGetSetDef kBoundGetSet[] = {
    {"__name__", Bound_name, nullptr, nullptr, nullptr},
    {"__qualname__", Bound_name, nullptr, nullptr, nullptr},
    {"__doc__", Bound_doc, nullptr, nullptr, nullptr},
    {"__signature__", Bound_signature, nullptr, nullptr, nullptr},
    {"__self__", Bound_self, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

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
  self->slots = nullptr;
  self->slots_asked = false;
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
  if (self->slots) {
    IOvSlotDispatch* slots = self->slots;
    self->slots = nullptr;
    slots->Release();
  }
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

// _set_hooks(enum_results, describe): the package's type library readers.
PyObject* SetHooks(PyObject*, PyObject* args) {
  PyObject *enum_results, *describe;
  if (!PyArg_ParseTuple(args, "OO:_set_hooks", &enum_results, &describe)) return nullptr;
  Py_XSETREF(g_enum_results, Py_NewRef(enum_results));
  Py_XSETREF(g_describe, Py_NewRef(describe));
  Py_RETURN_NONE;
}

// _type_iid(dispatch) -> '{IID}' of the interface its type information
// describes, or None.
PyObject* TypeIid(PyObject*, PyObject* o) {
  if (!IsDispatch(o)) {
    PyErr_SetString(PyExc_TypeError, "_type_iid() takes a Dispatch");
    return nullptr;
  }
  IDispatch* disp = DispatchOf(o);
  UINT count = 0;
  ITypeInfo* ti = nullptr;
  if (FAILED(disp->GetTypeInfoCount(&count)) || count == 0 ||
      FAILED(disp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) || !ti)
    Py_RETURN_NONE;
  TYPEATTR* attr = nullptr;
  PyObject* result = Py_NewRef(Py_None);
  if (SUCCEEDED(ti->GetTypeAttr(&attr)) && attr) {
    Py_SETREF(result, GuidToStr(attr->guid));
    ti->ReleaseTypeAttr(attr);
  }
  ti->Release();
  return result;
}

PyMethodDef kModuleFunctions[] = {
    {"_set_hooks", SetHooks, METH_VARARGS, nullptr},
    {"_type_iid", TypeIid, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kDispatchMethods[] = {
    {"__dir__", Dispatch_dir, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject DispatchType = {PyVarObject_HEAD_INIT(nullptr, 0)};

IDispatch* DispatchOf(PyObject* o) { return reinterpret_cast<DispatchObject*>(o)->disp; }

void SetSlotPath(bool on) { g_slot_path = on; }
bool SlotPathOn() { return g_slot_path; }
unsigned long long SlotPathCalls() { return g_slot_calls; }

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
  BoundMethodType.tp_getset = kBoundGetSet;
  BoundMethodType.tp_descr_get = Bound_descr_get;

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
  g_comma = PyUnicode_InternFromString(", ");
  if (!g_comma || PyModule_AddFunctions(module, kModuleFunctions) < 0) return false;
  Py_INCREF(&DispatchType);
  if (PyModule_AddObject(module, "Dispatch", reinterpret_cast<PyObject*>(&DispatchType)) < 0) {
    Py_DECREF(&DispatchType);
    return false;
  }
  return true;
}

}  // namespace orvane
