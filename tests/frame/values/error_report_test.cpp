// Error reporting: the descriptions both reporters leave in the thread's
// error info, the message catalogue and the string table.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "frame/error_report.h"
#include "frame/bstr.h"
#include "frame/text.h"
#include "os/os.h"
#include "ovrt/registry.h"
#include "test_support.h"
#include "test_util.h"

namespace {

using ov_test::Ascii16;

// What the thread's error info holds; taking it clears it.
struct ErrorSnapshot {
  // Stays false when the thread holds no error info, and the other fields then keep their initial
  // values.
  bool present = false;
  std::string description;
  bool has_source = false;
  std::string source;
  GUID guid{};
  // Starts at a value other than 0, so a test that expects 0 shows that GetHelpContext really
  // wrote the field.
  DWORD help_context = 1234;
};

// Reads through the COM getters into Bstr holders and narrows the texts with WideToAnsi. A thread
// with nothing set yields a snapshot with present false, so a test that expects a report should
// check present before the rest.
ErrorSnapshot TakeError() {
  ErrorSnapshot s;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return s;
  s.present = true;
  ov::Bstr text;
  if (SUCCEEDED(info->GetDescription(text.out()))) s.description = ov::WideToAnsi(text.view());
  ov::Bstr source;
  // A null source and an empty one both count as no source, leaving has_source false.
  if (SUCCEEDED(info->GetSource(source.out())) && !ov::IsAbsentOrEmpty(source.get())) {
    s.has_source = true;
    s.source = ov::WideToAnsi(source.view());
  }
  info->GetGUID(&s.guid);
  info->GetHelpContext(&s.help_context);
  // GetErrorInfo hands its reference to the caller, so it is released here, after the last getter.
  info->Release();
  return s;
}

// Starts each test with the thread's error info, OpenSSL queue and last system error cleared.
// ReportCatalogueError turns the last two into extra description lines, so anything left by
// another test would break the exact comparisons.
class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    SetErrorInfo(0, nullptr);
    ERR_clear_error();
    ovos::SetLastError(0);
  }
  void TearDown() override {
    SetErrorInfo(0, nullptr);
    ERR_clear_error();
  }
};

// The expected "System error: " text for errno value e: strerror's text, to
// which the system layer may add the platform's CR LF.
void ExpectSystemLine(const std::string& tail, int e) {
  const std::string text = std::strerror(e);
  // Must stop the helper on a mismatch: the substr below throws when tail is shorter than text,
  // while this one merely cuts the length.
  ASSERT_EQ(tail.substr(0, text.size()), text);
  const std::string rest = tail.substr(text.size());
  EXPECT_TRUE(rest.empty() || rest == "\r\n") << "unexpected ending: " << rest;
}

// The "OpenSSL: " line for an entry raised at file:line with data.
std::string OpenSslLine(unsigned long code, const char* file, int line, const char* data) {
  char error_text[256];
  ERR_error_string_n(code, error_text, sizeof error_text);
  // The thread id is read here, so call this on the thread that makes the report. With empty data
  // the line ends in the colon after the line number.
  return "OpenSSL: " + std::to_string(static_cast<unsigned long>(ovos::CurrentThreadId())) + ":" + error_text + ":" +
         file + ":" + std::to_string(line) + ":" + data;
}

// The three codes cover the three text shapes: one that gets CR LF added, one whose %0 suppresses
// it, and one that takes a number.
const HRESULT kOpenInputFile = ov::CatalogueCode(0xC2050205);      // "Could not open input file."
const HRESULT kOpenCertificateFile = ov::CatalogueCode(0xC2040413);  // ends in %0
const HRESULT kVersion = ov::CatalogueCode(0xC2040400);            // has %1

TEST_F(ReportTest, NonNegativeCodesTouchNothing) {
  ov::ReportCatalogueError(kOpenInputFile, "Cov_c_Earlier::Call()");
  // Raised after the earlier report because a failing report drains the queue; the other way round
  // there would be no entry left to watch.
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  const unsigned long queued = ERR_peek_error();
  // Covers both ends of the non-negative range: 0, 1 and the largest positive HRESULT.
  for (HRESULT code : {S_OK, S_FALSE, static_cast<HRESULT>(0x7FFFFFFF)}) {
    // Set to a non-zero value on each pass, so that either clearing or replacing it shows in the
    // checks that follow.
    ovos::SetLastError(EACCES);
    EXPECT_EQ(ov::ReportCatalogueError(code, "Cov_c_Test::Call()"), code);
    EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(ov::ReportCatalogueError(code, "Cov_c_Test::Call()", 5), code);
    EXPECT_EQ(ovos::LastError(), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(ov::ReportResourceError(GUID_NULL, ov::IDS_HASHBLOB_NO_OUTPUT, code), code);
  }
  EXPECT_EQ(ERR_peek_error(), queued);
  EXPECT_EQ(ERR_peek_last_error(), queued) << "one entry, still queued";
  // The description and source must still be those of the earlier report, which proves that none
  // of the nine calls replaced the error info.
  ErrorSnapshot s = TakeError();
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.description, "Could not open input file.\r\n");
  EXPECT_EQ(s.source, "Cov_c_Earlier::Call()");
}

TEST_F(ReportTest, CatalogueTextSourceAndFields) {
  EXPECT_EQ(ov::ReportCatalogueError(kOpenInputFile, "Cov_c_Library::HashFile()"), kOpenInputFile);
  ErrorSnapshot s = TakeError();
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.description, "Could not open input file.\r\n");
  EXPECT_EQ(s.source, "Cov_c_Library::HashFile()");
  EXPECT_EQ(s.guid, GUID_NULL);
  EXPECT_EQ(s.help_context, 0u);
}

TEST_F(ReportTest, AbsentSourceAndNonAsciiSource) {
  ov::ReportCatalogueError(kOpenInputFile, nullptr);
  ErrorSnapshot s = TakeError();
  ASSERT_TRUE(s.present);
  EXPECT_FALSE(s.has_source);

  // The bytes C3 9C are UTF-8 for U+00DC. The source is read straight from the error info here,
  // because TakeError would narrow it again and hide how it was widened.
  ov::ReportCatalogueError(kOpenInputFile, "Cov_c_\xC3\x9C::M()");
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ov::Bstr source;
  ASSERT_EQ(info->GetSource(source.out()), S_OK);
  EXPECT_EQ(source.view(), u"Cov_c_\u00DC::M()");
  info->Release();
}

TEST_F(ReportTest, LeftOverSystemErrorAddsItsLine) {
  ovos::SetLastError(ENOENT);
  ov::ReportCatalogueError(kOpenInputFile, "Cov_c_Test::Call()");
  ErrorSnapshot s = TakeError();
  // The catalogue text keeps its own CR LF and each added line brings a leading "\n", hence the
  // "\r\n\n" before the system line.
  const std::string head = "Could not open input file.\r\n\nSystem error: ";
  ASSERT_EQ(s.description.substr(0, head.size()), head);
  ExpectSystemLine(s.description.substr(head.size()), ENOENT);
}

TEST_F(ReportTest, PercentZeroTextRunsStraightIntoTheNextLine) {
  ovos::SetLastError(EACCES);
  ov::ReportCatalogueError(kOpenCertificateFile, "Cov_c_Certificate::Load()");
  ErrorSnapshot s = TakeError();
  // The %0 removes the CR LF, so the "\n" that starts the added line is the sole separator.
  const std::string head = "Could not open certificate file.\nSystem error: ";
  ASSERT_EQ(s.description.substr(0, head.size()), head);
  ExpectSystemLine(s.description.substr(head.size()), EACCES);

  // Clears the system error so that the second half sees an OpenSSL line alone.
  ovos::SetLastError(0);
  ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
  // ERR_raise records the line it stands on, so this must stay directly below it; a line inserted
  // between them makes the expected number wrong.
  const int line = __LINE__ - 1;
  ov::ReportCatalogueError(kOpenCertificateFile, "Cov_c_Certificate::Load()");
  s = TakeError();
  EXPECT_EQ(s.description, "Could not open certificate file.\n" +
                               OpenSslLine(ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_LONG), __FILE__, line, ""));
}

TEST_F(ReportTest, OpenSslQueueOldestFirstAndDrained) {
  // ERR_raise_data formats its arguments like printf, so the entry carries "first 1", the data
  // expected at the end of its line.
  ERR_raise_data(ERR_LIB_EVP, EVP_R_BAD_DECRYPT, "first %d", 1);
  const int line1 = __LINE__ - 1;
  ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
  const int line2 = __LINE__ - 1;
  ov::ReportCatalogueError(kOpenInputFile, "Cov_c_Test::Call()");
  // A zero from the peek means that the report consumed both entries and not just the oldest.
  EXPECT_EQ(ERR_peek_error(), 0u);
  ErrorSnapshot s = TakeError();
  EXPECT_EQ(s.description, "Could not open input file.\r\n\n" +
                               OpenSslLine(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT), __FILE__, line1, "first 1") +
                               "\n" + OpenSslLine(ERR_PACK(ERR_LIB_ASN1, 0, ASN1_R_TOO_LONG), __FILE__, line2, ""));
}

TEST_F(ReportTest, SystemLineComesBeforeOpenSslLines) {
  // The OpenSSL error is raised before the system error is set, so the expected order of lines
  // cannot come from the order of events.
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  const int line = __LINE__ - 1;
  ovos::SetLastError(ENOENT);
  ov::ReportCatalogueError(kOpenInputFile, "Cov_c_Test::Call()");
  ErrorSnapshot s = TakeError();
  const std::string openssl = '\n' + OpenSslLine(ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT), __FILE__, line, "");
  // Guards the unsigned subtraction below, which would wrap round if the description were shorter
  // than the expected tail.
  ASSERT_GT(s.description.size(), openssl.size());
  EXPECT_EQ(s.description.substr(s.description.size() - openssl.size()), openssl);
  const std::string head = "Could not open input file.\r\n\nSystem error: ";
  ASSERT_EQ(s.description.substr(0, head.size()), head);
  // Passes just the part between head and the OpenSSL tail, that is, the system text with its
  // optional CR LF.
  ExpectSystemLine(s.description.substr(head.size(), s.description.size() - head.size() - openssl.size()), ENOENT);
}

TEST_F(ReportTest, LongOpenSslDataIsCutPerLineButAllLinesStay) {
  // 2000 characters far exceed the 512-byte line buffer, so each of the 12 lines must be cut.
  const std::string data(2000, 'x');
  for (int i = 0; i < 12; ++i) {
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    ERR_add_error_data(1, data.c_str());
  }
  ov::ReportCatalogueError(kOpenInputFile, "Cov_c_Test::Call()");
  ErrorSnapshot s = TakeError();
  size_t lines = 0, pos = 0;
  while ((pos = s.description.find("\nOpenSSL: ", pos)) != std::string::npos) {
    size_t end = s.description.find('\n', pos + 1);
    // Counts the characters between two line breaks. The catalogue text takes 28 characters, so
    // the first break is at 28 and the next at 540: 540 - 28 - 1 = 511, which is the buffer less
    // its terminator.
    size_t len = (end == std::string::npos ? s.description.size() : end) - pos - 1;
    EXPECT_EQ(len, 511u) << "each line is formatted in 512 bytes";
    ++lines;
    // Steps past the break just found; otherwise find would return the same position for ever.
    ++pos;
  }
  EXPECT_EQ(lines, 12u);
  // The total is 28 + 12 * 512 = 6172 characters, so a limit of 4096 on the whole description
  // would show here.
  EXPECT_GT(s.description.size(), 4096u);
}

TEST_F(ReportTest, StandardCodeUsesTheSystemText) {
  // E_INVALIDARG has no catalogue entry, so its text comes from the system's messages, which bring
  // their own CR LF.
  EXPECT_EQ(ov::ReportCatalogueError(E_INVALIDARG, "Cov_c_Test::Call()"), E_INVALIDARG);
  ErrorSnapshot s = TakeError();
  EXPECT_EQ(s.description, "The parameter is incorrect.\r\n");
  EXPECT_EQ(s.source, "Cov_c_Test::Call()");
}

TEST_F(ReportTest, UnknownCodeHasNoDescriptionText) {
  // The upper half belongs to a catalogue family but no entry has this code. The report still sets
  // error info with the source, and the fallback text gets no CR LF.
  const HRESULT unknown = ov::CatalogueCode(0xC2049999);
  EXPECT_EQ(ov::ReportCatalogueError(unknown, "Cov_c_Test::Call()"), unknown);
  ErrorSnapshot s = TakeError();
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.description, "Could not obtain description");
  EXPECT_EQ(s.source, "Cov_c_Test::Call()");
}

TEST_F(ReportTest, InsertIsDecimal) {
  // The third argument replaces %1. The two calls show that it is written in decimal and with its
  // sign.
  ov::ReportCatalogueError(kVersion, "Cov_c_Certificate::put_version()", 42);
  EXPECT_EQ(TakeError().description, "Could not set sertificate version. Error code 42.\r\n");
  ov::ReportCatalogueError(kVersion, "Cov_c_Certificate::put_version()", -7);
  EXPECT_EQ(TakeError().description, "Could not set sertificate version. Error code -7.\r\n");
}

TEST_F(ReportTest, ErrorInfoIsPerThread) {
  ov::ReportCatalogueError(kOpenInputFile, "Cov_c_Main::Call()");
  std::string other;
  // The second thread reports and takes its own error between the main thread's report and its
  // take. The join makes other safe to read and fixes that order.
  std::thread([&] {
    ov::ReportCatalogueError(kOpenCertificateFile, "Cov_c_Other::Call()");
    other = TakeError().description;
  }).join();
  EXPECT_EQ(other, "Could not open certificate file.");
  EXPECT_EQ(TakeError().description, "Could not open input file.\r\n");
}

// --- The message catalogue ------------------------------------------------------

TEST(MessageCatalogue, HasOneEntryPerCodeInTwoFamilies) {
  auto table = ov::MessageCatalogue();
  // An exact count, to be changed together with the table whenever an entry is added or removed.
  EXPECT_EQ(table.size(), 116u);
  std::set<HRESULT> codes;
  for (const auto& e : table) {
    codes.insert(e.code);
    // The cast to unsigned keeps the sign bit from spreading in the shift: 0xC2040400 gives
    // 0xC204.
    const uint32_t family = static_cast<uint32_t>(e.code) >> 16;
    EXPECT_TRUE(family == 0xC204 || family == 0xC205) << std::hex << e.code;
    EXPECT_LT(e.code, 0) << "every catalogue code is a failure";
  }
  // The set drops duplicates, so equal sizes mean that no code occurs twice.
  EXPECT_EQ(codes.size(), table.size());
}

// Every entry, formatted and reported: CR LF after the text, or nothing
// after a text ending in "%0"; the only insert is in 0xC2040400.
TEST_F(ReportTest, EveryEntryFormatsByTheLineBreakRule) {
  for (const auto& e : ov::MessageCatalogue()) {
    const std::string text = e.text;
    ASSERT_FALSE(text.empty());
    std::string expected;
    const bool ends_in_percent_zero = text.size() >= 2 && text.substr(text.size() - 2) == "%0";
    // A text "abc%0" is expected as "abc", and a plain "abc" as "abc\r\n".
    expected = ends_in_percent_zero ? text.substr(0, text.size() - 2) : text + "\r\n";
    // A %0 is accepted at the very end of a text and nowhere else.
    EXPECT_EQ(expected.find("%0"), std::string::npos) << std::hex << e.code;
    if (e.code != kVersion) {
      EXPECT_EQ(expected.find('%'), std::string::npos) << std::hex << e.code;
    }

    std::string formatted;
    // CatalogueMessage leaves %1 as it stands; the number is put in by ReportCatalogueError, which
    // is checked separately below.
    ASSERT_TRUE(ov::CatalogueMessage(e.code, &formatted));
    EXPECT_EQ(formatted, expected) << std::hex << e.code;

    ov::ReportCatalogueError(e.code, "Cov_c_Test::Call()", 3);
    size_t insert = expected.find("%1");
    // Replaces the two characters of %1 with a single '3', matching the number passed to the
    // report.
    if (insert != std::string::npos) expected.replace(insert, 2, 1, '3');
    EXPECT_EQ(TakeError().description, expected) << std::hex << e.code;
  }
  std::string untouched = "unchanged";
  // Neither a family code without an entry nor a standard code is found, and a failed lookup must
  // leave the output string as it was.
  EXPECT_FALSE(ov::CatalogueMessage(ov::CatalogueCode(0xC2040000), &untouched));
  EXPECT_FALSE(ov::CatalogueMessage(E_INVALIDARG, &untouched));
  EXPECT_EQ(untouched, "unchanged");
}

// A dozen texts as they must read, typos and trailing spaces included.
TEST(MessageCatalogue, SpotChecks) {
  // The texts are compared as CatalogueMessage returns them, so %1 is still in place and those
  // without CR LF are the ones that end in %0.
  const struct {
    uint32_t code;
    const char* formatted;
  } cases[] = {
      {0xC2040001, "Could not allocate array.\r\n"},
      {0xC2040111, "Could not encrypt/decrypt final block. Padding is not correct. Corrupted cipher text.\r\n"},
      {0xC2040400, "Could not set sertificate version. Error code %1.\r\n"},
      {0xC2040401, "Invalid date wass supplied.\r\n"},
      {0xC2040404,
       "Invalid argument type for name parameter. It can only be a variant, containing array of even lenght of "
       "strings of key-value pairs.\r\n"},
      {0xC2040406, "Could not add name component: .\r\n"},
      {0xC2040408, "Coul not import public key."},
      {0xC2040424, "Could not initialise private key."},
      {0xC2050102,
       "Array of unsupported type was supplied as input parameter. Only arrays of primitive type are supported. \r\n"},
      {0xC2050204, "encryption algorythm required.\r\n"},
      {0xC205020D, "Could not decrypt final block. FIle mostlikely corrupted or altered.\r\n"},
      {0xC2050303, "Invalid big number was supplied as one of the nput parameters. \r\n"},
      {0xC2050355, "Private key has not been initialised. \r\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(ov::CatalogueMessage(ov::CatalogueCode(c.code), &text)) << std::hex << c.code;
    EXPECT_EQ(text, c.formatted) << std::hex << c.code;
  }
}

// --- String-table errors ---------------------------------------------------------

// A class id that nothing registers.
constexpr GUID kUnregistered = {0x0B5E7C1A, 0x2D4F, 0x4E6A, {0x9C, 0x11, 0x52, 0x7A, 0x33, 0xE0, 0x6D, 0x81}};

// Checks each text exactly. The ids 10004 and 0 have no string, yet the call still sets error
// info, with "Unknown Error" as its description.
TEST_F(ReportTest, ResourceErrorTexts) {
  const struct {
    UINT id;
    const char* text;
  } cases[] = {
      {10003, "Hash::HashBLOB output parameter is missing. Expected string. "},
      {10006, "Hash::HashString: input parameter is an empty string. "},
      {10007, "Hash::HashString output parameter is missing. Expected string. "},
      {10008, "Hash::HashBLOB: could not access array parameter. "},
      {10009, "Hash::HashBLOB: input parameter is of wrong dimension. Expected a vector of bytes."},
      {10010, "Hash::HashBLOB: could not determine array lower bound. "},
      {10011, "Hash::HashBLOB: could not determine array upper bound. "},
      {10012,
       "Hash::HashBLOB unsupported array type. Only arrays of primitive types are supported (int, byte, float, "
       "etc.)"},
      {10013, "Hash: unsupported algorithm speciifed."},
      {10014, "Hash::HashFinish output parameter is missing. Expected string. "},
      {10004, "Unknown Error"},
      {0, "Unknown Error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::ReportResourceError(kUnregistered, c.id, E_INVALIDARG), E_INVALIDARG);
    ErrorSnapshot s = TakeError();
    ASSERT_TRUE(s.present) << c.id;
    EXPECT_EQ(s.description, c.text) << c.id;
    EXPECT_FALSE(s.has_source) << "no ProgID is registered for the class";
    // The class id serves to find the source; it is not stored as the GUID of the error info.
    EXPECT_EQ(s.guid, GUID_NULL);
    EXPECT_EQ(s.help_context, 0u);
  }
  std::string untouched = "unchanged";
  EXPECT_FALSE(ov::StringTableText(10005, &untouched));
  EXPECT_EQ(untouched, "unchanged");
}

TEST_F(ReportTest, ResourceErrorLeavesOpenSslAndSystemErrorAlone) {
  ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
  const unsigned long queued = ERR_peek_error();
  // ReportCatalogueError would add a line for this error and one for the queued entry. The exact
  // description below shows that ReportResourceError adds neither.
  ovos::SetLastError(ENOENT);
  ov::ReportResourceError(kUnregistered, ov::IDS_HASH_UNSUPPORTED_ALGORITHM, E_INVALIDARG);
  EXPECT_EQ(ERR_peek_error(), queued);
  EXPECT_EQ(TakeError().description, "Hash: unsupported algorithm speciifed.");
}

using ovtest::ScopedRegistryStore;

// The source is the ProgID registered for the class.
TEST_F(ReportTest, ResourceErrorSourceIsTheRegisteredProgId) {
  // Declared before the first registry call so that it is in place for the writes and for the
  // lookup made by the report, until the test ends.
  ScopedRegistryStore store;
  constexpr GUID kRegistered = {0x5C0FFEE1, 0x1234, 0x4ABC, {0x8D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
  // The braced GUID text takes 38 characters and a terminator, so 40 is enough; StringFromGUID2
  // returns 0 when the buffer is too small.
  OLECHAR guid_text[40];
  ASSERT_GT(StringFromGUID2(kRegistered, guid_text, 40), 0);
  const std::string key = "CLSID\\" + ov::WideToAnsi(std::u16string_view(guid_text)) + "\\ProgID";
  HKEY hkey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey, nullptr),
            ERROR_SUCCESS);
  const char prog_id[] = "Orvane.ov_c_Hash.1";
  // The null name selects the key's default value, and sizeof counts the terminating zero that
  // REG_SZ data should include.
  ASSERT_EQ(RegSetValueExA(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(prog_id), sizeof prog_id),
            ERROR_SUCCESS);
  RegCloseKey(hkey);

  EXPECT_EQ(ov::ReportResourceError(kRegistered, ov::IDS_HASHSTRING_EMPTY_INPUT, E_INVALIDARG), E_INVALIDARG);
  ErrorSnapshot s = TakeError();
  EXPECT_EQ(s.source, "Orvane.ov_c_Hash.1");
  EXPECT_EQ(s.description, "Hash::HashString: input parameter is an empty string. ");
  EXPECT_EQ(s.guid, GUID_NULL);
}

}  // namespace
