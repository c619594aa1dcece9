// Type libraries: the ITypeLib interface over the library's type-library
// file, and its registration.
//
// A type library is the text file that typelib/gen_typelib.py writes (its
// format is described in typelib/ovidl/emit_tlb.py), or a module carrying the same text as the
// exported null-terminated data symbol OvTypeLibResource. LoadTypeLib,
// RegisterTypeLib and UnRegisterTypeLib are declared in ovrt/api.h.
//
// ITypeLib answers what registration and late-bound clients ask of a
// library: its attributes, the kinds, names and documentation of its types,
// and name lookups. Type descriptions (ITypeInfo) and type binding
// (ITypeComp) are not provided: GetTypeInfo, GetTypeInfoOfGuid, GetTypeComp
// and FindName return E_NOTIMPL for types that exist. Dispatch uses the
// generated dispatch tables (ovrt/dispatch.h) instead.
//
// Registry entries written by RegisterTypeLib, under HKEY_CLASSES_ROOT
// (versions and locale ids in lower-case hexadecimal, as on the platform):
//
//   TypeLib\{LIBID}\1.0                     = the library's help string
//   TypeLib\{LIBID}\1.0\0\win64             = the full path it was loaded from
//   TypeLib\{LIBID}\1.0\FLAGS               = the library flags ("0")
//   TypeLib\{LIBID}\1.0\HELPDIR             = the help directory (when given)
//   Interface\{IID}                         = the interface name
//   Interface\{IID}\ProxyStubClsid          = the universal marshaler's CLSID
//   Interface\{IID}\ProxyStubClsid32        = the same
//   Interface\{IID}\TypeLib                 = {LIBID}, value Version = "1.0"
//
// The platform key is named by the library's SYSKIND ("win32" or "win64"),
// which the type library records; the build's libraries are 64-bit
// (SYS_WIN64), so Linux paths are found under "win64" as well. Interfaces
// registered are the dual and [oleautomation] ones, marshaled by
// {00020424-0000-0000-C000-000000000046}, and the dispinterfaces, by
// {00020420-0000-0000-C000-000000000046}; vtable-only interfaces are not.
#ifndef OVRT_TYPELIB_H
#define OVRT_TYPELIB_H

#include "ovrt/api.h"

struct ITypeComp;

enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
  TKIND_MAX = 8
};

#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FDISPATCHABLE 0x1000

#define LIBFLAG_FRESTRICTED 0x1
#define LIBFLAG_FCONTROL 0x2
#define LIBFLAG_FHIDDEN 0x4
#define LIBFLAG_FHASDISKIMAGE 0x8

// Index of the library itself in GetDocumentation.
#define MEMBERID_NIL DISPID_UNKNOWN

// Slots in the platform's vtable order.
struct ITypeLib : public IUnknown {
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  // *ppTLibAttr is released with ReleaseTLibAttr.
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) = 0;
  // index -1 describes the library. Each out-parameter may be null; the
  // strings are released with SysFreeString (a missing one is null).
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                     DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  // Whether szNameBuf names a type or a member of one, ignoring case; on a
  // match the buffer receives the name as the library spells it.
  virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                             USHORT* pcFound) = 0;
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};

extern "C" {

// The universal marshalers named in the Interface keys.
OVRT_API extern const CLSID CLSID_PSOAInterface;  // {00020424-0000-0000-C000-000000000046}
OVRT_API extern const CLSID CLSID_PSDispatch;     // {00020420-0000-0000-C000-000000000046}

}  // extern "C"

#endif  // OVRT_TYPELIB_H
