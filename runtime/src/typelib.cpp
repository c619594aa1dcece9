// Type libraries: loading the library's text type library (from a file or
// from a module's OvTypeLibResource), ITypeLib over it, and registration.
#include "ovrt/typelib.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "memory_internal.h"
#include "os.h"
#include "registry_internal.h"

extern "C" {
// RegisterTypeLib writes this CLSID as the proxy/stub class of the TKIND_INTERFACE types it
// registers, and CLSID_PSDispatch as that of the TKIND_DISPATCH types.
const CLSID CLSID_PSOAInterface = {0x00020424, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_PSDispatch = {0x00020420, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace {

using ovrt::Utf16FromUtf8;
using ovrt::Utf8FromUtf16;
using ovrt::reg::SetErrorText;

// Answered only by this file's ITypeLib, so that registration can reach the
// parsed library behind an interface pointer.
const IID IID_IOvTypeLibData = {0x6B0E4C31, 0x2F6A, 0x4B8E, {0x9D, 0x57, 0x1C, 0x3A, 0x60, 0x0F, 0x7E, 0x21}};

// 64 << 20 is 67,108,864 bytes. ReadTypeLibText compares a plain text file's size with this before
// it sizes its buffer from that number.
constexpr size_t kMaxFileSize = 64u << 20;

// What is kept of one enum, interface or coclass record. The parser checks more than it stores:
// enumerator values, parameters and implemented interfaces are validated and then dropped. An enum
// may carry GUID_NULL and has flags 0; a coclass leaves members empty.
struct TlbType {
  TYPEKIND kind;
  std::string name;
  GUID guid;
  WORD flags;
  std::string help;
  std::vector<std::string> members;  // member and enumerator names
};

// The parsed form of a whole library. The position in types is the index that the ITypeLib methods
// take, so the order of the records in the text must be kept.
struct TlbLibrary {
  std::string name;
  TLIBATTR attr;
  std::string help;
  std::vector<TlbType> types;
};

// --- Parsing -------------------------------------------------------------------

class TlbParser {
 public:
  // Only a view of the text is held, so the caller's buffer must outlive the parser. An instance
  // parses once, because pos_ and line_ run forward and are not reset.
  explicit TlbParser(std::string_view text) : text_(text) {}

  // S_OK, TYPE_E_CANTLOADLIBRARY (not a type library of this format) or
  // TYPE_E_INVDATAREAD (damaged); *error tells where.
  HRESULT Parse(TlbLibrary* lib, std::string* error) {
    // The text is a header line "OVTLB 1", one library record, any number of type records and a
    // line "end". *lib is filled as records are read, so after a failure it may hold part of a
    // library and should be discarded, as LoadTypeLib does.
    std::vector<std::string> f;
    if (!Next(&f, error)) return TYPE_E_CANTLOADLIBRARY;
    // A mismatch up to this point means the input is some other format; from the library record
    // on, the same kind of failure counts as damage and gets the other error code.
    if (f.size() != 2 || f[0] != "OVTLB" || f[1] != "1") {
      *error = "not a type library of format OVTLB 1";
      return TYPE_E_CANTLOADLIBRARY;
    }
    if (!Next(&f, error) || !Library(f, lib, error)) return TYPE_E_INVDATAREAD;
    while (true) {
      // Running out of lines here is an error, so a text cut off before its "end" record is
      // refused even when each record in it is complete.
      if (!Next(&f, error)) return TYPE_E_INVDATAREAD;
      // f[0] can be read without a size check, because Next returns true only with at least one
      // field.
      if (f[0] == "end" && f.size() == 1) break;
      TlbType type;
      bool ok;
      if (f[0] == "enum")
        ok = Enum(f, &type, error);
      else if (f[0] == "interface")
        ok = Interface(f, &type, error);
      else if (f[0] == "coclass")
        ok = Coclass(f, &type, error);
      else
        ok = Fail("unknown record '" + f[0] + "'", error);
      // The record methods have already consumed their child lines, so on success the next line
      // read is the following top-level record.
      if (!ok) return TYPE_E_INVDATAREAD;
      lib->types.push_back(std::move(type));
    }
    std::vector<std::string> rest;
    std::string ignored;
    if (Next(&rest, &ignored)) {
      Fail("text after 'end'", error);
      return TYPE_E_INVDATAREAD;
    }
    return S_OK;
  }

 private:
  // Returns false so that callers can write "return Fail(...)". line_ is the line read last, which
  // for a record with children may be a child line and not the record's own.
  bool Fail(const std::string& what, std::string* error) {
    *error = "line " + std::to_string(line_) + ": " + what;
    return false;
  }

  // The fields of the next non-blank line.
  bool Next(std::vector<std::string>* fields, std::string* error) {
    // Cleared here so that callers can reuse one vector for record after record.
    fields->clear();
    while (pos_ < text_.size()) {
      size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = text_.substr(pos_, end - pos_);
      // When the last line has no newline, this leaves pos_ one past the size: for the text "end",
      // find fails, end is 3 and pos_ becomes 4. The loop condition therefore tests with < and not
      // for equality.
      pos_ = end + 1;
      ++line_;
      // Accepts CRLF files: the newline was cut off above, so the carriage return would otherwise
      // end up in the last field.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!Split(line, fields, error)) return false;
      // An empty line, or one of blanks only, yields no fields and is skipped, but it has already
      // been counted in line_, so error messages match what an editor shows.
      if (!fields->empty()) return true;
    }
    *error = "line " + std::to_string(line_) + ": unexpected end of the type library";
    return false;
  }

  // Cuts a line into fields at single blanks. A quoted field keeps its opening quote as a marker
  // and loses the closing one, so the string "a b" becomes the field "a b with one leading quote.
  // Two blanks in a row produce an empty field, which Ident, Text and Number then refuse. On
  // failure, *fields may hold the fields read so far.
  bool Split(std::string_view line, std::vector<std::string>* fields, std::string* error) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;  // indentation
    while (i < line.size()) {
      std::string field;
      if (line[i] == '"') {
        // The marker lets Text, Ident and Number tell a string from a bare word: a quoted 12 is
        // not a number, and a quoted name is not an identifier. It also keeps an empty string
        // distinct from an empty field.
        field.push_back('"');  // marks a string field
        ++i;
        bool closed = false;
        while (i < line.size()) {
          const char c = line[i++];
          if (c == '"') {
            closed = true;
            break;
          }
          if (c != '\\') {
            field.push_back(c);
            continue;
          }
          // A backslash as the last character leaves closed false, so it is reported as a string
          // that is not closed.
          if (i >= line.size()) break;
          const char e = line[i++];
          switch (e) {
            case '\\':
            case '"':
              field.push_back(e);
              break;
            // Line breaks inside a string have to be written as escapes, since Next splits the
            // text at raw newlines before quotes are looked at.
            case 'n':
              field.push_back('\n');
              break;
            case 'r':
              field.push_back('\r');
              break;
            case 't':
              field.push_back('\t');
              break;
            case 'x': {
              // Takes exactly two characters: \x412 is the byte 0x41 followed by an ordinary 2.
              // The bound check comes first because substr would silently return fewer characters
              // at the end of the line.
              if (i + 2 > line.size()) return Fail("bad \\x escape", error);
              const std::string hex(line.substr(i, 2));
              char* stop = nullptr;
              const long v = std::strtol(hex.c_str(), &stop, 16);
              if (*stop) return Fail("bad \\x escape", error);
              field.push_back(static_cast<char>(v));
              i += 2;
              break;
            }
            default:
              return Fail(std::string("unknown escape \\") + e, error);
          }
        }
        if (!closed) return Fail("a string is not closed", error);
        if (i < line.size() && line[i] != ' ') return Fail("a blank must follow a string", error);
      } else {
        while (i < line.size() && line[i] != ' ') field.push_back(line[i++]);
      }
      fields->push_back(std::move(field));
      if (i < line.size()) {
        ++i;  // the single separating blank
        // Without this check a trailing blank would end the loop unnoticed, although a blank
        // promises another field.
        if (i >= line.size()) return Fail("a blank at the end of the line", error);
      }
    }
    return true;
  }

  // n includes the record name in f[0], while the message leaves it out. An enum line cut to four
  // items is reported as having 3 fields, expected 4. Callers run this before they touch f[1] and
  // beyond.
  bool Count(const std::vector<std::string>& f, size_t n, std::string* error) {
    if (f.size() == n) return true;
    return Fail("'" + f[0] + "' has " + std::to_string(f.size() - 1) + " fields, expected " + std::to_string(n - 1),
                error);
  }
  // Strips the marker that Split put in front. The field "" in the text arrives as a lone quote
  // and gives an empty string, which is valid.
  bool Text(const std::string& field, std::string* out, std::string* error) {
    if (field.empty() || field[0] != '"') return Fail("a string expected", error);
    *out = field.substr(1);
    return true;
  }
  bool Number(const std::string& field, long long lo, long long hi, long long* out, std::string* error) {
    if (field.empty() || field[0] == '"') return Fail("a number expected", error);
    char* stop = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    const long long v = std::strtoll(field.c_str(), &stop, 10);
    // *stop rejects trailing characters, as in 12a. Both bounds are inclusive, and callers choose
    // them so that the later casts to WORD, LCID and so on lose nothing.
    if (*stop || errno || v < lo || v > hi) return Fail("bad number '" + field + "'", error);
    *out = v;
    return true;
  }
  // With optional set, a single "-" stands for no GUID and gives GUID_NULL. Without it, "-" goes
  // through the normal conversion like any other field.
  bool Guid(const std::string& field, GUID* out, bool optional, std::string* error) {
    if (optional && field == "-") {
      *out = GUID_NULL;
      return true;
    }
    const std::u16string wide = Utf16FromUtf8(field);
    if (FAILED(CLSIDFromString(wide.c_str(), out))) return Fail("bad GUID '" + field + "'", error);
    return true;
  }
  // Checks only that the field is a non-empty bare word; which characters it contains is not
  // restricted.
  bool Ident(const std::string& field, std::string* error) {
    if (field.empty() || field[0] == '"') return Fail("a name expected", error);
    return true;
  }
  // Reads `count` lines of record `kind` with `fields` fields each.
  bool Children(const char* kind, size_t fields, long long count, std::vector<std::vector<std::string>>* out,
                std::string* error) {
    // Lines are read one by one and not reserved up front, so a large count in a damaged file
    // costs no more memory than the lines that are really there. The field count passed in
    // includes the record name.
    for (long long k = 0; k < count; ++k) {
      std::vector<std::string> f;
      if (!Next(&f, error)) return false;
      if (f[0] != kind) return Fail(std::string("'") + kind + "' expected", error);
      if (!Count(f, fields, error)) return false;
      out->push_back(std::move(f));
    }
    return true;
  }

  bool Library(const std::vector<std::string>& f, TlbLibrary* lib, std::string* error) {
    if (f[0] != "library") return Fail("'library' expected", error);
    long long major, minor, lcid, syskind, flags;
    // The order of this chain matters: Count guarantees that f[1] to f[8] exist before they are
    // read. Numbers go into long long first, because an lcid of up to 0xFFFFFFFF does not fit a
    // 32-bit signed type.
    if (!Count(f, 9, error) || !Ident(f[1], error) || !Guid(f[2], &lib->attr.guid, false, error) ||
        !Number(f[3], 0, 0xFFFF, &major, error) || !Number(f[4], 0, 0xFFFF, &minor, error) ||
        !Number(f[5], 0, 0xFFFFFFFF, &lcid, error) || !Number(f[6], 0, 3, &syskind, error) ||
        !Number(f[7], 0, 0xFFFF, &flags, error) || !Text(f[8], &lib->help, error))
      return false;
    lib->name = f[1];
    lib->attr.lcid = static_cast<LCID>(lcid);
    lib->attr.syskind = static_cast<SYSKIND>(syskind);
    lib->attr.wMajorVerNum = static_cast<WORD>(major);
    lib->attr.wMinorVerNum = static_cast<WORD>(minor);
    lib->attr.wLibFlags = static_cast<WORD>(flags);
    return true;
  }

  bool Enum(const std::vector<std::string>& f, TlbType* type, std::string* error) {
    long long n;
    std::vector<std::vector<std::string>> values;
    // Children comes last because it needs n, which Number has set by then, and because it moves
    // the parser past the following lines. The GUID is optional here, unlike for interfaces and
    // coclasses.
    if (!Count(f, 5, error) || !Ident(f[1], error) || !Guid(f[2], &type->guid, true, error) ||
        !Number(f[3], 0, 1 << 20, &n, error) || !Text(f[4], &type->help, error) ||
        !Children("value", 4, n, &values, error))
      return false;
    type->kind = TKIND_ENUM;
    type->name = f[1];
    type->flags = 0;
    for (auto& v : values) {
      long long value;
      std::string help;
      // The value and help text are parsed only to validate them. Just the name is kept, for
      // IsName.
      if (!Ident(v[1], error) || !Number(v[2], INT32_MIN, INT32_MAX, &value, error) || !Text(v[3], &help, error))
        return false;
      type->members.push_back(v[1]);
    }
    return true;
  }

  bool Interface(const std::vector<std::string>& f, TlbType* type, std::string* error) {
    long long flags, slots, n;
    if (!Count(f, 9, error) || !Ident(f[1], error) || !Guid(f[2], &type->guid, false, error) || !Ident(f[4], error) ||
        !Number(f[5], 0, 0xFFFF, &flags, error) || !Number(f[6], 0, 1 << 16, &slots, error) ||
        !Number(f[7], 0, 1 << 16, &n, error) || !Text(f[8], &type->help, error))
      return false;
    // "dual" and "interface" give the same kind, so the word itself is lost here. RegisterTypeLib
    // tells automation interfaces apart by the flags field, which must carry TYPEFLAG_FDUAL or
    // TYPEFLAG_FOLEAUTOMATION for the interface to be registered.
    if (f[3] == "dual" || f[3] == "interface")
      type->kind = TKIND_INTERFACE;
    else if (f[3] == "dispatch")
      type->kind = TKIND_DISPATCH;
    else
      return Fail("unknown interface kind '" + f[3] + "'", error);
    type->name = f[1];
    type->flags = static_cast<WORD>(flags);
    for (long long k = 0; k < n; ++k) {
      std::vector<std::vector<std::string>> member;
      long long dispid, slot, ret, result, params;
      std::string help;
      // Members are fetched one at a time because each is followed by its own param lines. With n
      // = 2 and one parameter on the first member, the lines run member, param, member; asking for
      // both members at once would fail on the param.
      if (!Children("member", 9, 1, &member, error)) return false;
      const auto& m = member[0];
      if (!Ident(m[1], error) || !Number(m[2], INT32_MIN, INT32_MAX, &dispid, error) ||
          !Number(m[4], -1, 1 << 16, &slot, error) || !Number(m[5], 0, 0xFFFF, &ret, error) ||
          !Number(m[6], 0, 0xFFFF, &result, error) || !Number(m[7], 0, 1 << 10, &params, error) ||
          !Text(m[8], &help, error))
        return false;
      if (m[3] != "method" && m[3] != "propget" && m[3] != "propput" && m[3] != "propputref")
        return Fail("unknown member kind '" + m[3] + "'", error);
      std::vector<std::vector<std::string>> ps;
      if (!Children("param", 7, params, &ps, error)) return false;
      for (const auto& p : ps) {
        long long vt, indirection;
        GUID iid;
        // Parameters are checked for form and then discarded, so a damaged one still fails the
        // load although no method here reports parameters.
        if (!Ident(p[1], error) || !Number(p[2], 0, 0xFFFF, &vt, error) || !Ident(p[3], error) || !Ident(p[4], error) ||
            !Number(p[5], 0, 8, &indirection, error) || !Guid(p[6], &iid, true, error))
          return false;
      }
      type->members.push_back(m[1]);
    }
    return true;
  }

  bool Coclass(const std::vector<std::string>& f, TlbType* type, std::string* error) {
    long long flags, n;
    std::vector<std::vector<std::string>> impls;
    if (!Count(f, 6, error) || !Ident(f[1], error) || !Guid(f[2], &type->guid, false, error) ||
        !Number(f[3], 0, 0xFFFF, &flags, error) || !Number(f[4], 0, 1 << 10, &n, error) ||
        !Text(f[5], &type->help, error) || !Children("impl", 3, n, &impls, error))
      return false;
    // The two names on each impl line are checked but not stored, so IsName cannot find them
    // through the coclass.
    for (const auto& i : impls)
      if (!Ident(i[1], error) || !Ident(i[2], error)) return false;
    type->kind = TKIND_COCLASS;
    type->name = f[1];
    type->flags = static_cast<WORD>(flags);
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 0;
};

// --- ITypeLib --------------------------------------------------------------------

bool SameNoCase(std::u16string_view a, std::string_view b) {
  // The lengths are compared after conversion to UTF-16, since a non-ASCII name has a different
  // number of UTF-8 bytes. Only A to Z are folded; other letters must match exactly.
  const std::u16string wide = Utf16FromUtf8(b);
  if (a.size() != wide.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = wide[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

BSTR NewBstr(const std::string& text) {
  const std::u16string wide = Utf16FromUtf8(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Owns the parsed library and does not change it after construction. The reference count starts at
// 1, and LoadTypeLib hands that first reference to its caller, so it needs no AddRef.
class TypeLib final : public ITypeLib, public ovrt::MemObject {
 public:
  explicit TypeLib(TlbLibrary lib) : lib_(std::move(lib)) {}
  const TlbLibrary& lib() const { return lib_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The private IID returns the same ITypeLib pointer as the public ones. Answering it proves
    // that the object is a TypeLib, which is what makes the static_cast in RegisterTypeLib valid.
    if (riid == IID_IUnknown || riid == IID_ITypeLib || riid == IID_IOvTypeLibData) {
      *ppv = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decremented value is kept in a local because the object, and refs_ with it, is gone
    // after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(lib_.types.size()); }

  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_INVALIDARG;
    *ppTInfo = nullptr;
    // There are no ITypeInfo objects to return, but the two codes still let a caller tell a valid
    // index from one out of range.
    return index < lib_.types.size() ? E_NOTIMPL : TYPE_E_ELEMENTNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_INVALIDARG;
    if (index >= lib_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = lib_.types[index].kind;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
    if (!ppTinfo) return E_INVALIDARG;
    *ppTinfo = nullptr;
    for (const TlbType& type : lib_.types)
      if (type.guid == guid && guid != GUID_NULL) return E_NOTIMPL;
    return TYPE_E_ELEMENTNOTFOUND;
  }

  // Hands out a separate copy that the caller owns and gives back through ReleaseTLibAttr, which
  // frees it with the matching task allocator. The copy stays valid after the library is released.
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_INVALIDARG;
    *ppTLibAttr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    if (!*ppTLibAttr) return E_OUTOFMEMORY;
    **ppTLibAttr = lib_.attr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** ppTComp) override {
    if (!ppTComp) return E_INVALIDARG;
    *ppTComp = nullptr;
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                             BSTR* pBstrHelpFile) override {
    const std::string* name;
    const std::string* help;
    // Index -1 means the library itself; 0 and up select a type. Any other negative number is
    // refused before the cast to size_t could turn it into a huge index.
    if (index == -1) {
      name = &lib_.name;
      help = &lib_.help;
    } else if (index >= 0 && static_cast<size_t>(index) < lib_.types.size()) {
      name = &lib_.types[static_cast<size_t>(index)].name;
      help = &lib_.types[static_cast<size_t>(index)].help;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    // Both strings are built in locals first and stored only when nothing can fail any more, so on
    // an error the caller's pointers are untouched and nothing leaks.
    BSTR n = nullptr, d = nullptr;
    if (pBstrName && !(n = NewBstr(*name))) return E_OUTOFMEMORY;
    // An empty help text is returned as a null BSTR and not as an allocation failure.
    // SysFreeString below accepts null, which n is when no name was asked for.
    if (pBstrDocString && !help->empty() && !(d = NewBstr(*help))) {
      SysFreeString(n);
      return E_OUTOFMEMORY;
    }
    if (pBstrName) *pBstrName = n;
    if (pBstrDocString) *pBstrDocString = d;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }

  // Looks for a type or member name without regard to ASCII case and rewrites the buffer in the
  // library's spelling, so GETCOUNT becomes getCount if that is how it is declared. Within one
  // type its own name wins over its members, and an earlier type wins over a later one. The hash
  // argument is not used.
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
    if (!szNameBuf || !pfName) return E_INVALIDARG;
    *pfName = FALSE;
    const std::u16string_view wanted(szNameBuf);
    const std::string* found = nullptr;
    for (const TlbType& type : lib_.types) {
      if (SameNoCase(wanted, type.name)) found = &type.name;
      for (const std::string& member : type.members)
        if (!found && SameNoCase(wanted, member)) found = &member;
      if (found) break;
    }
    if (!found) return S_OK;
    const std::u16string spelled = Utf16FromUtf8(*found);  // same length: only ASCII case differs
    // copy writes no terminator; the one already in the caller's buffer stays in place because the
    // lengths are equal.
    spelled.copy(szNameBuf, spelled.size());
    *pfName = TRUE;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                     USHORT* pcFound) override {
    if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound) return E_INVALIDARG;
    // IsName corrects the spelling in the buffer it is given, so it works on a copy and the
    // caller's text stays as it was.
    std::u16string copy(szNameBuf);
    BOOL known = FALSE;
    IsName(copy.data(), lHashVal, &known);
    if (known) return E_NOTIMPL;  // found, but there are no type descriptions to hand out
    *pcFound = 0;
    return S_OK;
  }

  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { CoTaskMemFree(pTLibAttr); }

 private:
  TlbLibrary lib_;
  std::atomic<ULONG> refs_{1};
};

// --- Loading ----------------------------------------------------------------------

HRESULT ReadTypeLibText(const std::string& path, std::string* text) {
  ovos::File file = ovos::File::Open(path.c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  if (!file.open()) {
    std::string why;
    ovos::SystemMessage(ovos::LastError(), &why);
    SetErrorText("Cannot open the type library " + path + ": " + why);
    return TYPE_E_CANTLOADLIBRARY;
  }
  char magic[4] = {};
  const int64_t got = file.Read(magic, sizeof magic);
  // The literal is split because a hex escape takes as many hex digits as follow, and the E of ELF
  // would be read as part of it. A file shorter than four bytes is handled as plain text.
  if (got == 4 && std::memcmp(magic,
                              "\x7F"
                              "ELF",
                              4) == 0) {
    // A module carries the text as its exported resource symbol.
    file.Close();
    ovos::Module module;
    if (!module.Load(path.c_str())) {
      SetErrorText("Cannot load " + path + ": " + ovos::Module::LastLoadError());
      return TYPE_E_CANTLOADLIBRARY;
    }
    const char* resource = static_cast<const char*>(module.Symbol("OvTypeLibResource"));
    if (!resource) {
      SetErrorText(path + " has no type library resource");
      return TYPE_E_CANTLOADLIBRARY;
    }
    const UINT* size = static_cast<const UINT*>(module.Symbol("OvTypeLibResourceSize"));
    // Without the size symbol the resource must be zero-terminated. The bytes are copied, so the
    // text does not depend on the module once this function returns.
    text->assign(resource, size ? *size : std::strlen(resource));
    return S_OK;
  }
  const int64_t total = file.Size();
  // Reading the magic has moved the file position, so it goes back to the start; otherwise the
  // text would lack its first four characters.
  if (total < 0 || static_cast<uint64_t>(total) > kMaxFileSize || file.Seek(0, 0) != 0) {
    SetErrorText("Cannot read the type library " + path);
    return TYPE_E_CANTLOADLIBRARY;
  }
  text->resize(static_cast<size_t>(total));
  size_t done = 0;
  // One read may return fewer bytes than asked for, so it repeats until the buffer is full. If the
  // file ends early, the resize below drops the unread tail, which would otherwise reach the
  // parser as zero bytes.
  while (done < text->size()) {
    const int64_t n = file.Read(text->data() + done, text->size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  text->resize(done);
  return S_OK;
}

// --- Registration -------------------------------------------------------------------

std::string GuidText(REFGUID guid) {
  // The braced form is 38 characters plus the terminator, so 40 is enough.
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return Utf8FromUtf16(text);
}

// Lower case, without prefix or leading zeros: locale 0x409 becomes 409, and version 1.10 becomes
// 1.a in VersionText. Registering and unregistering must both use these helpers, or the key paths
// will not match.
std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

std::string VersionText(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

// Returns null for a value outside the enumeration. Callers must check for that before they append
// the result to a path.
const char* SyskindName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16:
      return "win16";
    case SYS_WIN32:
      return "win32";
    case SYS_MAC:
      return "mac";
    case SYS_WIN64:
      return "win64";
  }
  return nullptr;
}

// Creates the key, with any parents it lacks, and writes one string value; an empty name addresses
// the key's default value. The size includes the terminator, as REG_SZ data requires.
bool SetString(const std::string& path, const char* name, const std::string& value) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG err = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
  return err == ERROR_SUCCESS;
}

bool Exists(const std::string& path) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Returns a complete list with the key closed again, so callers can delete subkeys while they walk
// it; deleting during RegEnumKeyExA would shift the indexes. A missing key gives an empty list.
std::vector<std::string> Subkeys(const std::string& path) {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, because the call replaces the buffer size with the length of the name it
    // returned.
    DWORD chars = sizeof name;
    if (RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return names;
}

bool SameTextNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Deletes path when it has no subkeys left.
void DeleteIfEmpty(const std::string& path) {
  // Exists is needed because Subkeys also returns an empty list for a key that is not there.
  if (Exists(path) && Subkeys(path).empty()) RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

}  // namespace

extern "C" {

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!szFile || !pptlib) return E_INVALIDARG;
  *pptlib = nullptr;
  const std::string path = Utf8FromUtf16(szFile);
  std::string text;
  HRESULT hr = ReadTypeLibText(path, &text);
  if (FAILED(hr)) return hr;
  TlbLibrary lib;
  std::string error;
  hr = TlbParser(text).Parse(&lib, &error);
  if (FAILED(hr)) {
    SetErrorText("Type library " + path + ": " + error);
    return hr;
  }
  auto* typelib = new (std::nothrow) TypeLib(std::move(lib));
  if (!typelib) return E_OUTOFMEMORY;
  *pptlib = typelib;
  return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (!ptlib || !szFullPath) return E_INVALIDARG;
  ITypeLib* ours = nullptr;
  // A library implemented elsewhere does not answer this IID, so the cast below is never reached
  // for a foreign object. On success the call adds a reference, which the Release at the end gives
  // back.
  if (FAILED(ptlib->QueryInterface(IID_IOvTypeLibData, reinterpret_cast<void**>(&ours))) || !ours) {
    SetErrorText("RegisterTypeLib: the type library was not loaded by LoadTypeLib");
    return E_INVALIDARG;
  }
  const TlbLibrary& lib = static_cast<TypeLib*>(ours)->lib();
  const char* platform = SyskindName(lib.attr.syskind);
  const std::string libid = GuidText(lib.attr.guid);
  const std::string version = VersionText(lib.attr.wMajorVerNum, lib.attr.wMinorVerNum);
  const std::string base = "TypeLib\\" + libid + "\\" + version;
  // Starting from false when there is no platform name keeps the steps below from running,
  // including the one that appends platform to a path. Each later step is likewise skipped once
  // one has failed.
  bool ok = platform != nullptr;
  {
    ovrt::reg::WriteBatch batch;
    ok = ok && batch.status() == ERROR_SUCCESS;
    ok = ok && SetString(base, "", lib.help.empty() ? lib.name : lib.help);
    ok = ok && SetString(base + "\\FLAGS", "", Hex(lib.attr.wLibFlags));
    // For locale 0 and SYS_WIN64, version 1.0 gets its path under TypeLib\{libid}\1.0\0\win64.
    // Other locales and platforms of the same version sit beside it, which is why
    // UnRegisterTypeLib removes these levels one at a time.
    ok = ok && SetString(base + "\\" + Hex(lib.attr.lcid) + "\\" + platform, "", Utf8FromUtf16(szFullPath));
    if (szHelpDir) ok = ok && SetString(base + "\\HELPDIR", "", Utf8FromUtf16(szHelpDir));
    for (const TlbType& type : lib.types) {
      // Enums, coclasses and plain interfaces without an automation flag get no Interface key.
      const bool automation =
          type.kind == TKIND_DISPATCH ||
          (type.kind == TKIND_INTERFACE && (type.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0);
      if (!ok || !automation) continue;
      const std::string key = "Interface\\" + GuidText(type.guid);
      const std::string proxy = GuidText(type.kind == TKIND_DISPATCH ? CLSID_PSDispatch : CLSID_PSOAInterface);
      ok = SetString(key, "", type.name) && SetString(key + "\\ProxyStubClsid", "", proxy) &&
           SetString(key + "\\ProxyStubClsid32", "", proxy) && SetString(key + "\\TypeLib", "", libid) &&
           SetString(key + "\\TypeLib", "Version", version);
    }
    if (batch.Commit() != ERROR_SUCCESS) ok = false;
  }
  // lib refers into this object, so the reference may be dropped only after the last use of lib.
  ours->Release();
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
  const char* platform = SyskindName(syskind);
  if (!platform) return E_INVALIDARG;
  const std::string libid = GuidText(libID);
  const std::string version = VersionText(wVerMajor, wVerMinor);
  const std::string lib_key = "TypeLib\\" + libid;
  const std::string base = lib_key + "\\" + version;
  const std::string lcid_key = base + "\\" + Hex(lcid);
  ovrt::reg::WriteBatch batch;
  if (batch.status() != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  // Checked before anything is deleted, so asking for a registration that does not exist leaves
  // the keys alone.
  if (!Exists(lcid_key + "\\" + platform)) {
    SetErrorText("UnRegisterTypeLib: " + base + " is not registered for " + platform);
    return TYPE_E_REGISTRYACCESS;
  }
  // The interfaces that name this library and version; found in the
  // registry rather than in the file, which may be gone by now.
  for (const std::string& iid : Subkeys("Interface")) {
    const std::string key = "Interface\\" + iid;
    std::string owner, owner_version;
    if (ovrt::reg::ReadString(HKEY_CLASSES_ROOT, (key + "\\TypeLib").c_str(), nullptr, &owner) == ERROR_SUCCESS &&
        SameTextNoCase(owner, libid) &&
        ovrt::reg::ReadString(HKEY_CLASSES_ROOT, (key + "\\TypeLib").c_str(), "Version", &owner_version) ==
            ERROR_SUCCESS &&
        owner_version == version)
      RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
  }
  bool ok = RegDeleteTreeA(HKEY_CLASSES_ROOT, (lcid_key + "\\" + platform).c_str()) == ERROR_SUCCESS;
  // The locale key stays while another platform is registered under it, and then counts as a
  // remaining locale below, which keeps the whole version.
  DeleteIfEmpty(lcid_key);
  // The version goes when no other locale is registered under it.
  bool other_locale = false;
  for (const std::string& name : Subkeys(base))
    if (!SameTextNoCase(name, "FLAGS") && !SameTextNoCase(name, "HELPDIR")) other_locale = true;
  // ok is tested last so that the delete runs even when an earlier step failed, while that failure
  // is still reported.
  if (!other_locale) ok = RegDeleteTreeA(HKEY_CLASSES_ROOT, base.c_str()) == ERROR_SUCCESS && ok;
  DeleteIfEmpty(lib_key);
  if (batch.Commit() != ERROR_SUCCESS) ok = false;
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

}  // extern "C"
