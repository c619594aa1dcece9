// The input language of fuzz_dispatch: a program of operations on a few
// object slots, each call naming a member of the object's dispatch table
// and carrying its arguments as tagged values. The fuzz target reads it
// (fuzz_dispatch.cpp); the seed generator writes it (make_corpus.cpp) with
// the helpers below, so both agree on every field.
//
//   program  := op*                       (at most kMaxOps are run)
//   op       := U8 code, fields of the code
//   Create   := U8 slot, U8 class         class: index among the creatable classes
//   Invoke   := U8 slot, U8 member, U8 flags, U8 dispid, U8 argc, U8 named, U8 options, value*
//   Release  := U8 slot
//   Names    := U8 slot, U8 count, chunk*
//   Query    := U8 slot, U8 interface
//   Advise   := U8 slot, U8 member        a sink that calls member on the source when an event fires
//   TypeInfo := U8 slot, U8 function, U8 names
//
// A mode byte below kDefaultBelow means "as a well-behaved client would
// call": the member's own kind and dispid, the declared number of
// arguments, the put's named argument; higher values pick the odd cases.
#ifndef OV_FUZZ_DISPATCH_PROGRAM_H
#define OV_FUZZ_DISPATCH_PROGRAM_H

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "module/class_table.h"
#include "support.h"

namespace ovfuzz {

constexpr size_t kSlots = 4;
constexpr size_t kMaxOps = 48;
constexpr uint8_t kDefaultBelow = 0xE0;

enum Op : uint8_t {
  kOpCreate,
  kOpInvoke,
  kOpRelease,
  kOpNames,
  kOpQuery,
  kOpAdvise,
  kOpTypeInfo,
  kOpCount,
};

// Value kinds. kDeclared makes a value of the parameter's declared type;
// the rest make the value they name, whatever the parameter is.
enum Kind : uint8_t {
  kDeclared,
  kEmpty,
  kNull,
  kI1,
  kUI1,
  kI2,
  kUI2,
  kI4,
  kUI4,
  kInt,
  kUInt,
  kI8,
  kUI8,
  kR4,
  kR8,
  kCy,
  kDate,
  kBool,
  kError,
  kDecimal,
  kBstrNull,
  kBstrWide,      // chunk: UTF-16 code units, low byte first
  kBstrAscii,     // chunk: one code unit per byte
  kBstrHuge,      // U8 size exponent, chunk repeated to 1 Ki..1 Mi code units
  kBstrName,      // U8: a file name inside the temporary directory
  kDispatchSlot,  // U8 slot (empty slot: a null pointer)
  kUnknownSlot,   // U8 slot
  kDispatchFake,  // U8 mode: a foreign object whose value property answers
  kArray,         // see ReadArray in fuzz_dispatch.cpp
  kByRef,         // U8 kind of the referent, its value
  kRefVariant,    // VT_BYREF | VT_VARIANT to a nested value
  kRefNull,       // U8 type: VT_BYREF | type with a null pointer
  kOddType,       // U8: a tag the runtime rarely sees, zero payload
  kSmallI4,       // U8 as VT_I4: enumerations, counts, indices
  kResult,        // U8: a copy of one of the last kResults call results
  kKindCount,
};

constexpr size_t kResults = 4;

// Array element types, in the order the array value's type byte picks them.
inline constexpr VARTYPE kArrayElementTypes[] = {
    VT_UI1, VT_I1, VT_UI2,  VT_I2, VT_BOOL,  VT_UI4,     VT_I4,   VT_UINT,    VT_INT,      VT_R4,      VT_UI8,
    VT_I8,  VT_R8, VT_DATE, VT_CY, VT_ERROR, VT_DECIMAL, VT_BSTR, VT_VARIANT, VT_DISPATCH, VT_UNKNOWN,
};
constexpr size_t kArrayElementTypeCount = sizeof kArrayElementTypes / sizeof kArrayElementTypes[0];
// The first ones, up to VT_DECIMAL, have no references in their cells.
constexpr size_t kPrimitiveElementTypeCount = 17;
constexpr uint8_t kStringElementType = 17;
static_assert(kArrayElementTypes[kStringElementType] == VT_BSTR);

// Array shape bits.
enum ArrayShape : uint8_t {
  kShapeTwoDims = 1,    // two dimensions
  kShapeEmpty = 2,      // one dimension with no elements
  kShapeByRef = 4,      // VT_BYREF | VT_ARRAY | type
  kShapeMislabel = 8,   // primitive elements under another primitive tag
  kShapeLocked = 16,    // locked while the call runs
  kShapeHuge = 32,      // byte arrays: the data repeated to 64 Ki..1 Mi
  kShapeOddBound = 64,  // lower bound from the input (else 0)
};

// --- Classes ------------------------------------------------------------------------

// The main interface of each class, by class id.
struct ClassInterface {
  const CLSID* clsid;
  const ovrt::DispInterfaceInfo* info;
};
inline const ClassInterface kClassInterfaces[] = {
    {&CLSID_ov_c_Library, &OvDispInfo_Iov_c_Library},
    {&CLSID_ov_c_Hash, &OvDispInfo_Iov_c_Hash},
    {&CLSID_ov_c_Cipher, &OvDispInfo_Iov_c_Cipher},
    {&CLSID_ov_c_IncrementalCipher, &OvDispInfo_Iov_c_IncrementalCipher},
    {&CLSID_ov_c_IncrementalHash, &OvDispInfo_Iov_c_IncrementalHash},
    {&CLSID_ov_c_PRNGenerator, &OvDispInfo_Iov_c_PRNGenerator},
    {&CLSID_ov_c_DHKey, &OvDispInfo_Iov_c_DHKey},
    {&CLSID_ov_c_Stream, &OvDispInfo_Iov_c_Stream},
    {&CLSID_ov_c_DSAKey, &OvDispInfo_Iov_c_DSAKey},
    {&CLSID_ov_c_RSAKey, &OvDispInfo_Iov_c_RSAKey},
    {&CLSID_ov_c_Certificate, &OvDispInfo_Iov_c_Certificate2},
};

struct Creatable {
  const CLSID* clsid;
  ov::CreateInstanceFn create;
  const ovrt::DispInterfaceInfo* info;
};

// The classes of the class table that have a known main interface, in
// class-table order. A program's class byte indexes this list.
inline const std::vector<Creatable>& CreatableClasses() {
  static const std::vector<Creatable> classes = [] {
    std::vector<Creatable> list;
    for (size_t i = 0; i < ov::ClassTableSize(); ++i) {
      const ov::ClassEntry& entry = ov::ClassTable()[i];
      for (const ClassInterface& c : kClassInterfaces)
        if (IsEqualCLSID(*c.clsid, *entry.clsid)) list.push_back({entry.clsid, entry.create, c.info});
    }
    return list;
  }();
  return classes;
}

// --- Writing programs (seed generator) ----------------------------------------

// The index of clsid among CreatableClasses(); fails when it is not there.
inline uint8_t ClassIndex(const CLSID& clsid) {
  const std::vector<Creatable>& classes = CreatableClasses();
  for (size_t i = 0; i < classes.size(); ++i)
    if (IsEqualCLSID(*classes[i].clsid, clsid)) return static_cast<uint8_t>(i);
  Fail("class not creatable");
}

inline bool SameName(const char16_t* a, std::string_view b) {
  size_t i = 0;
  for (; a[i] != 0 && i < b.size(); ++i)
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  return a[i] == 0 && i == b.size();
}

// The index of the member name (of kind invkind) in its class's table.
inline uint8_t MemberIndex(const CLSID& clsid, std::string_view name, WORD invkind = DISPATCH_METHOD) {
  const ovrt::DispInterfaceInfo* info = CreatableClasses()[ClassIndex(clsid)].info;
  for (UINT i = 0; i < info->cMembers; ++i)
    if (SameName(info->members[i].name, name) && (info->members[i].invkind & invkind)) return static_cast<uint8_t>(i);
  Fail("no such member");
}

class ProgramWriter {
 public:
  ProgramWriter& Create(uint8_t slot, uint8_t class_index) {
    w_.U8(kOpCreate).U8(slot).U8(class_index);
    return *this;
  }
  ProgramWriter& Release(uint8_t slot) {
    w_.U8(kOpRelease).U8(slot);
    return *this;
  }
  // A well-formed call of member (its index in the table); the values
  // follow with the value helpers.
  ProgramWriter& Invoke(uint8_t slot, uint8_t member) {
    w_.U8(kOpInvoke).U8(slot).U8(member).U8(0).U8(0).U8(0).U8(0).U8(0);
    return *this;
  }
  ProgramWriter& Advise(uint8_t slot, uint8_t member) {
    w_.U8(kOpAdvise).U8(slot).U8(member);
    return *this;
  }
  ProgramWriter& TypeInfo(uint8_t slot, uint8_t function) {
    w_.U8(kOpTypeInfo).U8(slot).U8(function).U8(4);
    return *this;
  }

  ProgramWriter& I4(int32_t v) {
    w_.U8(kI4).U32(static_cast<uint32_t>(v));
    return *this;
  }
  ProgramWriter& Date(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    w_.U8(kDate).U64(bits);
    return *this;
  }
  ProgramWriter& Small(uint8_t v) {
    w_.U8(kSmallI4).U8(v);
    return *this;
  }
  ProgramWriter& Ascii(std::string_view text) {
    w_.U8(kBstrAscii).Chunk(text);
    return *this;
  }
  ProgramWriter& Name(uint8_t index) {
    w_.U8(kBstrName).U8(index);
    return *this;
  }
  ProgramWriter& NullString() {
    w_.U8(kBstrNull);
    return *this;
  }
  // A one-dimensional byte array.
  ProgramWriter& ByteArray(std::string_view bytes) {
    w_.U8(kArray).U8(0).U8(0).U16(static_cast<uint16_t>(bytes.size())).Bytes(bytes);
    return *this;
  }
  // A one-dimensional array of strings.
  ProgramWriter& StringArray(const std::vector<std::string>& items) {
    w_.U8(kArray).U8(kStringElementType).U8(0).U16(static_cast<uint16_t>(items.size()));
    for (const std::string& item : items) w_.Chunk(item);
    return *this;
  }
  // Storage for an [out] parameter that is not a variant.
  ProgramWriter& Out() {
    w_.U8(kDeclared).U8(0);
    return *this;
  }
  ProgramWriter& Slot(uint8_t slot) {
    w_.U8(kDispatchSlot).U8(slot);
    return *this;
  }
  ProgramWriter& Result(uint8_t back) {
    w_.U8(kResult).U8(back);
    return *this;
  }
  ProgramWriter& Declared() {
    w_.U8(kDeclared);
    return *this;
  }
  Writer& raw() { return w_; }

  const std::vector<uint8_t>& bytes() const { return w_.bytes(); }

 private:
  Writer w_;
};

}  // namespace ovfuzz

#endif  // OV_FUZZ_DISPATCH_PROGRAM_H
