// Type libraries: loading from the .tlb file and from the module, ITypeLib's
// answers, bad files, and the registration entries.
#include "ovrt/typelib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "OrvaneLib.h"
#include "registry_test_util.h"

namespace {

using ovtest::GuidText;
using ovtest::KeyExists;
using ovtest::ReadValue;
using ovtest::ScopedStore;
using ovtest::SubkeyNames;
using ovtest::Utf16;
using ovtest::Utf8;
using ovtest::WriteValue;

// A file that cannot be opened gives an empty string, so callers that search the text assert that
// they found something.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = ovtest::TempDir() + "/" + name;
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its path is handed out.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The lines of the file whose first word is `kind`, found without the
// runtime's parser.
std::vector<std::string> Records(const std::string& text, const std::string& kind) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kind + " ", 0) == 0) lines.push_back(line);
  return lines;
}

// The n-th blank-separated field of a record line.
std::string Field(const std::string& line, size_t n) {
  // n counts from 0, so field 0 is the record's kind. Quoted text is split at its blanks as well.
  // Past the end of the line the last field read is returned, so callers must ask for one that
  // exists.
  std::istringstream in(line);
  std::string field;
  for (size_t i = 0; i <= n; ++i) in >> field;
  return field;
}

size_t CountTypes(const std::string& text) {
  return Records(text, "enum").size() + Records(text, "interface").size() + Records(text, "coclass").size();
}

// Owns the reference LoadTypeLib hands out. After a failed load the pointer stays null, so hr()
// has to be checked before -> or IndexOf is used.
class Lib {
 public:
  explicit Lib(const std::string& path) { hr_ = LoadTypeLib(Utf16(path).c_str(), &lib_); }
  ~Lib() {
    if (lib_) lib_->Release();
  }
  HRESULT hr() const { return hr_; }
  ITypeLib* operator->() const { return lib_; }
  ITypeLib* get() const { return lib_; }

  // The index of the type called name, or -1.
  int IndexOf(const std::string& name) const {
    for (UINT i = 0; i < lib_->GetTypeInfoCount(); ++i) {
      BSTR n = nullptr;
      lib_->GetDocumentation(static_cast<INT>(i), &n, nullptr, nullptr, nullptr);
      // The match is exact, including case. The string belongs to the caller and is freed before
      // either way out of the loop.
      const bool same = n && Utf8(n) == name;
      SysFreeString(n);
      if (same) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  ITypeLib* lib_ = nullptr;
  HRESULT hr_;
};

// A failed ASSERT leaves only this function, so the caller still goes on to check its next
// library.
void ExpectDescribesOrvaneLib(const Lib& lib) {
  ASSERT_EQ(lib.hr(), S_OK) << OvRegLastErrorText();
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_OrvaneLib));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  EXPECT_EQ(attr->lcid, 0u);
  // The attributes are the library's memory and must go back through it rather than be freed here.
  lib->ReleaseTLibAttr(attr);

  // The expected number always comes from the .tlb file, so a library loaded from the module must
  // hold as many types as that file.
  EXPECT_EQ(lib->GetTypeInfoCount(), CountTypes(FileText(OV_TLB_PATH)));
  struct {
    const char* name;
    TYPEKIND kind;
  } kinds[] = {{"Iov_c_Hash", TKIND_INTERFACE},
               {"_Iov_c_RSAKeyEvents", TKIND_DISPATCH},
               {"ov_c_Certificate", TKIND_COCLASS},
               {"ORVANE_HASH_ALGORITHM", TKIND_ENUM}};
  for (const auto& k : kinds) {
    const int index = lib.IndexOf(k.name);
    ASSERT_GE(index, 0) << k.name;
    // Starts at a value no type has, so an answer that was never written shows.
    TYPEKIND kind = TKIND_MAX;
    EXPECT_EQ(lib->GetTypeInfoType(static_cast<UINT>(index), &kind), S_OK);
    EXPECT_EQ(kind, k.kind) << k.name;
  }
  TYPEKIND kind;
  // Valid indices run from 0 to the count less one, so the count itself is the first one out of
  // range.
  EXPECT_EQ(lib->GetTypeInfoType(lib->GetTypeInfoCount(), &kind), TYPE_E_ELEMENTNOTFOUND);

  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks about the library itself instead of one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Utf8(name), "OrvaneLib");
  const auto library = Records(FileText(OV_TLB_PATH), "library");
  ASSERT_EQ(library.size(), 1u);
  const size_t quote = library[0].find('"');
  ASSERT_NE(quote, std::string::npos);
  // The runtime returns the description without its quotes. Everything from the first quote to the
  // end of the line is compared, so the description must be the record's last field.
  EXPECT_EQ("\"" + Utf8(doc) + "\"", library[0].substr(quote));
  SysFreeString(name);
  SysFreeString(doc);
}

TEST(TypeLib, LoadsFromTheFileAndFromTheModule) {
  ExpectDescribesOrvaneLib(Lib(OV_TLB_PATH));
  ExpectDescribesOrvaneLib(Lib(OV_MODULE_PATH));
}

TEST(TypeLib, AnswersNamesButHasNoTypeDescriptions) {
  Lib lib(OV_TLB_PATH);
  ASSERT_EQ(lib.hr(), S_OK);
  struct {
    const char16_t* asked;
    bool known;
    const char16_t* spelled;
  } cases[] = {{u"iov_c_hash", true, u"Iov_c_Hash"},
               {u"HASHSTRING", true, u"HashString"},
               {u"ORVANE_HASH_ALGORITHM_sha1", true, u"ORVANE_HASH_ALGORITHM_SHA1"},
               {u"NoSuchName", false, u"NoSuchName"}};
  for (const auto& c : cases) {
    // IsName ignores case and writes the library's own spelling over the caller's buffer, so each
    // name needs a writable copy. An unknown name must come back unchanged.
    std::u16string buffer = c.asked;
    // Starts as the wrong answer, so a call that does not set it fails the check.
    BOOL known = !c.known;
    EXPECT_EQ(lib->IsName(buffer.data(), 0, &known), S_OK);
    EXPECT_EQ(known != FALSE, c.known) << Utf8(c.asked);
    EXPECT_EQ(buffer, c.spelled);
  }
  // A non-null start shows that the failing call clears the pointer.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(lib->GetTypeInfo(0, &info), E_NOTIMPL);
  EXPECT_EQ(info, nullptr);
  // An interface the library does contain gives E_NOTIMPL, while one it lacks is reported as not
  // found.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_Iov_c_Hash, &info), E_NOTIMPL);
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, &info), TYPE_E_ELEMENTNOTFOUND);
  MEMBERID id = 0;
  // Goes in as the room for matches and comes back as their number; finding nothing is still S_OK.
  USHORT found = 1;
  std::u16string unknown = u"NoSuchName";
  EXPECT_EQ(lib->FindName(unknown.data(), 0, &info, &id, &found), S_OK);
  EXPECT_EQ(found, 0);
  ITypeLib* again = nullptr;
  EXPECT_EQ(lib->QueryInterface(IID_ITypeLib, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, lib.get());
  // QueryInterface added a reference of its own; the one held by lib is released separately.
  again->Release();
}

TEST(TypeLib, BadFilesGiveLoaderErrors) {
  const std::string good = FileText(OV_TLB_PATH);
  // The last "end" closes the file, so cutting the text there leaves complete records without
  // their terminator.
  const size_t end = good.rfind("end");
  ASSERT_NE(end, std::string::npos);
  std::string wrong_count = good;
  const size_t at = wrong_count.find("ORVANE_HASH_ALGORITHM {");
  ASSERT_NE(at, std::string::npos);
  const size_t count_at = wrong_count.find("} ", at) + 1;  // the value count follows the GUID
  // count_at is the blank before the number and count_end the one after it. In "} 12 " they are 3
  // apart, so the number has 3 - 1 = 2 digits.
  const size_t count_end = wrong_count.find(' ', count_at + 1);
  const int count = std::stoi(wrong_count.substr(count_at + 1, count_end - count_at - 1));
  wrong_count.replace(count_at + 1, count_end - count_at - 1, std::to_string(count + 1));  // one value more than listed
  std::string bad_guid = good;
  // Overwrites the brace and the first digit with two characters, so the length stays the same and
  // only the non-hex Z is wrong.
  bad_guid.replace(bad_guid.find("{"), 2, "{Z");

  // Two kinds of failure are told apart. Input that is missing or does not start as this format
  // gives TYPE_E_CANTLOADLIBRARY; a file with the right first line but a faulty body gives
  // TYPE_E_INVDATAREAD.
  struct {
    const char* what;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"missing file", ovtest::TempDir() + "/no-such.tlb", TYPE_E_CANTLOADLIBRARY},
      {"a module without type library", OV_RUNTIME_PATH, TYPE_E_CANTLOADLIBRARY},
      {"not a type library", WriteTemp("plain.txt", "hello\n"), TYPE_E_CANTLOADLIBRARY},
      {"empty file", WriteTemp("empty.tlb", ""), TYPE_E_CANTLOADLIBRARY},
      {"other format version", WriteTemp("v2.tlb", "OVTLB 2\n" + good.substr(good.find('\n') + 1)),
       TYPE_E_CANTLOADLIBRARY},
      {"truncated", WriteTemp("truncated.tlb", good.substr(0, end)), TYPE_E_INVDATAREAD},
      {"wrong count", WriteTemp("count.tlb", wrong_count), TYPE_E_INVDATAREAD},
      {"bad GUID", WriteTemp("guid.tlb", bad_guid), TYPE_E_INVDATAREAD},
      {"text after end", WriteTemp("after.tlb", good + "enum X - 0 \"\"\n"), TYPE_E_INVDATAREAD},
  };
  for (const auto& c : cases) {
    Lib lib(c.path);
    EXPECT_EQ(lib.hr(), c.expected) << c.what << ": " << OvRegLastErrorText();
    // A failed load must hand out no object, not even a partly read one.
    EXPECT_EQ(lib.get(), nullptr) << c.what;
  }
  EXPECT_EQ(LoadTypeLib(nullptr, nullptr), E_INVALIDARG);
}

TEST(TypeLib, RegisterAndUnregisterWriteAndRemoveTheEntries) {
  // The count of Interface subkeys further down relies on this store starting out empty.
  ScopedStore store("typelib");
  Lib lib(OV_TLB_PATH);
  ASSERT_EQ(lib.hr(), S_OK);
  const std::string libid = GuidText(LIBID_OrvaneLib);
  // Someone else's interface, which unregistering must not touch.
  const std::string foreign = "Interface\\{12345678-1234-1234-1234-123456789ABC}";
  ASSERT_EQ(WriteValue(foreign + "\\TypeLib", "", "{87654321-4321-4321-4321-CBA987654321}"), ERROR_SUCCESS);

  // The apostrophe has to reach the stored values unchanged. The paths are only recorded, and are
  // made up.
  ASSERT_EQ(RegisterTypeLib(lib.get(), u"/opt/o'lib/libOrvaneLib.so", u"/opt/o'lib/"), S_OK) << OvRegLastErrorText();
  const std::string base = "TypeLib\\" + libid + "\\1.0";
  EXPECT_EQ(ReadValue(base), "OrvaneLib 1.0 Type Library");
  // Below the version come the locale, 0 for neutral, and then the platform.
  EXPECT_EQ(ReadValue(base + "\\0\\win64"), "/opt/o'lib/libOrvaneLib.so");
  EXPECT_EQ(ReadValue(base + "\\FLAGS"), "0");
  EXPECT_EQ(ReadValue(base + "\\HELPDIR"), "/opt/o'lib/");
  // Ordinary interfaces and the event dispinterface are registered with different proxy classes,
  // so both sorts are sampled.
  struct {
    const IID* iid;
    const char* name;
    const char* proxy;
  } interfaces[] = {
      {&IID_Iov_c_Hash, "Iov_c_Hash", "{00020424-0000-0000-C000-000000000046}"},
      {&IID_Iov_c_RSAKey, "Iov_c_RSAKey", "{00020424-0000-0000-C000-000000000046}"},
      {&DIID__Iov_c_RSAKeyEvents, "_Iov_c_RSAKeyEvents", "{00020420-0000-0000-C000-000000000046}"},
  };
  for (const auto& i : interfaces) {
    const std::string key = "Interface\\" + GuidText(*i.iid);
    EXPECT_EQ(ReadValue(key), i.name);
    EXPECT_EQ(ReadValue(key + "\\ProxyStubClsid32"), i.proxy);
    EXPECT_EQ(ReadValue(key + "\\ProxyStubClsid"), i.proxy);
    EXPECT_EQ(ReadValue(key + "\\TypeLib"), libid);
    EXPECT_EQ(ReadValue(key + "\\TypeLib", "Version"), "1.0");
  }
  // Every interface of the file, and nothing else, has an entry.
  const auto records = Records(FileText(OV_TLB_PATH), "interface");
  // Field 2 of an interface record is its GUID, braces included, just as the key spells it.
  for (const std::string& record : records) EXPECT_TRUE(KeyExists("Interface\\" + Field(record, 2))) << record;
  // The one extra subkey is the foreign interface written above.
  EXPECT_EQ(SubkeyNames("Interface").size(), records.size() + 1);

  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind), S_OK)
      << OvRegLastErrorText();
  EXPECT_FALSE(KeyExists("TypeLib\\" + libid));
  EXPECT_EQ(SubkeyNames("Interface"), std::vector<std::string>{foreign.substr(strlen("Interface\\"))});
  // The entries are gone by now, so a second attempt is an error rather than a silent success.
  EXPECT_EQ(UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind),
            TYPE_E_REGISTRYACCESS);
  lib->ReleaseTLibAttr(attr);
}

TEST(TypeLib, UnregisteringOneLocaleKeepsTheOthers) {
  ScopedStore store("typelib-locales");
  Lib lib(OV_TLB_PATH);
  ASSERT_EQ(RegisterTypeLib(lib.get(), u"/a/lib.so", nullptr), S_OK);
  const std::string base = "TypeLib\\" + GuidText(LIBID_OrvaneLib) + "\\1.0";
  // The null help directory given above must leave no key at all, rather than an empty value.
  EXPECT_FALSE(KeyExists(base + "\\HELPDIR"));
  // Stands in for a second locale's registration; locale keys are named in hexadecimal, so 409 is
  // LCID 0x409.
  ASSERT_EQ(WriteValue(base + "\\409\\win64", "", "/a/lib-en.so"), ERROR_SUCCESS);
  EXPECT_EQ(UnRegisterTypeLib(LIBID_OrvaneLib, 1, 0, 0, SYS_WIN64), S_OK);
  EXPECT_FALSE(KeyExists(base + "\\0"));
  EXPECT_EQ(ReadValue(base + "\\409\\win64"), "/a/lib-en.so");
  // FLAGS belongs to the version, not to a locale, so it has to stay as long as another locale is
  // registered.
  EXPECT_EQ(ReadValue(base + "\\FLAGS"), "0");
}

}  // namespace
