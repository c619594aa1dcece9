// The library object's conversions, file digests, Unix crypt, wiping and
// start index, late-bound through objects created in this binary, checked
// against Python (binascii, base64, hashlib), crypt(3) and the published
// MD2 vectors.
#include <gtest/gtest.h>

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "error_codes.h"
#include "frame/byte_arrays.h"
#include "frame/module_state.h"
#include "module/module.h"
#include "library/Cov_c_Library.h"
#include "library_test_util.h"
#include "loaded_module.h"
#include "test_support.h"

using library_test::NewLibrary;
using library_test::Python;
using library_test::ReadFile;
using library_test::TempPath;
using library_test::WriteFile;
using ovtest::CallResult;
using ovtest::Hex;
using ovtest::Object;
using ovtest::Var;

namespace {

using namespace ovtest::codes;

// Drives the library object by method name and compares what comes back with values worked out
// elsewhere: Python's modules, the system's crypt, or fixed vectors. A test usually creates its
// own object, makes a call, and reads the code, source and value from the one result. The array
// start index and the wipe observer live outside any single object, so the tests that change them
// set them back to 0 and null. Tests expecting a lower bound of 0 depend on that.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ovtest::LoadedModule);

// Holds a start index for a scope. The destructor sets 0 instead of the earlier value, so an inner
// scope would also end the effect of an outer one.
class StartIndex {
 public:
  explicit StartIndex(LONG index) { ov::SetArrayStartIndex(index); }
  ~StartIndex() { ov::SetArrayStartIndex(0); }
};

// --- Hexadecimal --------------------------------------------------------------------

// The decoders' digit rule, written out: digits give their value, anything
// else its C-locale upper case minus 55, low four bits.
uint8_t Nibble(char16_t c) {
  if (c >= u'0' && c <= u'9') return static_cast<uint8_t>(c - u'0');
  // Only a to z are folded; other characters keep their code. 'z' is 0x7A, folds to 0x5A (90), and
  // 90 - 55 = 35 = 0x23, which leaves 3.
  const uint32_t upper = (c >= u'a' && c <= u'z') ? c - 0x20u : c;
  // The subtraction is unsigned, so a code below 55 wraps, but the low four bits stay right.
  // U+0661 gives 0x661 - 55 = 0x62A, hence A, and 'G' gives 71 - 55 = 16, hence 0.
  return static_cast<uint8_t>((upper - 55u) & 0xFu);
}

TEST(LibraryHexToBLOB, DecodesPairsOfCodeUnitsAndRefusesEmptyAndOddText) {
  Object library = NewLibrary();
  // None of these four characters is a hexadecimal digit, yet the call must succeed: the result is
  // 0x33 for "zz" and 0xA0 for the other two.
  const std::u16string lenient = u"zz\u0661G";
  const std::vector<uint8_t> lenient_bytes = {static_cast<uint8_t>(Nibble(u'z') << 4 | Nibble(u'z')),
                                              static_cast<uint8_t>(Nibble(u'\u0661') << 4 | Nibble(u'G'))};
  struct Case {
    Var text;
    HRESULT code;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {Var::Str(u"00aBFf"), S_OK, {0x00, 0xAB, 0xFF}},
      {Var::Str(lenient), S_OK, lenient_bytes},
      {Var::Str(u""), kEmptyInput, {}},
      {Var::NullStr(), kEmptyInput, {}},
      {Var::Str(u"abc"), kOddInput, {}},
  };
  for (Case& c : cases) {
    CallResult r = library.Call("HexToBLOB", {c.text});
    // status() carries the method's own code. The hr of a late-bound call that the method refused
    // is just DISP_E_EXCEPTION, so comparing hr would not tell empty from odd input.
    ASSERT_EQ(r.status(), c.code) << c.text.str();
    if (c.code == S_OK) {
      EXPECT_EQ(r.value.bytes(), c.bytes) << c.text.str();
      EXPECT_EQ(r.value.lower_bound(), 0);
    } else {
      // The source text is compared exactly, including the spelling "HextToBLOB", which differs
      // from the method's name.
      EXPECT_EQ(r.source, "Cov_c_Library::HextToBLOB()");
      EXPECT_EQ(r.value.vt(), VT_EMPTY);
    }
  }
  // Pins one value as a literal, since the other expectations for this text come from Nibble and
  // would follow a mistake made there.
  EXPECT_EQ(lenient_bytes[0], 0x33);  // as the published edge case has it
}

TEST(LibraryHexConversions, MatchBinasciiBothWays) {
  Object library = NewLibrary();
  const std::vector<uint8_t> bytes = library_test::Pattern(300, 1);
  std::string mixed = Hex(bytes);
  // A step of three over two-digit pairs lowers the high digit of byte 0, the low digit of byte 1,
  // the high digit of byte 3 and so on, so both positions meet both cases.
  for (size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<char>(std::tolower(mixed[i]));
  const std::string decoded = Python("import binascii,sys;print(binascii.unhexlify(sys.argv[1]).hex())", {mixed});
  CallResult r = library.Call("HexToBLOB", {Var::Str8(mixed)});
  ASSERT_EQ(r.hr, S_OK);
  // Python's answer goes through Unhex and Hex again, so the letter case of its output does not
  // matter.
  EXPECT_EQ(ovtest::Hex(r.value.bytes()), ovtest::Hex(ovtest::Unhex(decoded)));

  const std::string expected =
      Python("import binascii,sys;print(binascii.hexlify(bytes.fromhex(sys.argv[1])).decode().upper())", {Hex(bytes)});
  // The array starts at index 7: the text must depend on the elements alone and not on the lower
  // bound.
  CallResult back = library.Call("BLOBToHex", {Var::Bytes(bytes, 7)});
  ASSERT_EQ(back.hr, S_OK);
  EXPECT_EQ(back.value.str(), expected);
}

// A byte array of two dimensions with count1 x count2 elements, filled
// with 0x5A; an empty dimension gives an array without cells.
Var TwoDimensionalBytes(ULONG count1, ULONG count2) {
  SAFEARRAYBOUND bounds[2] = {{count1, 0}, {count2, 0}};
  SAFEARRAY* array = SafeArrayCreate(VT_UI1, 2, bounds);
  // An EXPECT lets the function go on after a failure, so the next steps test the pointer again
  // before using it.
  EXPECT_NE(array, nullptr);
  void* data = nullptr;
  if (array != nullptr && SafeArrayAccessData(array, &data) == S_OK) {
    // The product is taken in size_t so that it is not cut to 32 bits. With an empty dimension it
    // is 0 and nothing is written.
    std::memset(data, 0x5A, size_t{count1} * count2);
    SafeArrayUnaccessData(array);
  }
  Var v;
  // The array is not destroyed here; it leaves with the returned variant, whose type must match
  // the element type given to SafeArrayCreate.
  v.get()->vt = VT_ARRAY | VT_UI1;
  v.get()->parray = array;
  return v;
}

TEST(LibraryBLOBToHex, TakesElementBytesOfPrimitiveArraysOnly) {
  Object library = NewLibrary();
  // The array case reads this integer's bytes in memory order, lowest first on a little-endian
  // machine, hence "01000000".
  const int32_t one = 1;
  // Must outlive the table, because the "by reference" case points at this variant. The direct
  // call at the end uses it as well.
  Var bytes = Var::Bytes({0x00, 0xAB, 0xFF});
  struct Case {
    const char* what;
    Var value;
    HRESULT code;
    std::string hex;
  } cases[] = {
      {"bytes", Var::Bytes({0x00, 0xAB, 0xFF}), S_OK, "00ABFF"},
      {"I4 array", Var::Array(VT_I4, &one, 1), S_OK, "01000000"},
      {"by reference", Var::RefTo(bytes.get()), S_OK, "00ABFF"},
      {"empty array", Var::Bytes({}), S_OK, ""},
      // Dimension 1 counts four, but with the other empty there is no cell.
      {"two dimensions, one empty", TwoDimensionalBytes(4, 0), S_OK, ""},
      // Its upper bound wraps to the highest index; it holds no byte.
      {"empty array at the lowest index", Var::Bytes({}, std::numeric_limits<LONG>::min()), S_OK, ""},
      {"scalar", Var::I4(5), E_INVALIDARG, ""},
      {"string array", Var::StrArray({u"ab"}), E_INVALIDARG, ""},
      {"nothing", Var::Empty(), E_INVALIDARG, ""},
  };
  for (Case& c : cases) {
    CallResult r = library.Call("BLOBToHex", {c.value});
    ASSERT_EQ(r.status(), c.code) << c.what;
    if (c.code == S_OK) {
      ASSERT_EQ(r.value.vt(), VT_BSTR) << c.what;
      // An empty result has to be a real string of length 0, not a null one; comparing the text
      // alone might not show the difference.
      EXPECT_FALSE(r.value.is_null_bstr()) << c.what;
      EXPECT_EQ(r.value.str(), c.hex) << c.what;
    } else {
      EXPECT_EQ(r.source, "Cov_c_Library::BLOBToHex()") << c.what;
    }
  }
  // The null output pointer is passed through the interface method itself, because a late-bound
  // call offers no way to hand one over.
  ov::Cov_c_Library* direct = nullptr;
  ASSERT_EQ(ov::Cov_c_Library::CreateInstance(nullptr, IID_Iov_c_Library, reinterpret_cast<void**>(&direct)), S_OK);
  EXPECT_EQ(direct->BLOBToHex(*bytes.get(), nullptr), kNoOutput);
  direct->Release();
  // Clears the thread's error object, so nothing the direct call may have left there can show up
  // in a later test.
  SetErrorInfo(0, nullptr);
}

// --- Base64 ----------------------------------------------------------------------------

TEST(LibraryBase64, MatchesPythonInSixtyFourCharacterLines) {
  Object library = NewLibrary();
  // 48 bytes encode to exactly 64 characters, one full line. 47 also gives 64 but with padding,
  // and 49 gives 68, so a second line of four. 1, 2 and 3 cover the three padding cases.
  const size_t lengths[] = {1, 2, 3, 47, 48, 49, 100, 1000};
  std::vector<std::string> args;
  for (size_t n : lengths) args.push_back(Hex(library_test::Pattern(n, static_cast<uint32_t>(n))));
  // Python prints each expected text as hexadecimal, because the text contains line breaks itself
  // and the output is split at line breaks.
  const std::string out = Python(
      "import base64,sys\n"
      "for h in sys.argv[1:]:\n"
      "  s=base64.b64encode(bytes.fromhex(h)).decode()\n"
      "  print(''.join(s[i:i+64]+'\\n' for i in range(0,len(s),64)).encode().hex())",
      args);
  std::vector<std::string> expected;
  // Python() strips the final line break, so the last piece ends at the end of the string. Start
  // then becomes size + 1, which ends the loop.
  for (size_t start = 0; start <= out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    expected.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(expected.size(), std::size(lengths));
  for (size_t i = 0; i < std::size(lengths); ++i) {
    // Pattern gets the same length and seed as when the arguments were built, so these are the
    // bytes Python encoded.
    const std::vector<uint8_t> bytes = library_test::Pattern(lengths[i], static_cast<uint32_t>(lengths[i]));
    const std::vector<uint8_t> text_bytes = ovtest::Unhex(expected[i]);
    const std::string text(text_bytes.begin(), text_bytes.end());
    CallResult encoded = library.Call("BLOBToBase64", {Var::Bytes(bytes)});
    ASSERT_EQ(encoded.hr, S_OK) << lengths[i];
    EXPECT_EQ(encoded.value.str(), text) << lengths[i];
    // Lives for one round of the loop, so the encoding call above runs with the index at 0 and
    // only the decoding sees -2.
    StartIndex index(-2);
    CallResult decoded = library.Call("Base64ToBLOB", {Var::Str8(text)});
    ASSERT_EQ(decoded.hr, S_OK) << lengths[i];
    EXPECT_EQ(decoded.value.bytes(), bytes) << lengths[i];
    EXPECT_EQ(decoded.value.lower_bound(), -2);
    // The upper bound is start + count - 1, here -2 + n - 1 = n - 3; for 100 bytes it is 97.
    EXPECT_EQ(decoded.value.upper_bound(), static_cast<LONG>(lengths[i]) - 3);
  }
  CallResult three = library.Call("BLOBToBase64", {Var::Bytes({1, 2, 3})});
  // Even a line of four characters ends with a line break.
  EXPECT_EQ(three.value.str(), "AQID\n");
}

TEST(LibraryBase64, RefusesEmptyInputAndTextWithoutData) {
  Object library = NewLibrary();
  CallResult empty_array = library.Call("BLOBToBase64", {Var::Bytes({})});
  EXPECT_EQ(empty_array.status(), kEmptyArray);
  EXPECT_EQ(empty_array.source, "Cov_c_Library::BLOBToBase64()");
  // The first dimension alone counts four, so a check of that dimension only would take this array
  // for one with data.
  EXPECT_EQ(library.Call("BLOBToBase64", {TwoDimensionalBytes(4, 0)}).status(), kEmptyArray);
  EXPECT_EQ(library.Call("BLOBToBase64", {Var::Bytes({}, std::numeric_limits<LONG>::min())}).status(), kEmptyArray);
  EXPECT_EQ(library.Call("BLOBToBase64", {Var::Str(u"AQID")}).status(), E_INVALIDARG);
  struct Case {
    Var text;
    HRESULT code;
  } cases[] = {
      {Var::Str(u"!!!!\n"), kBufferReadFailed},
      {Var::Str(u""), E_INVALIDARG},
      {Var::NullStr(), E_INVALIDARG},
  };
  // The first text is not empty but holds no Base64 character, so it gets a different code from
  // the empty and null strings, which are refused as arguments.
  for (Case& c : cases) {
    CallResult r = library.Call("Base64ToBLOB", {c.text});
    EXPECT_EQ(r.status(), c.code) << c.text.str();
    EXPECT_EQ(r.source, "Cov_c_Library::Base64ToBLOB()");
    EXPECT_EQ(r.value.vt(), VT_EMPTY);
  }
}

// --- Start index and random bytes --------------------------------------------------------

TEST(LibraryArrayStartIndex, SetsTheLowerBoundOfNewArrays) {
  Object library = NewLibrary();
  // One positive and one negative index. Two decoded bytes at -5 must span -5 to -4, so the upper
  // bound is always index + 1.
  for (LONG index : {1, -5}) {
    ASSERT_EQ(library.Put("ArrayStartIndex", Var::I4(index)).hr, S_OK);
    EXPECT_EQ(library.Get("ArrayStartIndex").value.get()->lVal, index);
    CallResult r = library.Call("HexToBLOB", {Var::Str(u"0102")});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.value.lower_bound(), index);
    EXPECT_EQ(r.value.upper_bound(), index + 1);
    CallResult random = library.Call("GetRandomBytes", {Var::I4(16)});
    ASSERT_EQ(random.hr, S_OK);
    EXPECT_EQ(random.value.lower_bound(), index);
    EXPECT_EQ(random.value.bytes().size(), 16u);
  }
  // The property outlasts this object, so it goes back to 0 for the tests that expect arrays to
  // start there.
  ASSERT_EQ(library.Put("ArrayStartIndex", Var::I4(0)).hr, S_OK);
  CallResult negative = library.Call("GetRandomBytes", {Var::I4(-1)});
  EXPECT_EQ(negative.status(), kNoArray);
  // The source names the generator class, not the library object the call was made on.
  EXPECT_EQ(negative.source, "Cov_c_PRNGenerator::sGetRandomBytes()");
}

// --- File digests ----------------------------------------------------------------------------

std::string HashlibOfFile(const std::string& name, const std::string& path) {
  return Python("import hashlib,sys;print(hashlib.new(sys.argv[1], open(sys.argv[2],'rb').read()).hexdigest().upper())",
                {name, path});
}

TEST(LibraryGetFileHash, MatchesHashlibForEveryAlgorithmOnBinaryFiles) {
  Object library = NewLibrary();
  const std::string small = TempPath("crlf.bin");
  // Carriage return, line feed and 0x1A are bytes that a text-mode read may translate or take for
  // the end of the file; the digest must cover them unchanged.
  WriteFile(small, {0x0D, 0x0A, 0x1A, 0x41});
  const std::string large = TempPath("large.bin");
  WriteFile(large, library_test::Pattern(10000, 3));
  // Number 4 is left out because it is MD2, which is checked on its own below.
  const std::pair<int, const char*> algorithms[] = {{1, "sha1"},   {2, "ripemd160"}, {3, "md5"},
                                                    {5, "sha224"}, {6, "sha256"},    {7, "sha384"},
                                                    {8, "sha512"}};
  for (const std::string& path : {small, large}) {
    for (const auto& [number, name] : algorithms) {
      CallResult r = library.Call("GetFileHash", {Var::I4(number), Var::Str8(path)});
      ASSERT_EQ(r.hr, S_OK) << name;
      EXPECT_EQ(r.value.str(), HashlibOfFile(name, path)) << name << " " << path;
    }
  }
  // hashlib has no MD2 here: RFC 1319's vector.
  const std::string abc = TempPath("abc.txt");
  WriteFile(abc, {'a', 'b', 'c'});
  CallResult md2 = library.Call("GetFileHash", {Var::I4(4), Var::Str8(abc)});
  ASSERT_EQ(md2.hr, S_OK);
  EXPECT_EQ(md2.value.str(), "DA853B0D3F88D99B30283A69E6DED6BB");
}

TEST(LibraryGetFileHash, RefusesBadAlgorithmsAndReportsUnreadableFilesWithoutDescription) {
  Object library = NewLibrary();
  const std::string file = TempPath("hash-me.bin");
  WriteFile(file, {1, 2, 3});
  CallResult none = library.Call("GetFileHash", {Var::I4(0), Var::Str8(file)});
  EXPECT_EQ(none.status(), E_INVALIDARG);
  EXPECT_EQ(none.source, "Cov_c_Library::hashFile()");
  // 0 and 9 are both refused, but with different codes: 0 as an invalid argument, 9 as an unknown
  // algorithm.
  CallResult unknown = library.Call("GetFileHash", {Var::I4(9), Var::Str8(file)});
  EXPECT_EQ(unknown.status(), kUnknownAlgorithm);
  EXPECT_EQ(unknown.source, "Cov_c_Library::hashFile()");
  // rfind with position 0 can only match at the start, so this asks whether the description begins
  // with the text and leaves open what follows.
  EXPECT_EQ(unknown.description.rfind("Unknown algorithm was specified.\r\n", 0), 0u);
  // The failure just reported stays on the thread; it must not be taken
  // for the next one, which has no description.
  for (Var name : {Var::Str8(TempPath("missing.bin")), Var::Str8(ovtest::TempDir()), Var::NullStr(), Var::Str(u"")}) {
    // A missing file, a directory, a null name and an empty name must all end in the same code.
    CallResult r = library.Call("GetFileHash", {Var::I4(1), name});
    EXPECT_EQ(r.status(), kCannotOpenInput) << name.str();
    EXPECT_EQ(r.description, "") << name.str();
    EXPECT_EQ(r.source, "") << name.str();
  }
}

TEST(LibrarySignature, IsTheSha1OfTheModuleFileReallyLoaded) {
  Object library = NewLibrary();
  const std::string module = ov::ModulePath();
  ASSERT_FALSE(module.empty());
  // In this binary the library is linked statically: the module is the
  // test program itself.
  EXPECT_TRUE(std::filesystem::equivalent(module, "/proc/self/exe")) << module;
  CallResult first = library.Get("Signature");
  CallResult second = library.Get("Signature");
  ASSERT_EQ(first.hr, S_OK);
  // A SHA-1 digest has 20 bytes, so 40 hexadecimal digits.
  EXPECT_EQ(first.value.str().size(), 40u);
  EXPECT_EQ(first.value.str(), HashlibOfFile("sha1", module));
  EXPECT_EQ(second.value.str(), first.value.str());
}

TEST(LibrarySignature, ThroughTheSharedObjectIsTheSha1OfThatFile) {
  // This object comes from the loaded module and not from the code linked into the test, so the
  // expected digest is that of the file at OV_MODULE_PATH.
  Object library = ovtest::Module::Get().Create(CLSID_ov_c_Library);
  ASSERT_TRUE(library);
  CallResult r = library.Get("Signature");
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.value.str(), HashlibOfFile("sha1", OV_MODULE_PATH));
}

// --- Unix crypt -----------------------------------------------------------------------------

std::string SystemCrypt(const std::string& key, const std::string& salt) {
  // crypt returns a pointer to storage that its next call overwrites; the return below copies the
  // text into a string at once.
  const char* out = crypt(key.c_str(), salt.c_str());
  return out != nullptr ? out : "";
}

TEST(LibraryUnixCryptASCII, MatchesTheSystemsTraditionalCrypt) {
  Object library = NewLibrary();
  struct Case {
    std::u16string text, salt;
    std::string system_salt;
  } cases[] = {
      {u"test", u"ab", "ab"},
      {u"test", u"", "AA"},
      {u"test", u"a", "aA"},
      {u"test", u"xyz123", "xy"},
      {u"password beyond eight", u"./", "./"},
      {u"h\u00e9llo", u"Zz", "Zz"},
      {u"9", u"09", "09"},
  };
  // The table's third column is the salt the system needs for the same result: a missing character
  // is filled with 'A' ("" becomes "AA", "a" becomes "aA") and anything after the second is
  // dropped ("xyz123" becomes "xy").
  for (const Case& c : cases) {
    CallResult r = library.Call("UnixCryptASCII", {Var::Str(c.text), Var::Str(c.salt)});
    ASSERT_EQ(r.hr, S_OK) << ovtest::Utf8(c.text);
    const std::string expected = SystemCrypt(ovtest::Utf8(c.text), c.system_salt);
    // Two salt characters and eleven of hash make 13. A null from crypt arrives here as an empty
    // string and stops the test, so two failures cannot pass as a match.
    ASSERT_EQ(expected.size(), 13u);
    EXPECT_EQ(r.value.str(), expected) << ovtest::Utf8(c.text) << " / " << ovtest::Utf8(c.salt);
  }
  // Only the first eight characters count.
  CallResult eight = library.Call("UnixCryptASCII", {Var::Str(u"password"), Var::Str(u"./")});
  CallResult longer = library.Call("UnixCryptASCII", {Var::Str(u"password beyond eight"), Var::Str(u"./")});
  EXPECT_EQ(eight.value.str(), longer.value.str());
}

// A null salt is refused, although the test above shows that an empty one is accepted and filled
// up.
TEST(LibraryUnixCryptASCII, RefusesMissingArgumentsAndSaltsBeyondSevenBits) {
  Object library = NewLibrary();
  struct Case {
    const char* what;
    Var text, salt;
  } cases[] = {
      {"absent text", Var::NullStr(), Var::Str(u"ab")},
      {"empty text", Var::Str(u""), Var::Str(u"ab")},
      {"absent salt", Var::Str(u"test"), Var::NullStr()},
      {"salt beyond ASCII", Var::Str(u"test"), Var::Str(u"\u00e9x")},
  };
  for (Case& c : cases) {
    CallResult r = library.Call("UnixCryptASCII", {c.text, c.salt});
    EXPECT_EQ(r.status(), E_INVALIDARG) << c.what;
    EXPECT_EQ(r.source, "Cov_c_Library::UnixCryptASCII()") << c.what;
  }
}

// --- WipeFile --------------------------------------------------------------------------------

struct WipeWrite {
  int64_t offset;
  std::vector<uint8_t> data;
};

// Records the writes of one wipe. The observer is a plain function pointer without a context
// argument, so all state is static and only one recorder may exist at a time. The constructor
// resets that state before it installs Observe, and the destructor removes Observe but leaves the
// recorded writes.
struct WipeRecorder {
  static std::mutex lock;
  static std::vector<WipeWrite> writes;
  static std::string path;
  static bool write_through_seen;
  static bool write_through_checked;

  // Finds the descriptor open on the file and reads its flags.
  static bool DescriptorIsWriteThrough() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      // Reading a link may fail, for instance when a descriptor has been closed meanwhile. The
      // error code overload turns that into a skipped entry instead of an exception.
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      if (ec || target.string() != path) continue;
      std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
      std::string key;
      while (info >> key) {
        if (key == "flags:") {
          std::string octal;
          info >> octal;
          // The kernel prints the flags in octal. The whole mask is compared, so O_SYNC, which
          // includes the O_DSYNC bit on Linux, passes too.
          return (std::strtol(octal.c_str(), nullptr, 8) & O_DSYNC) == O_DSYNC;
        }
      }
    }
    return false;
  }
  static void Observe(int64_t offset, const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> hold(lock);
    // The flags are looked up once, at the first write, since walking the descriptor directory for
    // every write would be slow.
    if (!write_through_checked) {
      write_through_checked = true;
      write_through_seen = DescriptorIsWriteThrough();
    }
    // The bytes are copied, because the pointer refers to the caller's buffer, which may hold
    // something else by the next write.
    writes.push_back({offset, std::vector<uint8_t>(data, data + n)});
  }
  explicit WipeRecorder(const std::string& file) {
    std::lock_guard<std::mutex> hold(lock);
    writes.clear();
    // The links under /proc/self/fd show resolved paths, so the name must be canonical to compare
    // equal. canonical throws for a missing file; the file has to exist before the recorder does.
    path = std::filesystem::canonical(file).string();
    write_through_checked = false;
    write_through_seen = false;
    ov::Cov_c_Library::SetWipeWriteObserverForTesting(&Observe);
  }
  ~WipeRecorder() { ov::Cov_c_Library::SetWipeWriteObserverForTesting(nullptr); }
};
std::mutex WipeRecorder::lock;
std::vector<WipeWrite> WipeRecorder::writes;
std::string WipeRecorder::path;
bool WipeRecorder::write_through_seen = false;
bool WipeRecorder::write_through_checked = false;

// The third pattern: the low bytes of rand_r's sequence seeded with the time.
bool IsRandPattern(const std::vector<uint8_t>& bytes, time_t from, time_t to) {
  // The exact second used as seed is unknown, so each one from the first to the last, both
  // included, is tried with a fresh state.
  for (time_t t = from; t <= to; ++t) {
    unsigned state = static_cast<unsigned>(t);
    bool match = true;
    for (size_t i = 0; i < bytes.size() && match; ++i) match = bytes[i] == (rand_r(&state) & 0xFF);
    if (match) return true;
  }
  return false;
}

TEST(LibraryWipeFile, OverwritesEveryByteNineTimesWriteThroughThenDeletes) {
  Object library = NewLibrary();
  // 131074 is 64 x 2048 + 2 and 100000 is 48 x 2048 + 1696, so neither divides evenly into the
  // largest write allowed below. With one byte, the last byte is also the first.
  for (size_t size : {size_t{100000}, size_t{131074}, size_t{1}}) {
    const std::string path = TempPath("wipe.bin");
    WriteFile(path, library_test::Pattern(size, 9));
    std::vector<WipeWrite> writes;
    bool write_through = false;
    // Taken before the call, with its counterpart after it, so that the two enclose the moment at
    // which the seed was read.
    const time_t from = std::time(nullptr);
    {
      WipeRecorder recorder(path);
      ASSERT_EQ(library.Call("WipeFile", {Var::Str8(path)}).hr, S_OK) << size;
      std::lock_guard<std::mutex> hold(WipeRecorder::lock);
      writes = WipeRecorder::writes;
      write_through = WipeRecorder::write_through_seen;
    }
    const time_t to = std::time(nullptr);
    EXPECT_FALSE(std::filesystem::exists(path)) << size;
    EXPECT_TRUE(write_through) << size;
    ASSERT_FALSE(writes.empty());
    // The last byte is wiped first, on its own.
    EXPECT_EQ(writes.front().offset, static_cast<int64_t>(size) - 1);
    EXPECT_EQ(writes.front().data.size(), 1u);
    // Every byte sees, three times over, pattern 1 (0x00), 2 (0xFF) and 3.
    std::vector<std::vector<uint8_t>> seen(size);
    // Replays the writes in order and appends each value to its byte's own history, so the order
    // of the passes can be checked for every byte whatever the sizes of the writes.
    for (const WipeWrite& w : writes) {
      ASSERT_LE(w.data.size(), 2048u);
      ASSERT_LE(w.offset + static_cast<int64_t>(w.data.size()), static_cast<int64_t>(size));
      for (size_t k = 0; k < w.data.size(); ++k) seen[static_cast<size_t>(w.offset) + k].push_back(w.data[k]);
    }
    for (size_t i = 0; i < size; ++i) {
      const std::vector<uint8_t>& v = seen[i];
      ASSERT_EQ(v.size(), 9u) << "byte " << i;
      for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(v[3 * cycle], 0x00) << "byte " << i;
        ASSERT_EQ(v[3 * cycle + 1], 0xFF) << "byte " << i;
        // The third value cannot be known beforehand; it only has to be the same in all three
        // cycles. Index 2 holds the first cycle's value, so v[5] and v[8] are compared with it.
        ASSERT_EQ(v[3 * cycle + 2], v[2]) << "byte " << i;
      }
    }
    // Pattern 3 writes start at the pattern's start.
    for (const WipeWrite& w : writes) {
      // A first byte of 0x00 or 0xFF may belong to the first two patterns, so such writes are
      // passed over, even if they are pattern 3. Short ones are passed over too, since a few bytes
      // could match some seed by chance.
      if (w.data[0] != 0x00 && w.data[0] != 0xFF && w.data.size() > 16) {
        EXPECT_TRUE(IsRandPattern(w.data, from, to)) << "offset " << w.offset;
      }
    }
  }
}

TEST(LibraryWipeFile, DeletesEmptyFilesAndRefusesMissingOnes) {
  Object library = NewLibrary();
  const std::string empty = TempPath("empty-wipe.bin");
  WriteFile(empty, {});
  // An empty file has no last byte to wipe, yet the call must succeed and still delete it.
  EXPECT_EQ(library.Call("WipeFile", {Var::Str8(empty)}).hr, S_OK);
  EXPECT_FALSE(std::filesystem::exists(empty));
  const std::string dir = TempPath("wipe-dir");
  std::filesystem::create_directory(dir);
  for (Var name : {Var::Str8(TempPath("missing-wipe.bin")), Var::Str8(dir), Var::NullStr(), Var::Str(u"")}) {
    CallResult r = library.Call("WipeFile", {name});
    EXPECT_EQ(r.status(), kCannotOpenInput) << name.str();
    EXPECT_EQ(r.source, "Cov_c_Library::WipeFile()");
  }
  // Checked after the loop: the refused call must have left the directory in place.
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  // A device node of its own (the null device's numbers) is neither wiped
  // nor deleted.
  const std::string device = TempPath("wipe-device");
  // Making a device node usually needs privileges. The skip comes last, so the checks above have
  // already run where it is not allowed.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
  CallResult r = library.Call("WipeFile", {Var::Str8(device)});
  EXPECT_EQ(r.status(), static_cast<HRESULT>(0xC2050207));
  EXPECT_TRUE(std::filesystem::is_character_file(device));
  // The refused wipe leaves the node behind, so the test removes it itself.
  std::filesystem::remove(device);
}

// --- Interfaces ----------------------------------------------------------------------------------

TEST(LibraryInterfaces, AnswersDispatchErrorInfoAndAContainerWithoutConnectionPoints) {
  Object library = NewLibrary();
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(library.get()->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Iov_c_Library), S_OK);
  // S_FALSE is the answer for an interface that exists but whose errors this object does not
  // describe.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Iov_c_Hash), S_FALSE);
  support->Release();
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(library.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  // Starts as a non-null dummy that is never dereferenced, so finding null afterwards proves that
  // the failing call cleared the output.
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  container->Release();
}

}  // namespace
