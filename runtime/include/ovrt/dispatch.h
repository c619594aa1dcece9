// Late-bound dispatch driven by interface descriptions.
//
// The type-library generator (typelib/gen_typelib.py) turns each interface
// of the IDL into a DispInterfaceInfo: its members with dispids, kinds and
// declared parameters, and for each member a thunk that unpacks already
// coerced argument slots into a C++ call. OvDispInvoke does everything
// else, the way the platform's type-library-driven Invoke does: it picks
// the member by dispid and invocation kind, checks the argument count,
// coerces each argument to its declared type, calls the thunk, writes back
// [out] arguments, hands the [out, retval] value to pVarResult and turns a
// failing status into DISP_E_EXCEPTION with EXCEPINFO taken from the
// thread's error info.
//
// There is no hand-written Invoke switch anywhere: an object's IDispatch
// forwards to these two functions with its interface's description. The
// Windows build compiles the same dispatcher into the component over the
// platform's own types and value functions, so that every member behaves
// the same from script on both builds.
#ifndef OVRT_DISPATCH_H
#define OVRT_DISPATCH_H

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#include <oleauto.h>
#define OVRT_API
#else
#include "ovrt/api.h"
#endif

namespace ovrt {

enum DispParamFlags : uint8_t {
  DISP_PARAM_IN = 1,
  DISP_PARAM_OUT = 2,
  DISP_PARAM_RETVAL = 4,
};

// The declared type of a parameter as a variant tag: VT_BSTR, VT_I4 (also
// every enumeration), VT_I2, VT_BOOL, VT_R8, VT_DATE, VT_VARIANT,
// VT_ARRAY | VT_UI1 for SAFEARRAY(unsigned char), VT_DISPATCH for an
// interface pointer (iid names the interface), VT_UNKNOWN.
struct DispParamInfo {
  const char16_t* name;
  VARTYPE vt;
  uint8_t flags;
  const IID* iid;  // interface pointers only, else null
};

// Argument slots: one VARIANT per declared parameter in declaration order,
// holding a value of the declared type ([in]), the storage the method
// writes to ([out], [out, retval]), or for [in, out] VARIANT a VT_BYREF |
// VT_VARIANT slot whose pvarVal the method receives. An [in] VARIANT slot
// is the caller's argument as passed (VT_BYREF forms included); an
// interface slot's byref is the pointer QueryInterface returned for iid; a
// VARIANT [out] slot starts as VT_EMPTY and the method receives the slot
// itself. Slots belong to OvDispInvoke: a thunk neither frees nor keeps
// them.
typedef HRESULT (*DispThunk)(void* itf, VARIANT* slots);

struct DispMemberInfo {
  const char16_t* name;
  DISPID dispid;
  WORD invkind;  // DISPATCH_METHOD, _PROPERTYGET or _PROPERTYPUT
  UINT cParams;
  const DispParamInfo* params;
  DispThunk thunk;
};

struct DispInterfaceInfo {
  const IID* iid;
  const char16_t* name;
  const DispMemberInfo* members;  // inherited members first
  UINT cMembers;
};

}  // namespace ovrt

extern "C" {

// Maps rgszNames[0] to a member's dispid and further names to the indices
// of that member's parameters, ignoring case. Unknown names give
// DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
OVRT_API HRESULT OvDispGetIDsOfNames(const ovrt::DispInterfaceInfo* info, LPOLESTR* rgszNames, UINT cNames,
                                     DISPID* rgDispId);

// Invokes a member of itf, an interface pointer of the type info describes.
// pVarResult is treated as uninitialised and always written (VT_EMPTY when
// there is no result); on DISP_E_EXCEPTION the caller frees the EXCEPINFO
// strings.
OVRT_API HRESULT OvDispInvoke(const ovrt::DispInterfaceInfo* info, void* itf, DISPID dispIdMember, WORD wFlags,
                              DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                              UINT* puArgErr);

// Finds the description of a member: the one Invoke would call for
// (dispid, wFlags). Returns null when there is none.
OVRT_API const ovrt::DispMemberInfo* OvDispFindMember(const ovrt::DispInterfaceInfo* info, DISPID dispIdMember,
                                                      WORD wFlags);

// Runs member, which must be one of info's entries, with argument slots as
// OvDispInvoke builds them (see DispThunk), turning a C++ exception into a
// status as Invoke does. Anything else gives E_INVALIDARG, before any call.
OVRT_API HRESULT OvDispInvokeSlots(const ovrt::DispInterfaceInfo* info, void* itf,
                                   const ovrt::DispMemberInfo* member, VARIANT* slots);
}

#if !defined(_WIN32)
extern "C" {
OVRT_API extern const IID IID_IOvSlotDispatch;
}

// The short path of an in-process client that reads the members'
// descriptions itself. It finds a member in SlotInfo() (OvDispFindMember,
// with the flags it would give Invoke) and passes the argument slots as
// OvDispInvoke builds them: one per declared parameter, each [in] slot a
// value of the declared type, the retval slot tagged with its type and
// empty. The object runs the member's thunk inside the same call scope as
// its Invoke; the slots stay the caller's, the result in the retval slot.
// A failure returns the member's status with the thread's error info as
// the member left it; there is no EXCEPINFO. A member that is not one of
// SlotInfo()'s gives E_INVALIDARG.
struct IOvSlotDispatch : public IUnknown {
  virtual const ovrt::DispInterfaceInfo* STDMETHODCALLTYPE SlotInfo() = 0;
  virtual HRESULT STDMETHODCALLTYPE InvokeSlots(const ovrt::DispMemberInfo* member, VARIANT* slots) = 0;
};
#endif

#endif  // OVRT_DISPATCH_H
