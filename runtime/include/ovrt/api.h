// Functions of the automation runtime: strings, arrays, variants, dates,
// error info, GUID text, object creation and type libraries.
//
// Each function behaves as its namesake on the platform does for the cases
// the library and its clients use; misuse (null pointers, wrong types,
// locked arrays) returns the platform's error code and never crashes.
// Memory handed out by these functions is released with the matching
// function named in each comment.
#ifndef OVRT_API_H
#define OVRT_API_H

#include "ovrt/interfaces.h"

extern "C" {

// --- BSTR ------------------------------------------------------------------
// A BSTR points at UTF-16 code units preceded by a 32-bit byte length and
// followed by a zero code unit. A null BSTR is a valid, empty string, and is
// distinct from an allocated empty one. Release with SysFreeString.

OVRT_API BSTR SysAllocString(const OLECHAR* psz);
OVRT_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// Allocates len bytes (plus terminator); psz may be null (contents zero).
OVRT_API BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
OVRT_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
OVRT_API void SysFreeString(BSTR bstrString);
OVRT_API UINT SysStringLen(BSTR pbstr);
OVRT_API UINT SysStringByteLen(BSTR bstr);

// --- SAFEARRAY -----------------------------------------------------------
// Arrays own their data. Elements of VT_BSTR, VT_VARIANT, VT_UNKNOWN and
// VT_DISPATCH arrays are released with the array. An array whose lock count
// is not zero cannot be destroyed or redimensioned (DISP_E_ARRAYISLOCKED).
//
// Wiping: every data block the runtime allocates is wiped before it is
// freed or reused, since an array made by the library may hold plain text,
// key material or anything derived from them. An array over caller-owned
// data (FADF_STATIC, FADF_AUTO or FADF_EMBEDDED, e.g. a client lending its
// buffer for an argument that the member only reads) is not the runtime's
// to wipe or free: SafeArrayDestroyData zeroes such cells, so a client that
// lends a buffer destroys only the descriptor (SafeArrayDestroyDescriptor).
// Data blocks of a megabyte or more are mapped by the runtime, outside the C
// allocator's heap, so they neither grow nor pin the host's heap; a few
// freed ones (wiped, so zero) are kept for reuse, so that arrays of
// megabytes do not fault in fresh pages on every call. A large array cut by
// a little (a result cut to its size) keeps its whole block.

// rgsabound lists the bounds dimension 1 first.
OVRT_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
OVRT_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
OVRT_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
OVRT_API HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut);
// A descriptor with vt's element size and features, bounds and data left
// to the caller.
OVRT_API HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut);
OVRT_API HRESULT SafeArrayAllocData(SAFEARRAY* psa);
OVRT_API HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa);
OVRT_API HRESULT SafeArrayDestroyData(SAFEARRAY* psa);
OVRT_API UINT SafeArrayGetDim(SAFEARRAY* psa);
OVRT_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
// nDim counts from 1.
OVRT_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
OVRT_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
OVRT_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
OVRT_API HRESULT SafeArrayLock(SAFEARRAY* psa);
OVRT_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
OVRT_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
OVRT_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// rgIndices lists one index per dimension, dimension 1 first.
OVRT_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
OVRT_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
OVRT_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
OVRT_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// Changes the last dimension's bound (dimension 1 of a vector); the new
// bound's lLbound is taken as given. Shrinking releases the dropped
// elements, growing zero-fills the new ones.
OVRT_API HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);

// --- VARIANT ---------------------------------------------------------------

OVRT_API void VariantInit(VARIANTARG* pvarg);
// A variant holding a locked array is left as it is (DISP_E_ARRAYISLOCKED).
OVRT_API HRESULT VariantClear(VARIANTARG* pvarg);
OVRT_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Copies and follows one level of VT_BYREF.
OVRT_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10
// Converts between the scalar types, BSTR, and (for VT_DISPATCH and
// VT_UNKNOWN) interface pointers; a VT_BYREF source is followed first.
// pvargDest may equal pvarSrc. On failure pvargDest is left as it was.
// Text is read and written in fixed, locale-independent forms (see
// variant.cpp); VT_DECIMAL converts only to itself.
OVRT_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
OVRT_API HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                     USHORT wFlags, VARTYPE vt);

// --- DATE ------------------------------------------------------------------
// DATE counts days from 30 December 1899; the fraction is the time of day
// (for negative dates the fraction still counts forward from midnight).
// The valid range is the years 100 to 9999; outside it both return FALSE.

OVRT_API INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime);
OVRT_API INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime);

// --- Error info --------------------------------------------------------------
// One error object per thread. SetErrorInfo(0, p) replaces it (p may be
// null); GetErrorInfo hands it to the caller and clears it, returning
// S_FALSE when there is none.

OVRT_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
OVRT_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
OVRT_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// --- Memory and marshaling ----------------------------------------------------

OVRT_API void* CoTaskMemAlloc(size_t cb);
OVRT_API void CoTaskMemFree(void* pv);
// Creates an aggregatable free-threaded marshaler whose controlling unknown
// is punkOuter. The object answers IMarshal; there are no apartments here,
// so its marshaling methods report E_NOTIMPL.
OVRT_API HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal);

// --- Allocation hook (tests) ---------------------------------------------------
// Every block the runtime allocates for a caller (strings, arrays and their
// data, task memory, error objects) passes the hook, when one is set:
// fail_next is asked first, and a nonzero answer makes that allocation fail
// as if memory had run out; allocated and released are told of each block
// handed out and given back. Any member may be null. The hook runs on the
// allocating thread and must not allocate through the runtime itself.
// OvSetAllocationHook(null) removes it; the struct must stay valid until
// then. For fault-injection tests only.

struct OvAllocationHook {
  int (*fail_next)(size_t bytes, void* context);
  void (*allocated)(void* block, size_t bytes, void* context);
  void (*released)(void* block, void* context);
  void* context;
};
OVRT_API void OvSetAllocationHook(const OvAllocationHook* hook);

// --- GUID text -----------------------------------------------------------------
// Registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case.

OVRT_API INT StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, INT cchMax);
OVRT_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
OVRT_API HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// --- Creation by name --------------------------------------------------------

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_ALL 0x17
typedef DWORD CLSCTX;
OVRT_API HRESULT CoInitialize(LPVOID pvReserved);
OVRT_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
OVRT_API void CoUninitialize();
// *lplpszProgID is released with CoTaskMemFree.
OVRT_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
OVRT_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
OVRT_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, LPVOID* ppv);
OVRT_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
OVRT_API void CoFreeUnusedLibraries();

// --- Type libraries ----------------------------------------------------------

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};
OVRT_API HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
OVRT_API HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
OVRT_API HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);

// --- Dispatch helpers ----------------------------------------------------------

// Fetches argument `position` (0 = first declared parameter) of a call,
// coerced to vtTarg. Positional arguments are stored in reverse order.
OVRT_API HRESULT DispGetParam(DISPPARAMS* pdispparams, UINT position, VARTYPE vtTarg, VARIANT* pvarResult,
                              UINT* puArgErr);

}  // extern "C"

#endif  // OVRT_API_H
