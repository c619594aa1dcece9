// Late-bound calls driven by DispInterfaceInfo tables.
//
// Argument slots follow the declared parameters. A slot is either owned
// (coerced values, [out] storage; released after the call unless handed
// back to the caller) or borrowed (the caller's own VARIANT, BSTR or array,
// passed through untouched).
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "ovrt/dispatch.h"
#include "value_size_internal.h"

namespace {

using ovrt::DispInterfaceInfo;
using ovrt::DispMemberInfo;
using ovrt::DispParamInfo;

// Simple case folding: ASCII, Latin-1 and the pairs of Latin Extended-A.
char16_t FoldCase(char16_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x137 && !(c & 1)) return static_cast<char16_t>(c + 1);
  if (c >= 0x139 && c <= 0x148 && (c & 1)) return static_cast<char16_t>(c + 1);
  if (c >= 0x14A && c <= 0x177 && !(c & 1)) return static_cast<char16_t>(c + 1);
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && (c & 1)) return static_cast<char16_t>(c + 1);
  return c;
}

// A caller's name: OLECHAR is wchar_t on Windows, the same UTF-16 code units.
bool SameName(const char16_t* a, const OLECHAR* name) {
  const char16_t* b = reinterpret_cast<const char16_t*>(name);
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (FoldCase(*a) != FoldCase(*b)) return false;
  return *a == *b;
}

const DispMemberInfo* FindMember(const DispInterfaceInfo* info, DISPID dispid, WORD wFlags) {
  if (!info || !info->members) return nullptr;
  const DispMemberInfo *method = nullptr, *get = nullptr, *put = nullptr;
  for (UINT i = 0; i < info->cMembers; ++i) {
    const DispMemberInfo& m = info->members[i];
    if (m.dispid != dispid) continue;
    if ((m.invkind & DISPATCH_METHOD) && !method) method = &m;
    if ((m.invkind & DISPATCH_PROPERTYGET) && !get) get = &m;
    if ((m.invkind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !put) put = &m;
  }
  if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return put;
  if ((wFlags & DISPATCH_METHOD) && method) return method;
  if ((wFlags & DISPATCH_PROPERTYGET) && get) return get;
  return nullptr;
}

size_t ValueSize(VARTYPE vt) {
  if (vt & VT_ARRAY) return sizeof(SAFEARRAY*);
  if (vt == VT_DECIMAL) return sizeof(DECIMAL);
  return ovrt::InPlaceValueSize(vt);
}

// Releases what a value of type vt stored at p owns.
void FreeValueAt(VARTYPE vt, void* p) {
  if (vt & VT_ARRAY) {
    SafeArrayDestroy(*static_cast<SAFEARRAY**>(p));
  } else if (vt == VT_BSTR) {
    SysFreeString(*static_cast<BSTR*>(p));
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    IUnknown* u = *static_cast<IUnknown**>(p);
    if (u) u->Release();
  } else if (vt == VT_VARIANT) {
    VariantClear(static_cast<VARIANT*>(p));
  }
}

// The variant an argument stands for when it is passed by reference to a
// variant; otherwise the argument itself.
const VARIANT* Referent(const VARIANT* arg) {
  if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) return arg->pvarVal;
  return arg;
}

enum class Slot : uint8_t { kBorrowed, kOwned };

// The argument slots of one call. Members have a handful of parameters, so
// the slots live on the stack; only a longer list goes to the heap.
struct CallFrame {
  static constexpr UINT kInline = 8;
  explicit CallFrame(UINT n) : count(n) {
    if (n > kInline) {
      heap_slots.resize(n);
      heap_ownership.resize(n);
      heap_arg_of.resize(n);
      slots = heap_slots.data();
      ownership = heap_ownership.data();
      arg_of = heap_arg_of.data();
    }
    std::memset(slots, 0, n * sizeof(VARIANT));
    for (UINT i = 0; i < n; ++i) {
      ownership[i] = Slot::kBorrowed;
      arg_of[i] = -1;
    }
  }
  ~CallFrame() {
    for (UINT i = 0; i < count; ++i)
      if (ownership[i] == Slot::kOwned) VariantClear(&slots[i]);
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  UINT count;
  VARIANT inline_slots[kInline];
  Slot inline_ownership[kInline];
  int64_t inline_arg_of[kInline];
  VARIANT* slots = inline_slots;
  Slot* ownership = inline_ownership;
  int64_t* arg_of = inline_arg_of;  // rgvarg index of each parameter, -1 for the retval
  std::vector<VARIANT> heap_slots;
  std::vector<Slot> heap_ownership;
  std::vector<int64_t> heap_arg_of;
};

// Fills slot for an [in] parameter from arg.
HRESULT PrepareIn(const DispParamInfo& p, VARIANT* arg, VARIANT* slot, Slot* own) {
  const VARTYPE vt = p.vt;
  if (vt == VT_VARIANT) {
    *slot = *arg;  // as passed, VT_BYREF forms included
    *own = Slot::kBorrowed;
    return S_OK;
  }
  if (vt == VT_BSTR && (arg->vt == VT_BSTR || (arg->vt == (VT_BYREF | VT_BSTR) && arg->pbstrVal))) {
    slot->vt = VT_BSTR;
    slot->bstrVal = arg->vt == VT_BSTR ? arg->bstrVal : *arg->pbstrVal;
    *own = Slot::kBorrowed;
    return S_OK;
  }
  if (vt & VT_ARRAY) {
    const VARIANT* r = Referent(arg);
    SAFEARRAY* psa = nullptr;
    if (r->vt == vt)
      psa = r->parray;
    else if (r->vt == (VT_BYREF | vt) && r->pparray)
      psa = *r->pparray;
    else
      return DISP_E_TYPEMISMATCH;
    slot->vt = vt;
    slot->parray = psa;
    *own = Slot::kBorrowed;
    return S_OK;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    const VARIANT* r = Referent(arg);
    IUnknown* unk = nullptr;
    switch (r->vt) {
      case VT_EMPTY:
      case VT_NULL:
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        unk = r->punkVal;
        break;
      case VT_BYREF | VT_DISPATCH:
      case VT_BYREF | VT_UNKNOWN:
        if (!r->ppunkVal) return DISP_E_TYPEMISMATCH;
        unk = *r->ppunkVal;
        break;
      default:
        return DISP_E_TYPEMISMATCH;
    }
    void* q = nullptr;
    if (unk) {
      const IID& iid = p.iid ? *p.iid : (vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
      if (FAILED(unk->QueryInterface(iid, &q)) || !q) return DISP_E_TYPEMISMATCH;
    }
    slot->vt = vt;
    slot->byref = q;
    *own = Slot::kOwned;
    return S_OK;
  }
  *own = Slot::kOwned;
  // A value already of its declared plain type needs no coercion.
  if (arg->vt == vt && (vt == VT_I4 || vt == VT_I2 || vt == VT_BOOL || vt == VT_R8 || vt == VT_DATE)) {
    *slot = *arg;
    return S_OK;
  }
  return VariantChangeType(slot, arg, 0, vt);
}

// Whether arg can receive an [out] value of type vt.
bool AcceptsOut(const VARIANT* arg, VARTYPE vt) {
  if (!arg->byref) return false;
  return arg->vt == (VT_BYREF | VT_VARIANT) || arg->vt == (VT_BYREF | vt);
}

// The tag of an [out] slot before the call: the declared type, holding
// nothing; a VARIANT parameter starts as VT_EMPTY.
VARTYPE OutSlotType(VARTYPE vt) { return vt == VT_VARIANT ? VARTYPE(VT_EMPTY) : vt; }

// Hands an [out] slot's value to the caller's argument.
void StoreOut(VARIANT* arg, VARTYPE vt, VARIANT* slot) {
  if (arg->vt == (VT_BYREF | VT_VARIANT)) {
    VariantClear(arg->pvarVal);
    *arg->pvarVal = *slot;
    return;
  }
  FreeValueAt(vt, arg->byref);
  std::memcpy(arg->byref, &slot->llVal, ValueSize(vt));
}

void FillExcepInfo(EXCEPINFO* e, HRESULT hr) {
  std::memset(e, 0, sizeof *e);
  e->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&e->bstrSource);
    info->GetDescription(&e->bstrDescription);
    info->GetHelpFile(&e->bstrHelpFile);
    info->GetHelpContext(&e->dwHelpContext);
    SetErrorInfo(0, info);  // the thread keeps its error
    info->Release();
  }
}

// Runs a member's thunk; a C++ exception from the member becomes a status.
HRESULT CallThunk(const DispMemberInfo* m, void* itf, VARIANT* slots) {
  try {
    return m->thunk(itf, slots);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Whether m is one of info's entries (not a pointer into or beside one).
bool IsMemberOf(const DispInterfaceInfo* info, const DispMemberInfo* m) {
  if (!info || !info->members || !m) return false;
  const auto at = reinterpret_cast<uintptr_t>(m), first = reinterpret_cast<uintptr_t>(info->members);
  return at >= first && at - first < info->cMembers * sizeof(DispMemberInfo) &&
         (at - first) % sizeof(DispMemberInfo) == 0;
}

HRESULT Invoke(const DispInterfaceInfo* info, void* itf, DISPID dispid, WORD wFlags, DISPPARAMS* dp,
               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (pVarResult) VariantInit(pVarResult);
  if (!info || !itf || !dp) return E_INVALIDARG;
  if ((dp->cArgs && !dp->rgvarg) || (dp->cNamedArgs && !dp->rgdispidNamedArgs) || dp->cNamedArgs > dp->cArgs)
    return E_INVALIDARG;
  const DispMemberInfo* m = FindMember(info, dispid, wFlags);
  if (!m || !m->thunk || (m->cParams && !m->params)) return DISP_E_MEMBERNOTFOUND;
  const bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;

  UINT n_in = 0;  // parameters the caller supplies
  for (UINT i = 0; i < m->cParams; ++i)
    if (!(m->params[i].flags & ovrt::DISP_PARAM_RETVAL)) ++n_in;
  if (put) {
    if (dp->cNamedArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (dp->cNamedArgs != 1 || dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_NONAMEDARGS;
  }
  if (dp->cArgs != n_in) return DISP_E_BADPARAMCOUNT;

  CallFrame frame(m->cParams);
  int64_t* arg_of = frame.arg_of;

  // The argument of each parameter. Positional arguments arrive last first,
  // after the named ones; a put's value is its one named argument; any other
  // named argument carries its parameter's index, as GetIDsOfNames gives it.
  const UINT positional = dp->cArgs - dp->cNamedArgs;
  UINT ordinal = 0;
  for (UINT i = 0; i < m->cParams; ++i) {
    if (m->params[i].flags & ovrt::DISP_PARAM_RETVAL) continue;
    if (put && ordinal == n_in - 1)
      arg_of[i] = 0;
    else if (put || ordinal < positional)
      arg_of[i] = dp->cArgs - 1 - ordinal;
    ++ordinal;
  }
  if (!put) {
    for (UINT j = 0; j < dp->cNamedArgs; ++j) {
      const DISPID k = dp->rgdispidNamedArgs[j];
      // An index of no parameter, of the retval, or of a parameter already
      // given (positionally or by an earlier name) names no free parameter.
      if (k < 0 || static_cast<UINT>(k) >= m->cParams || (m->params[k].flags & ovrt::DISP_PARAM_RETVAL) ||
          arg_of[k] != -1) {
        if (puArgErr) *puArgErr = j;
        return DISP_E_PARAMNOTFOUND;
      }
      arg_of[k] = j;
    }
    for (UINT i = 0; i < m->cParams; ++i)
      if (!(m->params[i].flags & ovrt::DISP_PARAM_RETVAL) && arg_of[i] == -1) return DISP_E_PARAMNOTOPTIONAL;
  }

  for (UINT i = 0; i < m->cParams; ++i) {
    const DispParamInfo& p = m->params[i];
    VARIANT* slot = &frame.slots[i];
    if (p.flags & ovrt::DISP_PARAM_RETVAL) {
      slot->vt = OutSlotType(p.vt);
      frame.ownership[i] = Slot::kOwned;
      continue;
    }
    const UINT idx = static_cast<UINT>(arg_of[i]);
    VARIANT* arg = &dp->rgvarg[idx];
    HRESULT hr = S_OK;
    const bool in = p.flags & ovrt::DISP_PARAM_IN;
    const bool out = p.flags & ovrt::DISP_PARAM_OUT;
    if (in && out) {
      if (p.vt == VT_VARIANT) {
        slot->vt = VT_BYREF | VT_VARIANT;
        slot->pvarVal = arg->vt == (VT_BYREF | VT_VARIANT) ? arg->pvarVal : arg;
        if (!slot->pvarVal) hr = DISP_E_TYPEMISMATCH;
      } else {
        const VARIANT* r = Referent(arg);
        if (r->vt == (VT_BYREF | p.vt) && r->byref) {
          *slot = *r;
        } else if (r->vt == p.vt && r != arg) {
          slot->vt = VT_BYREF | p.vt;
          slot->byref = const_cast<LONGLONG*>(&r->llVal);
        } else {
          hr = DISP_E_TYPEMISMATCH;
        }
      }
    } else if (out) {
      if (AcceptsOut(arg, p.vt)) {
        slot->vt = OutSlotType(p.vt);
        frame.ownership[i] = Slot::kOwned;
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
    } else {
      Slot own = Slot::kBorrowed;
      hr = PrepareIn(p, arg, slot, &own);
      frame.ownership[i] = SUCCEEDED(hr) ? own : Slot::kBorrowed;
      if (FAILED(hr)) std::memset(slot, 0, sizeof *slot);
    }
    if (FAILED(hr)) {
      if (puArgErr) *puArgErr = idx;
      return hr;
    }
  }

  const HRESULT hr = CallThunk(m, itf, frame.slots);

  if (FAILED(hr)) {
    // Owned slots, [out] values included, are released by the frame.
    if (!pExcepInfo) return hr;
    FillExcepInfo(pExcepInfo, hr);
    return DISP_E_EXCEPTION;
  }
  for (UINT i = 0; i < m->cParams; ++i) {
    const DispParamInfo& p = m->params[i];
    if (p.flags & ovrt::DISP_PARAM_RETVAL) {
      if (pVarResult) {
        *pVarResult = frame.slots[i];
        frame.ownership[i] = Slot::kBorrowed;
      }
    } else if ((p.flags & ovrt::DISP_PARAM_OUT) && !(p.flags & ovrt::DISP_PARAM_IN)) {
      StoreOut(&dp->rgvarg[arg_of[i]], p.vt, &frame.slots[i]);
      frame.ownership[i] = Slot::kBorrowed;
    }
  }
  return hr;
}

}  // namespace

extern "C" {

HRESULT OvDispGetIDsOfNames(const ovrt::DispInterfaceInfo* info, LPOLESTR* rgszNames, UINT cNames,
                            DISPID* rgDispId) {
  if (!info || !rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  const DispMemberInfo* found = nullptr;
  for (UINT i = 0; i < info->cMembers && info->members; ++i) {
    if (SameName(info->members[i].name, rgszNames[0])) {
      found = &info->members[i];
      break;
    }
  }
  if (!found) return DISP_E_UNKNOWNNAME;
  rgDispId[0] = found->dispid;
  HRESULT hr = S_OK;
  for (UINT n = 1; n < cNames; ++n) {
    // A property's get and put share the name; look through all of them.
    for (UINT i = 0; i < info->cMembers && rgDispId[n] == DISPID_UNKNOWN; ++i) {
      const DispMemberInfo& m = info->members[i];
      if (m.dispid != found->dispid || !m.params) continue;
      for (UINT k = 0; k < m.cParams; ++k) {
        if (SameName(m.params[k].name, rgszNames[n])) {
          rgDispId[n] = static_cast<DISPID>(k);
          break;
        }
      }
    }
    if (rgDispId[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT OvDispInvoke(const ovrt::DispInterfaceInfo* info, void* itf, DISPID dispIdMember, WORD wFlags,
                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  try {
    return Invoke(info, itf, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

const ovrt::DispMemberInfo* OvDispFindMember(const ovrt::DispInterfaceInfo* info, DISPID dispIdMember,
                                             WORD wFlags) {
  return FindMember(info, dispIdMember, wFlags);
}

HRESULT OvDispInvokeSlots(const ovrt::DispInterfaceInfo* info, void* itf, const ovrt::DispMemberInfo* member,
                          VARIANT* slots) {
  if (!itf || !IsMemberOf(info, member) || !member->thunk || (member->cParams && (!slots || !member->params)))
    return E_INVALIDARG;
  return CallThunk(member, itf, slots);
}

#if !defined(_WIN32)  // the platform's oleaut32 has its own
HRESULT DispGetParam(DISPPARAMS* pdispparams, UINT position, VARTYPE vtTarg, VARIANT* pvarResult, UINT* puArgErr) {
  if (!pdispparams || !pvarResult) return E_INVALIDARG;
  if (pdispparams->cArgs && !pdispparams->rgvarg) return E_INVALIDARG;
  if (pdispparams->cNamedArgs > pdispparams->cArgs ||
      (pdispparams->cNamedArgs && !pdispparams->rgdispidNamedArgs))
    return E_INVALIDARG;
  // Named arguments come first in rgvarg, then the positional ones, last first.
  const UINT positional = pdispparams->cArgs - pdispparams->cNamedArgs;
  UINT idx;
  if (position < positional) {
    idx = pdispparams->cArgs - 1 - position;
  } else {
    UINT k = 0;
    while (k < pdispparams->cNamedArgs && pdispparams->rgdispidNamedArgs[k] != static_cast<DISPID>(position)) ++k;
    if (k == pdispparams->cNamedArgs) return DISP_E_PARAMNOTFOUND;
    idx = k;
  }
  HRESULT hr = VariantChangeType(pvarResult, &pdispparams->rgvarg[idx], 0, vtTarg);
  if (FAILED(hr) && puArgErr) *puArgErr = idx;
  return hr;
}

#endif

}  // extern "C"
