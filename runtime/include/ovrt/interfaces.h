// The standard interfaces of the automation runtime.
//
// Interfaces are abstract structs whose virtual functions are declared in
// the platform's vtable order; they have no virtual destructors, so their
// binary layout is the platform's. Lifetime is managed by AddRef/Release
// only. The IIDs carry the platform's well-known values.
#ifndef OVRT_INTERFACES_H
#define OVRT_INTERFACES_H

#include "ovrt/types.h"

// Abstract contracts through which automation clients and objects meet, with no implementation
// here. A client typically gets an object from IClassFactory, moves between its interfaces with
// QueryInterface, and calls members late-bound by turning names into dispids with GetIDsOfNames
// and passing those to Invoke. Failure details travel separately: filled in through
// ICreateErrorInfo and read back through IErrorInfo. Events run the other way, with the client
// handing its own sink to an IConnectionPoint found through the container.
#define interface struct
// Expands to the struct head alone and attaches no IID, so the matching IID_ constant has to be
// declared separately.
#define DECLARE_INTERFACE_IID(name, base) struct name : public base

// Pointers are all the signatures below need, and IConnectionPoint and IConnectionPointContainer
// refer to each other, so one must be named before it is defined.
struct IStream;
struct ITypeInfo;
struct ITypeLib;
struct IEnumConnectionPoints;
struct IEnumConnections;
struct IConnectionPointContainer;

extern "C" {
OVRT_API extern const IID IID_IUnknown;
OVRT_API extern const IID IID_IDispatch;
OVRT_API extern const IID IID_IClassFactory;
OVRT_API extern const IID IID_ISupportErrorInfo;
OVRT_API extern const IID IID_IErrorInfo;
OVRT_API extern const IID IID_ICreateErrorInfo;
OVRT_API extern const IID IID_IConnectionPointContainer;
OVRT_API extern const IID IID_IConnectionPoint;
OVRT_API extern const IID IID_IEnumConnectionPoints;
OVRT_API extern const IID IID_IEnumConnections;
OVRT_API extern const IID IID_IObjectSafety;
OVRT_API extern const IID IID_IMarshal;
OVRT_API extern const IID IID_IStream;
OVRT_API extern const IID IID_ITypeInfo;
OVRT_API extern const IID IID_ITypeLib;
}

// These three methods fill vtable slots 0 to 2, so the first method of each interface derived
// directly from it lands in slot 3. Inserting or reordering methods shifts later slots and breaks
// callers already compiled.
struct IUnknown {
  // A pointer returned on success carries a reference the caller must release.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                  LCID lcid, DISPID* rgDispId) = 0;
  // Arguments arrive in reverse: for f(a, b, c), rgvarg[0] is c and rgvarg[2] is a. A type
  // mismatch reports its rgvarg index through puArgErr.
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};
typedef IDispatch* LPDISPATCH;

struct IClassFactory : public IUnknown {
  // A non-null pUnkOuter asks for aggregation, in which case riid must be IID_IUnknown.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

struct ISupportErrorInfo : public IUnknown {
  // "No" is S_FALSE, which SUCCEEDED accepts, so compare the result with S_OK.
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// Strings come back as BSTRs that the caller frees.
struct IErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

struct IConnectionPoint : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // The sink stays referenced until Unadvise receives the same cookie. A sink that also holds the
  // source forms a cycle that only Unadvise breaks.
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

struct IEnumConnectionPoints : public IUnknown {
  // Returns S_FALSE when fewer than cConnections items remain; each pointer fetched is the
  // caller's to release.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) = 0;
};

// pUnk holds a reference that whoever receives the structure from Next must release.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** ppEnum) = 0;
};

#define INTERFACESAFE_FOR_UNTRUSTED_CALLER 0x00000001
#define INTERFACESAFE_FOR_UNTRUSTED_DATA 0x00000002

struct IObjectSafety : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                                              DWORD* pdwEnabledOptions) = 0;
  // The mask picks which bits change and dwEnabledOptions gives their values: mask 3 with options
  // 1 sets the caller bit and clears the data bit, while mask 1 leaves the data bit alone.
  virtual HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                                              DWORD dwEnabledOptions) = 0;
};

// The sending side calls GetUnmarshalClass, GetMarshalSizeMax, then MarshalInterface; the
// receiving side calls UnmarshalInterface. ReleaseMarshalData discards a packet that will not be
// unmarshalled.
struct IMarshal : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID riid, void* pv, DWORD dwDestContext,
                                                      void* pvDestContext, DWORD mshlflags, CLSID* pCid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID riid, void* pv, DWORD dwDestContext,
                                                      void* pvDestContext, DWORD mshlflags, DWORD* pSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD dwDestContext,
                                                     void* pvDestContext, DWORD mshlflags) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream* pStm) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD dwReserved) = 0;
};

#endif  // OVRT_INTERFACES_H
