// ITypeInfo over a dispatch table.
//
// The description owns a copy of the table (names, parameters, interface
// ids), so a client may keep it after the module that generated the table
// has been unloaded. Descriptors handed out (TYPEATTR, FUNCDESC) are single
// CoTaskMemAlloc blocks, freed by the matching Release* method.
#include "ovrt/typeinfo.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "memory_internal.h"
#include "ovrt/api.h"
#include "ovrt/dispatch.h"

namespace {

using ovrt::DispInterfaceInfo;
using ovrt::DispMemberInfo;
using ovrt::DispParamInfo;

// The bits are tested in a fixed order and the first match wins, so a mask that combines several
// kinds yields one. A member marked DISPATCH_METHOD | DISPATCH_PROPERTYGET is reported as
// INVOKE_PROPERTYGET, and a mask without property bits as INVOKE_FUNC.
INVOKEKIND InvokeKindOf(WORD invkind) {
  if (invkind & DISPATCH_PROPERTYGET) return INVOKE_PROPERTYGET;
  if (invkind & DISPATCH_PROPERTYPUT) return INVOKE_PROPERTYPUT;
  if (invkind & DISPATCH_PROPERTYPUTREF) return INVOKE_PROPERTYPUTREF;
  return INVOKE_FUNC;
}

// The flags are independent and add up: an out parameter that is also the return value gets
// PARAMFLAG_FOUT | PARAMFLAG_FRETVAL. Bits other than these three are dropped.
USHORT ParamFlagsOf(uint8_t flags) {
  USHORT out = PARAMFLAG_NONE;
  if (flags & ovrt::DISP_PARAM_IN) out |= PARAMFLAG_FIN;
  if (flags & ovrt::DISP_PARAM_OUT) out |= PARAMFLAG_FOUT;
  if (flags & ovrt::DISP_PARAM_RETVAL) out |= PARAMFLAG_FRETVAL;
  return out;
}

// TYPEDESCs a parameter's type needs beyond the one in its ELEMDESC:
// [out] adds a VT_PTR level, a byte array a VT_SAFEARRAY level.
constexpr size_t kMaxInnerDescs = 2;

// table_ points into iid_, strings_, params_ and members_ of the same object, so none of them may
// change once Init has filled them. The object deletes itself at the last Release, so it must live
// on the heap.
class DispTypeInfo final : public ITypeInfo, public ovrt::MemObject {
 public:
  // Copies info; returns false when it is malformed or memory runs out.
  bool Init(const DispInterfaceInfo* info) {
    // A null member pointer is accepted only together with a count of zero. The interface id is
    // required, while a null name is kept as null.
    if (!info->iid || (info->cMembers && !info->members)) return false;
    // GetTypeAttr reports the count in cFuncs, a WORD, so 65535 members is the most it can
    // express.
    if (info->cMembers > 0xFFFF) return false;
    iid_ = *info->iid;
    name_ = Keep(info->name);
    members_.reserve(info->cMembers);
    for (UINT i = 0; i < info->cMembers; ++i) {
      const DispMemberInfo& m = info->members[i];
      if (m.cParams && !m.params) return false;
      // GetFuncDesc stores this count in a SHORT, whose largest value is 32767.
      if (m.cParams > 0x7FFF) return false;
      // One member with a thunk is enough to have the whole interface reported as dual.
      if (m.thunk) dual_ = true;
      DispMemberInfo copy = m;
      copy.name = Keep(m.name);
      // Cleared first so that a member without parameters does not keep the caller's pointer.
      copy.params = nullptr;
      if (m.cParams) {
        params_.emplace_back(m.params, m.params + m.cParams);
        for (DispParamInfo& p : params_.back()) {
          p.name = Keep(p.name);
          if (p.iid) {
            // Appending to a deque leaves earlier elements where they are, so the addresses stored
            // in p.iid survive later additions. A growing vector would invalidate them.
            iids_.push_back(*p.iid);
            p.iid = &iids_.back();
          }
        }
        copy.params = params_.back().data();
      }
      members_.push_back(copy);
    }
    // Built after the loop, when members_ has stopped growing and its data address is final.
    table_ = DispInterfaceInfo{&iid_, name_, members_.data(), static_cast<UINT>(members_.size())};
    return true;
  }

  // --- IUnknown ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Relaxed order suffices because a caller already holds a reference, so the object cannot go
  // away meanwhile.
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Acquire-release order makes what other threads did before their own Release visible to the
    // thread that runs the delete.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // --- ITypeInfo ---
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override {
    if (!ppTypeAttr) return E_INVALIDARG;
    *ppTypeAttr = nullptr;
    auto* attr = static_cast<TYPEATTR*>(CoTaskMemAlloc(sizeof(TYPEATTR)));
    if (!attr) return E_OUTOFMEMORY;
    // Fields not set below stay zero, among them cVars and cImplTypes, which agrees with
    // GetVarDesc and GetRefTypeOfImplType finding nothing.
    std::memset(attr, 0, sizeof *attr);
    attr->guid = iid_;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbSizeInstance = sizeof(void*);
    attr->typekind = TKIND_DISPATCH;
    attr->cFuncs = static_cast<WORD>(members_.size());
    // Three IUnknown methods plus four of IDispatch make seven slots, 56 bytes with 8-byte
    // pointers. The members' thunks are not counted.
    attr->cbSizeVft = 7 * sizeof(void*);  // IUnknown and IDispatch
    attr->cbAlignment = alignof(void*);
    attr->wTypeFlags = TYPEFLAG_FDISPATCHABLE | (dual_ ? TYPEFLAG_FDUAL : 0);
    attr->tdescAlias.vt = VT_EMPTY;
    *ppTypeAttr = attr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
    if (ppTComp) *ppTComp = nullptr;
    return E_NOTIMPL;
  }

  // The index is a position in the table, not a dispid. The result points only into its own block,
  // so it stays usable after this object is gone, until ReleaseFuncDesc frees it.
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override {
    if (!ppFuncDesc) return E_INVALIDARG;
    *ppFuncDesc = nullptr;
    if (index >= members_.size()) return TYPE_E_ELEMENTNOTFOUND;
    const DispMemberInfo& m = members_[index];
    // One block: the FUNCDESC, its parameters, then their inner TYPEDESCs.
    const size_t params_at = sizeof(FUNCDESC);
    const size_t inner_at = params_at + m.cParams * sizeof(ELEMDESC);
    // Room is reserved for the worst case of each parameter: three parameters take three ELEMDESCs
    // followed by six TYPEDESCs, whether or not the inner ones are used.
    const size_t size = inner_at + m.cParams * kMaxInnerDescs * sizeof(TYPEDESC);
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(size));
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, size);
    auto* fd = reinterpret_cast<FUNCDESC*>(block);
    auto* params = reinterpret_cast<ELEMDESC*>(block + params_at);
    auto* inner = reinterpret_cast<TYPEDESC*>(block + inner_at);
    fd->memid = m.dispid;
    fd->lprgelemdescParam = m.cParams ? params : nullptr;
    fd->funckind = FUNC_DISPATCH;
    fd->invkind = InvokeKindOf(m.invkind);
    fd->callconv = CC_STDCALL;
    fd->cParams = static_cast<SHORT>(m.cParams);
    fd->oVft = 0;
    // The return type depends only on whether the member has a thunk. A return value in the table
    // appears as a parameter flagged PARAMFLAG_FRETVAL.
    fd->elemdescFunc.tdesc.vt = m.thunk ? VT_HRESULT : VT_VOID;
    for (UINT k = 0; k < m.cParams; ++k) {
      const DispParamInfo& p = m.params[k];
      ELEMDESC& e = params[k];
      e.paramdesc.wParamFlags = ParamFlagsOf(p.flags);
      // Each parameter has its own pair of slots, so parameter 2 starts at inner[4]. t marks the
      // level still to be filled in, next the first free slot.
      TYPEDESC* next = inner + k * kMaxInnerDescs;
      TYPEDESC* t = &e.tdesc;
      if (p.flags & ovrt::DISP_PARAM_OUT) {
        t->vt = VT_PTR;
        t->lptdesc = next++;
        t = t->lptdesc;
      }
      // Wrapping goes from the outside in. An [out] parameter of type VT_ARRAY | VT_UI1 becomes
      // VT_PTR, then VT_SAFEARRAY, then VT_UI1, which uses both slots.
      if (p.vt & VT_ARRAY) {
        t->vt = VT_SAFEARRAY;
        t->lptdesc = next++;
        t = t->lptdesc;
        // The mask removes the VT_ARRAY bit, leaving the element type: 0x2011 becomes 0x11.
        t->vt = static_cast<VARTYPE>(p.vt & VT_TYPEMASK);
      } else {
        t->vt = p.vt;
      }
    }
    *ppFuncDesc = fd;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** ppVarDesc) override {
    if (!ppVarDesc) return E_INVALIDARG;
    *ppVarDesc = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;  // a dispatch table has no variables
  }

  // The member's name comes first, then its parameters' names in table order. With three
  // parameters and cMaxNames 2, the caller gets the member name and the first parameter name, and
  // *pcNames is 2.
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override {
    if (!rgBstrNames || !pcNames) return E_INVALIDARG;
    *pcNames = 0;
    const DispMemberInfo* m = FindByMemid(memid);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    UINT n = 0;
    auto add = [&](const char16_t* name) {
      // A full array counts as success, so extra names are dropped silently; false means only that
      // an allocation failed.
      if (n >= cMaxNames) return true;
      rgBstrNames[n] = SysAllocString(name ? name : u"");
      if (!rgBstrNames[n]) return false;
      ++n;
      return true;
    };
    bool ok = add(m->name);
    for (UINT k = 0; ok && k < m->cParams; ++k) ok = add(m->params[k].name);
    if (!ok) {
      // On failure the caller sees a count of 0 and would not free the strings already made, so
      // they are freed here. The array entries are not reset.
      for (UINT i = 0; i < n; ++i) SysFreeString(rgBstrNames[i]);
      return E_OUTOFMEMORY;
    }
    *pcNames = n;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE* pRefType) override {
    if (pRefType) *pRefType = 0;
    return TYPE_E_ELEMENTNOTFOUND;  // cImplTypes is 0
  }
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT, INT* pImplTypeFlags) override {
    if (pImplTypeFlags) *pImplTypeFlags = 0;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override {
    return OvDispGetIDsOfNames(&table_, rgszNames, cNames, pMemId);
  }

  HRESULT STDMETHODCALLTYPE Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!pvInstance) return E_INVALIDARG;
    return OvDispInvoke(&table_, pvInstance, memid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
    const char16_t* name = name_;
    // MEMBERID_NIL asks for the interface's own name rather than a member's.
    if (memid != MEMBERID_NIL) {
      const DispMemberInfo* m = FindByMemid(memid);
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      name = m->name;
    }
    // Each output is optional, and a null pointer skips it. An unnamed interface or member gives
    // an empty string, not a null one.
    if (pBstrName) {
      *pBstrName = SysAllocString(name ? name : u"");
      if (!*pBstrName) return E_OUTOFMEMORY;
    }
    // The tables carry no help texts.
    if (pBstrDocString) *pBstrDocString = nullptr;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                                        WORD* pwOrdinal) override {
    if (pBstrDllName) *pBstrDllName = nullptr;
    if (pBstrName) *pBstrName = nullptr;
    if (pwOrdinal) *pwOrdinal = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** ppvObj) override {
    if (ppvObj) *ppvObj = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* pBstrMops) override {
    if (pBstrMops) *pBstrMops = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override {
    if (ppTLib) *ppTLib = nullptr;
    if (pIndex) *pIndex = 0;
    return E_NOTIMPL;
  }

  // A single free is enough for these descriptors because they own no separately allocated parts.
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { CoTaskMemFree(pTypeAttr); }
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* pFuncDesc) override { CoTaskMemFree(pFuncDesc); }
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* pVarDesc) override { CoTaskMemFree(pVarDesc); }

 private:
  // The text must not move after it is stored, since a short string may hold its characters inside
  // the string object itself and c_str() would then change with it.
  const char16_t* Keep(const char16_t* text) {
    if (!text) return nullptr;
    strings_.emplace_back(text);  // a deque keeps earlier strings in place
    return strings_.back().c_str();
  }

  // Returns the first match in table order, so when a property's get and put share a dispid, the
  // earlier entry supplies the names.
  const DispMemberInfo* FindByMemid(MEMBERID memid) const {
    for (const DispMemberInfo& m : members_)
      if (m.dispid == memid) return &m;
    return nullptr;
  }

  // Starts at one, the reference that OvCreateDispTypeInfo passes to its caller.
  std::atomic<ULONG> refs_{1};
  IID iid_{};
  const char16_t* name_ = nullptr;
  bool dual_ = false;
  std::deque<std::u16string> strings_;
  std::deque<std::vector<DispParamInfo>> params_;
  std::deque<IID> iids_;
  std::vector<DispMemberInfo> members_;
  DispInterfaceInfo table_{};
};

}  // namespace

extern "C" {

HRESULT OvCreateDispTypeInfo(const ovrt::DispInterfaceInfo* info, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!info) return E_INVALIDARG;
  auto* ti = new (std::nothrow) DispTypeInfo();
  if (!ti) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  // The containers Init fills report lack of memory by throwing, which the nothrow new above does
  // not cover. It is caught here and turned into E_OUTOFMEMORY, so it does not leave the C
  // interface.
  try {
    if (!ti->Init(info)) hr = E_INVALIDARG;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    // Drops the initial reference, which deletes the object along with whatever Init had copied so
    // far. *out remains null.
    ti->Release();
    return hr;
  }
  *out = ti;
  return S_OK;
}

}  // extern "C"
