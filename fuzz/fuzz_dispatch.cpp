// Late-bound calls the way a script host makes them, with every argument a
// client could hand over: each creatable class of the class table is made
// in process (its CreateInstance, as the class object does), and the input
// program (dispatch_program.h) calls members of its dispatch table through
// IDispatch::Invoke in any order on the same objects, with arbitrary
// argument counts, named arguments, types and values: null and huge
// strings, arrays of every element type in one and two dimensions, empty,
// locked or mislabelled, by-reference values, references to variants,
// objects of the wrong class and foreign objects.
//
// Limits that keep every input fast: key and parameter generation get at
// most 512 bits (Diffie-Hellman parameters less, so they fail quickly),
// random byte counts at most 64 Ki, strings passed to key objects at most
// 1 Ki code units (a big number of a million digits would make one
// signature take hours, which is the nature of the operation), and the
// module's own digest, which reads this whole executable, is not called.
// File names always name something inside the process's temporary
// directory: every value that would become text where a file name is
// expected is replaced by such a name.
//
// Checks beyond the sanitizers: a failing call reports a failure code in
// EXCEPINFO, a byte-array result is a one-dimensional byte array, a string
// result is a readable BSTR, and nothing is left allocated after the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "dispatch_program.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/text.h"
#include "frame/variant_arrays.h"
#include "module/class_table.h"
#include "ovclient/dispatch.h"
#include "ovclient/event_sink.h"
#include "ovrt/dispatch.h"
#include "ovrt/typeinfo.h"
#include "random/prng_state.h"
#include "support.h"

namespace ovfuzz {
namespace {

// OVFUZZ_TRACE=1 prints every call and its status, to see what an input does.
bool Tracing() {
  static const bool on = std::getenv("OVFUZZ_TRACE") != nullptr;
  return on;
}

bool IsKeyInterface(const ovrt::DispInterfaceInfo* info) {
  return info == &OvDispInfo_Iov_c_RSAKey || info == &OvDispInfo_Iov_c_DSAKey || info == &OvDispInfo_Iov_c_DHKey ||
         info == &OvDispInfo_Iov_c_Certificate || info == &OvDispInfo_Iov_c_Certificate2 || info == &OvDispInfo_Iov_c_ExportableKey;
}

bool SameAscii(const char16_t* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (*a != static_cast<unsigned char>(*b)) return false;
  return *a == 0 && *b == 0;
}

// File names are the string parameters whose name says so (inFile,
// fileName, randFile, ...).
bool NamesAFile(const char16_t* name) {
  std::u16string lower(name);
  for (char16_t& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
  return lower.find(u"file") != std::u16string::npos;
}

// Members that are slow by nature.
bool Skipped(const ovrt::DispInterfaceInfo* info, const ovrt::DispMemberInfo& m) {
  return info == &OvDispInfo_Iov_c_Library && SameAscii(m.name, "Signature");
}

// The largest value a numeric parameter may take, or 0 for no limit.
int32_t NumericCap(const ovrt::DispInterfaceInfo* info, const ovrt::DispParamInfo& p) {
  if (SameAscii(p.name, "numBytes")) return 1 << 16;
  if (!SameAscii(p.name, "bits")) return 0;
  return info == &OvDispInfo_Iov_c_DHKey ? 511 : 512;
}

// What the value generator knows about the parameter a value is for.
struct Hint {
  const ovrt::DispParamInfo* param = nullptr;  // null: an extra argument
  bool file_name = false;                      // strings become names in the temporary directory
  bool key_object = false;                     // strings at most kKeyStringLimit code units
  int32_t cap = 0;                             // numeric limit, 0 none
};

constexpr size_t kKeyStringLimit = 1024;
constexpr int kMaxDepth = 3;

// A client-side object that answers IDispatch only, without type
// information or names: what the fuzzer hands to the library as a foreign
// object or an events sink. Derived classes give Invoke.
using PlainDispatch = ovclient::DispatchObject;

// A foreign object: answers IDispatch, and its value property (DISPID_VALUE)
// with a string or a number, so that coercions of objects reach it.
class FakeDispatch final : public PlainDispatch {
 public:
  explicit FakeDispatch(uint8_t mode) : mode_(mode) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != DISPID_VALUE || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    switch (mode_ % 4) {
      case 0:
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(u"0A1B2C");
        return result->bstrVal ? S_OK : E_OUTOFMEMORY;
      case 1:
        result->vt = VT_I4;
        result->lVal = 19;
        return S_OK;
      case 2:
        result->vt = VT_EMPTY;
        return S_OK;
      default:
        return E_FAIL;
    }
  }

 private:
  uint8_t mode_;
};

struct Slot {
  IDispatch* dispatch = nullptr;
  const ovrt::DispInterfaceInfo* info = nullptr;
};

class Program;

// An events sink that, when an event arrives, calls one member of the
// object that fired it (with no arguments), once: a client reacting to
// progress by using the object in the middle of its own call.
class Sink final : public PlainDispatch {
 public:
  Sink(IDispatch* source, const ovrt::DispInterfaceInfo* info, uint8_t member)
      : source_(source), info_(info), member_(member) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    OVFUZZ_CHECK(params != nullptr && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4);
    if (fired_++ > 0 || info_->cMembers == 0) return S_OK;
    const ovrt::DispMemberInfo& m = info_->members[member_ % info_->cMembers];
    if (Skipped(info_, m)) return S_OK;
    ovclient::Invoke(source_, m.dispid, m.invkind, {});
    return S_OK;
  }

 private:
  IDispatch* source_;  // not held: the source holds this sink
  const ovrt::DispInterfaceInfo* info_;
  uint8_t member_;
  int fired_ = 0;
};

// The storage of one call's arguments: referents of by-reference values and
// arrays locked for the call. Everything is released after the call.
struct CallStorage {
  std::deque<VARIANT> referents;  // stable addresses
  std::vector<SAFEARRAY*> locked;
  VARIANT* NewReferent() {
    referents.emplace_back();
    VariantInit(&referents.back());
    return &referents.back();
  }
  // Before the arguments are cleared: a locked array cannot be destroyed.
  void Unlock() {
    for (SAFEARRAY* psa : locked) SafeArrayUnlock(psa);
    locked.clear();
  }
  ~CallStorage() {
    Unlock();
    for (VARIANT& v : referents) VariantClear(&v);
  }
};

// The file names the program may use, all inside the temporary directory.
std::u16string FileNameAt(uint8_t index) {
  static const char* const kNames[] = {
      "f0", "f1", "f2", "sub/f3", "missing-dir/f4", "", ".", "sub", "./f1", "sub/../f2", "f0 ", "f\xC3\xA4",
  };
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  const std::string dir = TempDir() + "/";
  const size_t i = index % (kCount + 4);
  if (i < kCount) return ov::AnsiToWide(dir + kNames[i]);
  switch (i - kCount) {
    case 0:
      return u"";
    case 1:
      return ov::AnsiToWide(TempDir());
    case 2:
      return ov::AnsiToWide(dir + "f0") + u'\0' + u"x";  // a zero inside
    default:
      return ov::AnsiToWide(dir + std::string(300, 'n'));  // longer than a name may be
  }
}

// Whether a value of this kind becomes text when a string is expected:
// for a file name it is replaced by a name in the temporary directory, so
// that no conversion names a file elsewhere.
bool BecomesText(uint8_t kind) {
  switch (kind) {
    case kEmpty:
    case kNull:
    case kBstrNull:
    case kDispatchSlot:
    case kUnknownSlot:
    case kArray:
    case kByRef:
    case kRefVariant:
    case kRefNull:
    case kOddType:
      return false;
    default:
      return true;
  }
}

class Program {
 public:
  Program(const uint8_t* data, size_t size) : in_(data, size) {}
  ~Program() {
    for (VARIANT& r : results_) VariantClear(&r);
    for (Slot& s : slots_)
      if (s.dispatch) s.dispatch->Release();
  }

  void Run() {
    for (size_t op = 0; op < kMaxOps && !in_.empty(); ++op) {
      switch (in_.Pick(kOpCount)) {
        case kOpCreate:
          Create();
          break;
        case kOpInvoke:
          Invoke();
          break;
        case kOpRelease:
          Release(in_.Pick(kSlots));
          break;
        case kOpNames:
          Names();
          break;
        case kOpQuery:
          Query();
          break;
        case kOpAdvise:
          Advise();
          break;
        case kOpTypeInfo:
          TypeInfo();
          break;
      }
    }
  }

 private:
  void Release(size_t slot) {
    if (slots_[slot].dispatch) slots_[slot].dispatch->Release();
    slots_[slot] = Slot{};
  }

  // The object in a slot, made as an ov_c_Library when the slot is empty, so
  // that short programs reach members at once.
  Slot& Object(size_t slot) {
    if (slots_[slot].dispatch == nullptr) Make(slot, 0);
    return slots_[slot];
  }

  void Make(size_t slot, size_t class_index) {
    const std::vector<Creatable>& classes = CreatableClasses();
    const Creatable& c = classes[class_index % classes.size()];
    IDispatch* dispatch = nullptr;
    const HRESULT hr = c.create(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    OVFUZZ_CHECK(SUCCEEDED(hr) == (dispatch != nullptr));
    Release(slot);
    slots_[slot] = Slot{dispatch, c.info};
  }

  void Create() {
    const size_t slot = in_.Pick(kSlots);
    Make(slot, in_.U8());
  }

  void Query() {
    Slot& s = Object(in_.Pick(kSlots));
    const uint8_t which = in_.U8();
    IID iid = IID_IUnknown;
    if (which < OvDispInterfaceCount) {
      iid = *OvDispInterfaces[which]->iid;
    } else {
      const IID* const kOthers[] = {&IID_IUnknown,          &IID_IDispatch,
                                    &IID_ISupportErrorInfo, &IID_IConnectionPointContainer,
                                    &IID_IClassFactory,     &IID_IMarshal};
      iid = *kOthers[which % (sizeof kOthers / sizeof kOthers[0])];
    }
    IUnknown* got = nullptr;
    const HRESULT hr = s.dispatch->QueryInterface(iid, reinterpret_cast<void**>(&got));
    OVFUZZ_CHECK(SUCCEEDED(hr) == (got != nullptr));
    if (got == nullptr) return;
    ISupportErrorInfo* support = nullptr;
    if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      support = reinterpret_cast<ISupportErrorInfo*>(got);
      support->InterfaceSupportsErrorInfo(*OvDispInterfaces[in_.U8() % OvDispInterfaceCount]->iid);
    }
    got->Release();
  }

  void Names() {
    Slot& s = Object(in_.Pick(kSlots));
    const size_t count = 1 + in_.Pick(4);
    std::vector<std::u16string> names;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t how = in_.U8();
      if (how < 0x80 && s.info->cMembers > 0) {
        const ovrt::DispMemberInfo& m = s.info->members[how % s.info->cMembers];
        if (i > 0 && m.cParams > 0)
          names.emplace_back(m.params[in_.U8() % m.cParams].name);
        else
          names.emplace_back(m.name);
      } else {
        names.push_back(WideFromBytes(in_.Chunk()));
      }
    }
    std::vector<LPOLESTR> pointers;
    for (std::u16string& n : names) pointers.push_back(n.data());
    std::vector<DISPID> ids(count);
    s.dispatch->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(count), 0, ids.data());
  }

  void Advise() {
    Slot& s = Object(in_.Pick(kSlots));
    const uint8_t member = in_.U8();
    IConnectionPointContainer* container = nullptr;
    if (FAILED(s.dispatch->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return;
    IEnumConnectionPoints* points = nullptr;
    IConnectionPoint* point = nullptr;
    if (SUCCEEDED(container->EnumConnectionPoints(&points)) && points != nullptr) {
      ULONG fetched = 0;
      points->Next(1, &point, &fetched);
      points->Release();
    }
    container->Release();
    if (point == nullptr) return;
    Sink* sink = new Sink(s.dispatch, s.info, member);
    DWORD cookie = 0;
    point->Advise(sink, &cookie);
    sink->Release();
    point->Release();
  }

  void TypeInfo() {
    Slot& s = Object(in_.Pick(kSlots));
    const uint8_t function = in_.U8();
    const UINT max_names = in_.U8() % 8;
    UINT count = 0;
    s.dispatch->GetTypeInfoCount(&count);
    ITypeInfo* info = nullptr;
    if (FAILED(s.dispatch->GetTypeInfo(function & 1, 0, &info)) || info == nullptr) return;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr)) && attr != nullptr) {
      FUNCDESC* desc = nullptr;
      // One past the end too.
      const UINT index = attr->cFuncs == 0 ? 0 : (function >> 1) % (attr->cFuncs + 1u);
      if (SUCCEEDED(info->GetFuncDesc(index, &desc)) && desc != nullptr) {
        std::vector<BSTR> names(max_names + 1, nullptr);
        UINT got = 0;
        info->GetNames(desc->memid, names.data(), max_names, &got);
        OVFUZZ_CHECK(got <= max_names);
        for (BSTR n : names) SysFreeString(n);
        BSTR doc = nullptr;
        info->GetDocumentation(desc->memid, &doc, nullptr, nullptr, nullptr);
        SysFreeString(doc);
        info->ReleaseFuncDesc(desc);
      }
      info->ReleaseTypeAttr(attr);
    }
    info->Release();
  }

  // --- Values -------------------------------------------------------------------

  // A string for a parameter: file names stay in the temporary directory,
  // key objects get no more than kKeyStringLimit code units.
  BSTR MakeString(std::u16string text, const Hint& hint) {
    if (hint.key_object && text.size() > kKeyStringLimit) text.resize(kKeyStringLimit);
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }

  BSTR ReadString(uint8_t kind, const Hint& hint) {
    if (hint.file_name && kind != kBstrNull) return MakeString(FileNameAt(in_.U8()), hint);
    switch (kind) {
      case kBstrNull:
        return nullptr;
      case kBstrWide:
        return MakeString(WideFromBytes(in_.Chunk()), hint);
      case kBstrHuge: {
        const size_t length = size_t{1} << (10 + in_.U8() % 11);
        std::u16string piece = WideFromNarrow(in_.Chunk());
        if (piece.empty()) piece = u"A";
        std::u16string text;
        text.reserve(length);
        while (text.size() < length) text.append(piece, 0, length - text.size());
        return MakeString(std::move(text), hint);
      }
      case kBstrName:
        return MakeString(FileNameAt(in_.U8()), hint);
      default:
        return MakeString(WideFromNarrow(in_.Chunk()), hint);
    }
  }

  IDispatch* SlotObject(uint8_t slot) {
    IDispatch* d = slots_[slot % kSlots].dispatch;
    if (d) d->AddRef();
    return d;
  }

  // Fills v (initialised, empty) with a value of scalar type vt from the input.
  void ReadScalar(VARTYPE vt, VARIANT* v) {
    v->vt = vt;
    switch (vt) {
      case VT_I1:
      case VT_UI1:
        v->bVal = in_.U8();
        break;
      case VT_I2:
      case VT_UI2:
        v->uiVal = in_.U16();
        break;
      case VT_BOOL:
        v->boolVal = (in_.U8() & 1) ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_ERROR:
        v->ulVal = in_.U32();
        break;
      case VT_R4: {
        const uint32_t bits = in_.U32();
        std::memcpy(&v->fltVal, &bits, sizeof bits);
        break;
      }
      case VT_R8:
      case VT_DATE: {
        const uint64_t bits = in_.U64();
        std::memcpy(&v->dblVal, &bits, sizeof bits);
        break;
      }
      case VT_I8:
      case VT_UI8:
      case VT_CY:
        v->ullVal = in_.U64();
        break;
      case VT_DECIMAL: {
        DECIMAL d{};
        d.scale = static_cast<BYTE>(in_.U8() % 32);  // beyond 28 is malformed
        d.sign = (in_.U8() & 1) ? 0x80 : 0;
        d.Hi32 = in_.U32();
        d.Lo64 = in_.U64();
        v->decVal = d;
        v->vt = VT_DECIMAL;
        break;
      }
      default:
        v->vt = VT_EMPTY;
        break;
    }
  }

  static bool IsPrimitive(VARTYPE vt) {
    return vt != VT_BSTR && vt != VT_VARIANT && vt != VT_DISPATCH && vt != VT_UNKNOWN;
  }

  // An array value; see ArrayShape.
  void ReadArray(VARIANT* v, const Hint& hint, int depth, CallStorage* storage) {
    const VARTYPE element = kArrayElementTypes[in_.Pick(kArrayElementTypeCount)];
    const uint8_t shape = in_.U8();
    const bool primitive = IsPrimitive(element);
    SAFEARRAYBOUND bounds[2] = {};
    UINT dims = 1;
    if (shape & kShapeTwoDims) {
      dims = 2;
      bounds[0].cElements = in_.U8() % (primitive ? 64 : 8);
      bounds[1].cElements = in_.U8() % (primitive ? 64 : 8);
    } else if (!(shape & kShapeEmpty)) {
      bounds[0].cElements = in_.U16() % (primitive ? 4097 : 33);
    }
    if (shape & kShapeOddBound)
      for (UINT d = 0; d < dims; ++d) bounds[d].lLbound = static_cast<LONG>(in_.U32());
    VARTYPE tag = element;
    if ((shape & kShapeMislabel) && primitive) {
      const VARTYPE other = kArrayElementTypes[in_.Pick(kPrimitiveElementTypeCount)];
      tag = other;
    }
    size_t huge_copies = 1;
    if ((shape & kShapeHuge) && element == VT_UI1 && dims == 1 && bounds[0].cElements > 0) {
      const size_t target = size_t{1} << (16 + in_.U8() % 5);
      huge_copies = (target + bounds[0].cElements - 1) / bounds[0].cElements;
    }
    const ULONG piece = bounds[0].cElements;
    if (huge_copies > 1) bounds[0].cElements = static_cast<ULONG>(piece * huge_copies);
    SAFEARRAY* psa = SafeArrayCreate(element, dims, bounds);
    if (psa == nullptr) {
      v->vt = VT_ARRAY | tag;
      v->parray = nullptr;
      return;
    }
    const size_t cells = dims == 1 ? bounds[0].cElements : size_t{bounds[0].cElements} * bounds[1].cElements;
    void* data = nullptr;
    SafeArrayAccessData(psa, &data);
    if (primitive) {
      const size_t size = SafeArrayGetElemsize(psa);
      const size_t first = (huge_copies > 1 ? piece : cells) * size;
      std::span<const uint8_t> bytes = in_.Bytes(first);
      std::memcpy(data, bytes.data(), bytes.size());
      for (size_t k = 1; k < huge_copies; ++k) std::memcpy(static_cast<uint8_t*>(data) + k * first, data, first);
    } else {
      for (size_t i = 0; i < cells; ++i) {
        switch (element) {
          case VT_BSTR:
            static_cast<BSTR*>(data)[i] = ReadString(kBstrAscii, hint);
            break;
          case VT_VARIANT:
            ReadValue(&static_cast<VARIANT*>(data)[i], Hint{nullptr, hint.file_name, hint.key_object, hint.cap},
                      depth + 1, storage);
            break;
          default:
            static_cast<IDispatch**>(data)[i] = SlotObject(in_.U8());
            break;
        }
      }
    }
    SafeArrayUnaccessData(psa);
    if (shape & kShapeLocked) {
      SafeArrayLock(psa);
      storage->locked.push_back(psa);
    }
    // Arrays are released by their own features, whatever the tag says.
    if (shape & kShapeByRef) {
      VARIANT* referent = storage->NewReferent();
      referent->vt = VT_ARRAY | element;
      referent->parray = psa;
      v->vt = VT_BYREF | VT_ARRAY | tag;
      v->pparray = &referent->parray;
    } else {
      v->vt = VT_ARRAY | tag;
      v->parray = psa;
    }
  }

  // A numeric argument under a limit, in one of the forms a client may use.
  void ReadCapped(VARIANT* v, const Hint& hint, CallStorage* storage) {
    const uint8_t form = in_.U8();
    int32_t value = static_cast<int32_t>(in_.U32());
    if (value > hint.cap) value = static_cast<int32_t>(static_cast<uint32_t>(value) % (hint.cap + 1u));
    switch (form % 5) {
      case 0:
        v->vt = VT_I4;
        v->lVal = value;
        break;
      case 1: {
        v->vt = VT_BSTR;
        const std::string text = std::to_string(value);
        v->bstrVal = SysAllocStringLen(WideFromNarrow(text).data(), static_cast<UINT>(text.size()));
        break;
      }
      case 2:
        v->vt = VT_R8;
        v->dblVal = value;
        break;
      case 3: {
        VARIANT* referent = storage->NewReferent();
        referent->vt = VT_I4;
        referent->lVal = value;
        v->vt = VT_BYREF | VT_VARIANT;
        v->pvarVal = referent;
        break;
      }
      default:
        v->vt = VT_EMPTY;
        break;
    }
  }

  // A value of the parameter's declared type.
  void ReadDeclared(VARIANT* v, const Hint& hint, int depth, CallStorage* storage) {
    if (hint.param == nullptr) {
      v->vt = VT_I4;
      v->lVal = static_cast<int32_t>(in_.U32());
      return;
    }
    const ovrt::DispParamInfo& p = *hint.param;
    if (p.flags & ovrt::DISP_PARAM_OUT) {
      // Storage the call writes to.
      VARIANT* referent = storage->NewReferent();
      if (p.vt == VT_VARIANT || (in_.U8() & 1)) {
        v->vt = VT_BYREF | VT_VARIANT;
        v->pvarVal = referent;
      } else {
        referent->vt = p.vt;
        v->vt = VT_BYREF | p.vt;
        v->byref = &referent->llVal;
      }
      return;
    }
    switch (p.vt) {
      case VT_BSTR:
        v->vt = VT_BSTR;
        v->bstrVal = ReadString((in_.U8() & 1) ? kBstrWide : kBstrAscii, hint);
        return;
      case VT_I4:
        v->vt = VT_I4;
        v->lVal = static_cast<int32_t>(in_.U32());
        return;
      case VT_I2:
        v->vt = VT_I2;
        v->iVal = static_cast<int16_t>(in_.U16());
        return;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        v->vt = p.vt;
        v->pdispVal = SlotObject(in_.U8());
        return;
      case VT_ARRAY | VT_UI1:
      case VT_VARIANT:
        ReadArray(v, hint, depth, storage);
        return;
      default:
        ReadScalar(p.vt, v);
        return;
    }
  }

  // Fills v (initialised, empty) with the next value of the input.
  void ReadValue(VARIANT* v, const Hint& hint, int depth, CallStorage* storage) {
    if (hint.cap != 0) {
      ReadCapped(v, hint, storage);
      return;
    }
    uint8_t kind = static_cast<uint8_t>(in_.Pick(kKindCount));
    if (hint.file_name && BecomesText(kind)) kind = kBstrName;
    if (depth >= kMaxDepth && (kind == kArray || kind == kRefVariant || kind == kByRef)) kind = kEmpty;
    if (kind >= kI1 && kind <= kDecimal) {
      // In the order of the kinds.
      static const VARTYPE kScalars[] = {VT_I1,  VT_UI1, VT_I2, VT_UI2, VT_I4,   VT_UI4,  VT_INT,   VT_UINT,   VT_I8,
                                         VT_UI8, VT_R4,  VT_R8, VT_CY,  VT_DATE, VT_BOOL, VT_ERROR, VT_DECIMAL};
      static_assert(sizeof kScalars / sizeof kScalars[0] == kDecimal - kI1 + 1);
      ReadScalar(kScalars[kind - kI1], v);
      return;
    }
    switch (kind) {
      case kDeclared:
        ReadDeclared(v, hint, depth, storage);
        return;
      case kEmpty:
        v->vt = VT_EMPTY;
        return;
      case kNull:
        v->vt = VT_NULL;
        return;
      case kBstrNull:
      case kBstrWide:
      case kBstrAscii:
      case kBstrHuge:
      case kBstrName:
        v->vt = VT_BSTR;
        v->bstrVal = ReadString(kind, hint);
        return;
      case kDispatchSlot:
        v->vt = VT_DISPATCH;
        v->pdispVal = SlotObject(in_.U8());
        return;
      case kUnknownSlot:
        v->vt = VT_UNKNOWN;
        v->punkVal = SlotObject(in_.U8());
        return;
      case kDispatchFake:
        v->vt = VT_DISPATCH;
        v->pdispVal = new FakeDispatch(in_.U8());
        return;
      case kArray:
        ReadArray(v, hint, depth, storage);
        return;
      case kByRef: {
        VARIANT* referent = storage->NewReferent();
        ReadValue(referent, hint, depth + 1, storage);
        const VARTYPE vt = referent->vt;
        if (vt & VT_BYREF) {
          *v = *referent;  // already a reference, which owns nothing
        } else if (vt == VT_EMPTY || vt == VT_NULL) {
          v->vt = vt;
        } else {
          v->vt = static_cast<VARTYPE>(VT_BYREF | vt);
          v->byref = vt == VT_DECIMAL ? static_cast<void*>(&referent->decVal) : static_cast<void*>(&referent->llVal);
        }
        return;
      }
      case kRefVariant: {
        VARIANT* referent = storage->NewReferent();
        ReadValue(referent, hint, depth + 1, storage);
        v->vt = VT_BYREF | VT_VARIANT;
        v->pvarVal = referent;
        return;
      }
      case kRefNull: {
        static const VARTYPE kTypes[] = {VT_VARIANT,  VT_BSTR,    VT_I4,      VT_ARRAY | VT_UI1,
                                         VT_DISPATCH, VT_UNKNOWN, VT_DECIMAL, VT_R8};
        v->vt = static_cast<VARTYPE>(VT_BYREF | kTypes[in_.Pick(sizeof kTypes / sizeof kTypes[0])]);
        v->byref = nullptr;
        return;
      }
      case kOddType: {
        static const VARTYPE kTypes[] = {VT_VOID,
                                         VT_HRESULT,
                                         VT_PTR,
                                         VT_SAFEARRAY,
                                         VT_USERDEFINED,
                                         VT_RECORD,
                                         VT_VECTOR | VT_UI1,
                                         VT_ARRAY | VT_EMPTY,
                                         VT_BYREF | VT_EMPTY,
                                         0x7F,
                                         VT_ILLEGAL,
                                         VT_ARRAY | VT_BYREF | VT_VARIANT};
        v->vt = kTypes[in_.Pick(sizeof kTypes / sizeof kTypes[0])];
        v->llVal = 0;
        return;
      }
      case kResult:
        ReadResult(v, hint);
        return;
      default:  // kSmallI4
        v->vt = VT_I4;
        v->lVal = in_.U8();
        return;
    }
  }

  // --- Calls --------------------------------------------------------------------

  void Invoke() {
    const size_t slot = in_.Pick(kSlots);
    const uint8_t member_index = in_.U8();
    const uint8_t flags_mode = in_.U8();
    const uint8_t dispid_mode = in_.U8();
    const uint8_t argc_mode = in_.U8();
    const uint8_t named_mode = in_.U8();
    const uint8_t options = in_.U8();
    Slot& s = Object(slot);
    if (s.info->cMembers == 0) return;
    const ovrt::DispMemberInfo& m = s.info->members[member_index % s.info->cMembers];
    if (Skipped(s.info, m)) return;

    std::vector<const ovrt::DispParamInfo*> in_params;
    for (UINT i = 0; i < m.cParams; ++i)
      if (!(m.params[i].flags & ovrt::DISP_PARAM_RETVAL)) in_params.push_back(&m.params[i]);
    const bool put = m.invkind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);

    WORD flags = m.invkind;
    if (flags_mode >= kDefaultBelow) {
      static const WORD kFlags[] = {0,
                                    DISPATCH_METHOD,
                                    DISPATCH_PROPERTYGET,
                                    DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                    DISPATCH_PROPERTYPUT,
                                    DISPATCH_PROPERTYPUTREF,
                                    DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF,
                                    0xFFFF};
      flags = kFlags[flags_mode % 8];
    } else if ((flags_mode & 1) && m.invkind == DISPATCH_METHOD) {
      flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;  // how script hosts call methods
    }
    DISPID dispid = m.dispid;
    if (dispid_mode >= kDefaultBelow) {
      static const DISPID kIds[] = {DISPID_UNKNOWN, DISPID_VALUE, DISPID_PROPERTYPUT, 0x7FFFFFFF};
      dispid = kIds[dispid_mode % 4];
    }
    size_t argc = in_params.size();
    if (argc_mode >= kDefaultBelow) argc = argc_mode == 0xFF ? 12 : (argc + 8 - argc_mode % 5 + 2) % 8;
    // Beyond the declared count the call fails before any argument is
    // looked at; at most two extra values are read so inputs stay short.
    const size_t to_read = argc <= in_params.size() ? argc : in_params.size() + 2;

    CallStorage storage;
    std::vector<VARIANT> args(argc);
    for (VARIANT& a : args) VariantInit(&a);
    for (size_t i = 0; i < to_read && i < argc; ++i) {
      Hint hint;
      if (i < in_params.size()) {
        hint.param = in_params[i];
        hint.file_name = in_params[i]->vt == VT_BSTR && NamesAFile(in_params[i]->name);
        hint.cap = NumericCap(s.info, *in_params[i]);
      }
      hint.key_object = IsKeyInterface(s.info);
      // Extra arguments still keep names in the temporary directory.
      if (i >= in_params.size()) hint.file_name = true;
      ReadValue(&args[i], hint, 0, &storage);
    }
    // The platform's order: last argument first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());

    DISPID named_ids[4] = {DISPID_PROPERTYPUT, DISPID_PROPERTYPUT, DISPID_PROPERTYPUT, DISPID_PROPERTYPUT};
    DISPPARAMS params{};
    params.cArgs = static_cast<UINT>(argc);
    params.rgvarg = argc ? reversed.data() : nullptr;
    params.cNamedArgs = put && argc > 0 ? 1 : 0;
    params.rgdispidNamedArgs = named_ids;
    if (named_mode >= kDefaultBelow) {
      switch (named_mode % 5) {
        case 0:
          params.cNamedArgs = 0;
          break;
        case 1:
          params.cNamedArgs = argc > 0 ? 1 : 0;
          named_ids[0] = static_cast<DISPID>(named_mode);
          break;
        case 2:
          params.cNamedArgs = argc >= 2 ? 2 : static_cast<UINT>(argc);
          break;
        case 3:
          params.cNamedArgs = static_cast<UINT>(argc + 1 < 4 ? argc + 1 : 4);  // more names than arguments
          break;
        default:
          params.rgdispidNamedArgs = nullptr;
          params.cNamedArgs = argc > 0 ? 1 : 0;
          if (argc > 0 && (named_mode & 8)) params.rgvarg = nullptr;
          break;
      }
    }

    if (Tracing()) Trace(slot, s, m, flags, args);
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    UINT arg_err = 0xFFFFFFFF;
    const HRESULT hr = s.dispatch->Invoke(dispid, IID_NULL, 0, flags, &params, (options & 1) ? nullptr : &result,
                                          (options & 2) ? nullptr : &excep, (options & 4) ? nullptr : &arg_err);
    if (Tracing()) {
      std::fprintf(stderr, "  -> 0x%08X %s\n", static_cast<unsigned>(hr == DISP_E_EXCEPTION ? excep.scode : hr),
                   excep.bstrDescription ? ov::WideToAnsi(ov::WideView(excep.bstrDescription)).c_str() : "");
    }
    if (hr == DISP_E_EXCEPTION) {
      OVFUZZ_CHECK(!(options & 2));
      OVFUZZ_CHECK(FAILED(excep.scode));
    }
    if (SUCCEEDED(hr) && !(options & 1)) {
      // The runtime picks the member by dispatch id and call kind, which
      // the program may have set apart from m's own (a get on a put).
      bool fits = ResultFits(m, result);
      for (UINT k = 0; k < s.info->cMembers && !fits; ++k) {
        const ovrt::DispMemberInfo& c = s.info->members[k];
        if (c.dispid == dispid && (c.invkind & flags)) fits = ResultFits(c, result);
      }
      OVFUZZ_CHECK(fits);
      if (result.vt != VT_EMPTY) KeepResult(&result);
    }
    if (FAILED(hr) && !(options & 1)) OVFUZZ_CHECK(result.vt == VT_EMPTY);
    if (!(options & 4) && arg_err != 0xFFFFFFFF) OVFUZZ_CHECK(arg_err < argc);
    VariantClear(&result);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    storage.Unlock();
    for (VARIANT& a : reversed) VariantClear(&a);
  }

  static std::string Describe(const VARIANT& a) {
    char tag[64];
    std::snprintf(tag, sizeof tag, " %04X", a.vt);
    std::string shown = tag;
    if (a.vt == VT_BSTR && a.bstrVal != nullptr)
      shown += ":\"" + ov::WideToAnsi(ov::WideView(a.bstrVal)).substr(0, 24) + "\"";
    SAFEARRAY* psa = nullptr;
    if ((a.vt & VT_ARRAY) && !(a.vt & VT_BYREF)) psa = a.parray;
    if ((a.vt & VT_ARRAY) && (a.vt & VT_BYREF) && a.pparray != nullptr) psa = *a.pparray;
    if (psa != nullptr) {
      shown += "[";
      for (UINT d = 1; d <= SafeArrayGetDim(psa); ++d) {
        LONG lower = 0, upper = 0;
        SafeArrayGetLBound(psa, d, &lower);
        SafeArrayGetUBound(psa, d, &upper);
        std::snprintf(tag, sizeof tag, "%s%d..%d", d > 1 ? "," : "", lower, upper);
        shown += tag;
      }
      std::snprintf(tag, sizeof tag, " x%u]", SafeArrayGetElemsize(psa));
      shown += tag;
    }
    if (a.vt == (VT_BYREF | VT_VARIANT) && a.pvarVal != nullptr) shown += " ->" + Describe(*a.pvarVal);
    return shown;
  }

  static void Trace(size_t slot, const Slot& s, const ovrt::DispMemberInfo& m, WORD flags,
                    const std::vector<VARIANT>& args) {
    std::string shown;
    for (const VARIANT& a : args) shown += Describe(a);
    std::fprintf(stderr, "slot %zu %s.%s(%s) flags %u argc %zu\n", slot, ov::WideToAnsi(s.info->name).c_str(),
                 ov::WideToAnsi(m.name).c_str(), shown.c_str(), flags, args.size());
  }

  // Whether result has the type member m declares for its result (nothing,
  // for a member without one). A result of the right type whose content is
  // unreadable fails the run.
  static bool ResultFits(const ovrt::DispMemberInfo& m, const VARIANT& result) {
    for (UINT i = 0; i < m.cParams; ++i) {
      const ovrt::DispParamInfo& p = m.params[i];
      if (!(p.flags & ovrt::DISP_PARAM_RETVAL)) continue;
      if (p.vt == VT_VARIANT) return true;
      if (result.vt != p.vt) return false;
      if (p.vt == VT_BSTR && result.bstrVal != nullptr) {
        const UINT n = SysStringLen(result.bstrVal);
        OVFUZZ_CHECK(result.bstrVal[n] == 0);
      }
      if (p.vt == (VT_ARRAY | VT_UI1) && result.parray != nullptr) {
        OVFUZZ_CHECK(SafeArrayGetDim(result.parray) == 1);
        OVFUZZ_CHECK(SafeArrayGetElemsize(result.parray) == 1);
        LONG lower = 0, upper = 0;
        OVFUZZ_CHECK(SUCCEEDED(SafeArrayGetLBound(result.parray, 1, &lower)));
        OVFUZZ_CHECK(SUCCEEDED(SafeArrayGetUBound(result.parray, 1, &upper)));
        void* data = nullptr;
        OVFUZZ_CHECK(SUCCEEDED(SafeArrayAccessData(result.parray, &data)));
        // Every byte readable (the upper bound of an empty array at the
        // lowest index wraps: see ov::ElementCount).
        const uint32_t count = ov::ElementCount(lower, upper);
        volatile uint8_t sink = 0;
        for (uint32_t k = 0; k < count; ++k) sink = sink ^ static_cast<uint8_t*>(data)[k];
        SafeArrayUnaccessData(result.parray);
      }
      return true;
    }
    return result.vt == VT_EMPTY;
  }

  // Keeps a call's result for later arguments (kResult).
  void KeepResult(VARIANT* result) {
    VariantClear(&results_[next_result_]);
    results_[next_result_] = *result;
    VariantInit(result);
    next_result_ = (next_result_ + 1) % kResults;
  }

  void ReadResult(VARIANT* v, const Hint& hint) {
    const uint8_t back = in_.U8();
    const VARIANT& kept = results_[(next_result_ + kResults - 1 - back % kResults) % kResults];
    if (FAILED(VariantCopy(v, &kept))) VariantInit(v);
    if (hint.key_object && v->vt == VT_BSTR && SysStringLen(v->bstrVal) > kKeyStringLimit) {
      BSTR cut = SysAllocStringLen(v->bstrVal, kKeyStringLimit);
      VariantClear(v);
      v->vt = VT_BSTR;
      v->bstrVal = cut;
    }
  }

  Reader in_;
  Slot slots_[kSlots];
  VARIANT results_[kResults] = {};
  size_t next_result_ = 0;
};

// Files the programs find in place: a small plain file and a subdirectory.
void PrepareFiles() {
  ClearTempDir();
  static const uint8_t kPlain[] = "a small plain file for the dispatch fuzzer\n";
  WriteWholeFile(TempDir() + "/f0", kPlain);
  std::string sub = TempDir() + "/sub";
  std::filesystem::create_directory(sub);
}

}  // namespace
}  // namespace ovfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ovfuzz::InitLibrary(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovfuzz::PrepareFiles();
  {
    ovfuzz::Program program(data, size);
    program.Run();
  }
  // Process-wide settings a program may have changed.
  ov::SetArrayStartIndex(0);
  ov::SetSeedUpdateFrequency(ov::kDefaultSeedUpdateFrequency);
  SetErrorInfo(0, nullptr);
  return 0;
}
