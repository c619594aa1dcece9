// EncryptFile and DecryptFile: the layout against an independent encoder
// (Python's hashlib and cryptography, encrypted_file_reference.py), the
// edge cases of the format, and bad input that must neither crash nor lose
// a file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "error_codes.h"
#include "library_test_util.h"
#include "test_support.h"

using library_test::HiddenEntries;
using library_test::NewLibrary;
using library_test::ReadFile;
using library_test::TempPath;
using library_test::WriteFile;
using ovtest::CallResult;
using ovtest::Object;
using ovtest::Var;

namespace {

using namespace ovtest::codes;

// The first group of numbers is what EncryptFile and DecryptFile take as their algorithm argument.
// The two CBC rows pad the body to whole blocks of 8 bytes, while CFB, OFB and RC4 leave its
// length alone, which decides the expected sizes and error codes below.
constexpr int kDesCbc = 52;
constexpr int kBlowfishCbc = 19;
constexpr int kBlowfishCfb = 17;
constexpr int kCast5Ofb = 34;
constexpr int kRc4 = 257;
// A digest number, not a cipher number: it goes in the second argument, where 0 means no digest.
constexpr int kSha1 = 1;

// The umlaut makes the byte form matter: in UTF-16LE it is E4 00, in UTF-8 it would be C3 A4, so a
// different encoding of the pass phrase would give different files.
const std::u16string kPass = u"pass phr\u00e4se";
const std::string kSalt = "NaCl-salt";

std::string HexOf(const std::vector<uint8_t>& bytes) { return ovtest::Hex(bytes); }

// Low byte first, two bytes for each code unit and no terminator. The reference encoder gets the
// pass phrase as exactly these bytes, in hex.
std::vector<uint8_t> Utf16Le(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// One file for the reference encoder to make: it reads plain and writes out. A salt of nullopt
// means no salt at all, which is not the same as an empty one.
struct Job {
  int algorithm;
  int digest;  // 0 none, else the hash algorithm number DigestName names
  std::optional<std::string> salt;
  std::string plain, out;
};

// Returns null for 0 and for any number not listed, and RunReference then writes a JSON null, so a
// digest added to the jobs needs a case here first.
const char* DigestName(int digest) {
  switch (digest) {
    case 1: return "sha1";
    case 2: return "ripemd160";
    case 3: return "md5";
    case 5: return "sha224";
    case 6: return "sha256";
    default: return nullptr;
  }
}

// Writes the files the independent encoder makes for the jobs.
void RunReference(const std::vector<Job>& jobs) {
  const std::string list = TempPath("reference-jobs.json");
  std::ofstream json(list, std::ios::trunc);
  json << "[";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& j = jobs[i];
    // The pass phrase and salt go in as hex, so no character of theirs needs escaping in JSON. The
    // two paths go in as they stand and must therefore hold no quote or backslash.
    json << (i ? "," : "") << "{\"algorithm\":" << j.algorithm << ",\"pass_hex\":\"" << HexOf(Utf16Le(kPass))
         << "\",\"salt_hex\":";
    if (j.salt)
      json << "\"" << HexOf(std::vector<uint8_t>(j.salt->begin(), j.salt->end())) << "\"";
    else
      json << "null";
    json << ",\"digest\":";
    if (DigestName(j.digest))
      json << "\"" << DigestName(j.digest) << "\"";
    else
      json << "null";
    json << ",\"plain\":\"" << j.plain << "\",\"out\":\"" << j.out << "\"}";
  }
  json << "]";
  // Closing flushes the list to disk; the script, a separate process, would otherwise read a
  // cut-off file.
  json.close();
  int status = 0;
  const std::string script = std::string(OV_SOURCE_DIR) + "/tests/library/encrypted_file_reference.py";
  // The 2>&1 brings the script's error output into the captured text, so the assertion on the exit
  // status can print why it failed.
  const std::string command =
      std::string(OV_PYTHON) + " " + ovtest::ShellQuote(script) + " " + ovtest::ShellQuote(list) + " 2>&1";
  const std::string output = ovtest::RunCommand(command, &status);
  ASSERT_EQ(status, 0) << output;
}

// An absent salt is passed as a null string, so the library can tell it from an empty one.
Var SaltVar(const std::optional<std::string>& salt) { return salt ? Var::Str8(*salt) : Var::NullStr(); }

// Arguments go in the library's order: algorithm, digest, pass phrase, salt, input, output. The
// result is returned unchecked, so that callers can test failures as well as success.
CallResult Encrypt(Object& library, int algorithm, int digest, const std::string& in, const std::string& out,
                   const std::u16string& pass = kPass, const std::optional<std::string>& salt = kSalt) {
  return library.Call("EncryptFile", {Var::I4(algorithm), Var::I4(digest), Var::Str(pass), SaltVar(salt),
                                      Var::Str8(in), Var::Str8(out)});
}

// The file holds only the plain length and the encrypted body, so the caller must repeat the
// algorithm, digest, pass phrase and salt used to encrypt it.
CallResult Decrypt(Object& library, int algorithm, int digest, const std::string& in, const std::string& out,
                   const std::u16string& pass = kPass, const std::optional<std::string>& salt = kSalt) {
  return library.Call("DecryptFile", {Var::I4(algorithm), Var::I4(digest), Var::Str(pass), SaltVar(salt),
                                      Var::Str8(in), Var::Str8(out)});
}

std::vector<uint8_t> Sha1(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(SHA_DIGEST_LENGTH);
  SHA1(bytes.data(), bytes.size(), out.data());
  return out;
}

// Gives each test its own directory, named after the test, and a library object of its own, since
// GoogleTest builds a new fixture for every test.
class EncryptedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Must come before the directory is removed, as there would be nothing left to find
    // afterwards. It runs after failing calls too, so those must also clean up what they wrote.
    EXPECT_TRUE(HiddenEntries(dir_).empty()) << "temporary files left behind";
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  Object library_ = NewLibrary();
  std::string dir_;
};

// Rows of block size 8 (padded) and 1 (streams), with and without digests,
// sizes around the 4096-byte pieces.
TEST_F(EncryptedFileTest, MatchesTheIndependentEncoderAndDecryptsIt) {
  const int rows[] = {kBlowfishCbc, 16, 56, 49, 57, kBlowfishCfb, kCast5Ofb, 50, kRc4};
  const size_t sizes[] = {0, 10, 4095, 4096, 4097, 9000};
  std::vector<Job> jobs;
  int n = 0;
  for (int row : rows) {
    for (size_t size : sizes) {
      // Each row and size gives two jobs, an even n without a digest and an odd n with one, 9 * 6
      // * 2 = 108 in all. The number n is also the job's index in the list.
      for (int with_digest = 0; with_digest < 2; ++with_digest, ++n) {
        Job job;
        job.algorithm = row;
        // SHA-1, RIPEMD-160, MD5, SHA-224 and SHA-256 (32 of the 37 bytes).
        static constexpr int kDigests[] = {1, 2, 3, 5, 6};
        // Steps to the next digest with each pair: n = 1 takes SHA-1, n = 3 RIPEMD-160, n = 5 MD5,
        // and n = 11 starts again at SHA-1.
        job.digest = with_digest ? kDigests[n / 2 % 5] : 0;
        // Every fourth job goes without a salt: n = 3, 7, 11 and so on. These are all odd, so they
        // have digests, and as every second pair is hit while the digests repeat after five, each
        // digest is tried with and without a salt.
        if (n % 4 != 3) job.salt = kSalt;
        job.plain = Path("plain-" + std::to_string(n));
        job.out = Path("reference-" + std::to_string(n));
        WriteFile(job.plain, library_test::Pattern(size, static_cast<uint32_t>(n)));
        jobs.push_back(job);
      }
    }
  }
  RunReference(jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    const std::string what = "row " + std::to_string(job.algorithm) + " digest " + std::to_string(job.digest) +
                             " size " + std::to_string(std::filesystem::file_size(job.plain));
    const std::string mine = Path("mine-" + std::to_string(i));
    // Encryption is compared byte for byte with the reference, which works only because the output
    // has no random part. Decryption then reads the reference's file, not the library's own, so a
    // mistake made alike in both directions cannot cancel out.
    ASSERT_EQ(Encrypt(library_, job.algorithm, job.digest, job.plain, mine, kPass, job.salt).hr, S_OK) << what;
    EXPECT_EQ(ReadFile(mine), ReadFile(job.out)) << what;
    const std::string back = Path("back-" + std::to_string(i));
    ASSERT_EQ(Decrypt(library_, job.algorithm, job.digest, job.out, back, kPass, job.salt).hr, S_OK) << what;
    EXPECT_EQ(ReadFile(back), ReadFile(job.plain)) << what;
  }
  // The library created this file itself, so its mode shows what a new output gets: read and write
  // for the owner, nothing for others.
  struct stat st;
  ASSERT_EQ(stat(Path("mine-0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EncryptedFileTest, SizesOfTheFormatsEdgeCases) {
  const std::string empty = Path("empty");
  WriteFile(empty, {});
  ASSERT_EQ(Encrypt(library_, kDesCbc, 0, empty, Path("empty.enc")).hr, S_OK);
  const std::vector<uint8_t> empty_enc = ReadFile(Path("empty.enc"));
  // An empty input still gets a full block of padding, so the body is 8 bytes after the 4-byte
  // length. The size is asserted first because the next line reads four bytes from the vector.
  ASSERT_EQ(empty_enc.size(), 4u + 8u);
  EXPECT_EQ(std::vector<uint8_t>(empty_enc.begin(), empty_enc.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_EQ(Decrypt(library_, kDesCbc, 0, Path("empty.enc"), Path("empty.dec")).hr, S_OK);
  EXPECT_TRUE(std::filesystem::exists(Path("empty.dec")));
  EXPECT_EQ(std::filesystem::file_size(Path("empty.dec")), 0u);

  const std::string ten = Path("ten");
  WriteFile(ten, library_test::Pattern(10, 10));
  ASSERT_EQ(Encrypt(library_, kBlowfishCbc, kSha1, ten, Path("ten.enc")).hr, S_OK);
  const std::vector<uint8_t> ten_enc = ReadFile(Path("ten.enc"));
  // The 10 plain bytes and the 37-byte digest block make 47, padded to 48. The header counts the
  // plain bytes only, so it says 10 and not 47.
  ASSERT_EQ(ten_enc.size(), 4u + 48u);
  EXPECT_EQ(std::vector<uint8_t>(ten_enc.begin(), ten_enc.begin() + 4), (std::vector<uint8_t>{10, 0, 0, 0}));

  const std::string thousand = Path("thousand");
  WriteFile(thousand, library_test::Pattern(1000, 11));
  ASSERT_EQ(Encrypt(library_, kRc4, 0, thousand, Path("thousand.enc")).hr, S_OK);
  // RC4 adds no padding and there is no digest block, so the file is the 4-byte header and the
  // 1000 bytes.
  EXPECT_EQ(std::filesystem::file_size(Path("thousand.enc")), 1004u);
}

// With digest 0, decryption hands back all that was in the body after the padding is removed, even
// though the header gives the plain length as 5000.
TEST_F(EncryptedFileTest, DecryptingWithoutTheDigestKeepsTheDigestBlock) {
  const std::vector<uint8_t> plain = library_test::Pattern(5000, 12);
  WriteFile(Path("plain"), plain);
  ASSERT_EQ(Encrypt(library_, kBlowfishCbc, kSha1, Path("plain"), Path("plain.enc")).hr, S_OK);
  ASSERT_EQ(Decrypt(library_, kBlowfishCbc, 0, Path("plain.enc"), Path("plain.dec")).hr, S_OK);
  std::vector<uint8_t> expected = plain;
  const std::vector<uint8_t> digest = Sha1(plain);
  expected.insert(expected.end(), digest.begin(), digest.end());
  // The digest block is a fixed 37 bytes whatever the digest: SHA-1 fills the first 20 and the
  // remaining 17 are zero.
  expected.resize(plain.size() + 37, 0);
  EXPECT_EQ(ReadFile(Path("plain.dec")), expected);
}

TEST_F(EncryptedFileTest, InputAndOutputMayBeTheSameFileAndAnOutputIsReplaced) {
  const std::vector<uint8_t> plain = library_test::Pattern(7000, 13);
  const std::string file = Path("in-place");
  WriteFile(file, plain);
  ASSERT_EQ(Encrypt(library_, kBlowfishCbc, kSha1, file, file).hr, S_OK);
  // 7000 + 37 = 7037 bytes, padded to 7040. Reading and writing the same file works only if the
  // input is not overwritten before it has been read.
  EXPECT_EQ(std::filesystem::file_size(file), 4u + 7040u);
  ASSERT_EQ(Decrypt(library_, kBlowfishCbc, kSha1, file, file).hr, S_OK);
  EXPECT_EQ(ReadFile(file), plain);

  const std::string existing = Path("existing");
  // Longer than the 7004 bytes that replace it, so any old bytes left at the end would show in the
  // size.
  WriteFile(existing, library_test::Pattern(20000, 14));
  ASSERT_EQ(Encrypt(library_, kRc4, 0, file, existing).hr, S_OK);
  EXPECT_EQ(std::filesystem::file_size(existing), 7004u);
}

TEST_F(EncryptedFileTest, LinksAreFollowedAndDevicesWrittenInPlace) {
  WriteFile(Path("plain"), library_test::Pattern(3000, 17));
  ASSERT_EQ(Encrypt(library_, kRc4, kSha1, Path("plain"), Path("direct")).hr, S_OK);
  // The link must stay a link while its target gets the new content. The same call with a plain
  // path made the file to compare with, as equal arguments give equal output.
  WriteFile(Path("real"), {1, 2, 3});
  std::filesystem::create_symlink(Path("real"), Path("link"));
  ASSERT_EQ(Encrypt(library_, kRc4, kSha1, Path("plain"), Path("link")).hr, S_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(ReadFile(Path("real")), ReadFile(Path("direct")));

  // A device of its own (the null device's numbers), so that a fault here
  // cannot touch the system's.
  const std::string device = Path("null-device");
  // Making a device node usually needs privileges, so the test is skipped where mknod fails. The
  // check after the call shows that the node was written to and not replaced by a regular file.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
  ASSERT_EQ(Encrypt(library_, kRc4, kSha1, Path("plain"), device).hr, S_OK);
  EXPECT_TRUE(std::filesystem::is_character_file(device));
}

// Failing calls: the code, and the existing output file left exactly as it was.
class FailingFileCall : public EncryptedFileTest {
 protected:
  // The base SetUp must run first, as it creates the directory these files go into. For each
  // cipher there is one file with a SHA-1 digest and one without, and "output" holds the known
  // bytes that failing calls must leave alone.
  void SetUp() override {
    EncryptedFileTest::SetUp();
    plain_ = library_test::Pattern(6000, 15);
    WriteFile(Path("plain"), plain_);
    for (int row : {kBlowfishCbc, kBlowfishCfb, kCast5Ofb, kRc4}) {
      ASSERT_EQ(Encrypt(library_, row, kSha1, Path("plain"), Path(Encrypted(row))).hr, S_OK);
      ASSERT_EQ(Encrypt(library_, row, 0, Path("plain"), Path(Encrypted(row) + ".nodigest")).hr, S_OK);
    }
    WriteFile(Path("output"), kKeep);
  }
  static std::string Encrypted(int row) { return "enc-" + std::to_string(row); }
  void ExpectOutputKept(const std::string& what) { EXPECT_EQ(ReadFile(Path("output")), kKeep) << what; }

  const std::vector<uint8_t> kKeep = {'k', 'e', 'e', 'p', '\n'};
  std::vector<uint8_t> plain_;
};

TEST_F(FailingFileCall, WrongPassPhraseFailsTheFinalBlockOrTheDigest) {
  CallResult r = Decrypt(library_, kBlowfishCbc, 0, Path(Encrypted(kBlowfishCbc) + ".nodigest"), Path("output"),
                         u"wrong pass phrase");
  EXPECT_EQ(r.status(), kFinalBlockFailed);
  EXPECT_EQ(r.source, "Cov_c_Library::DecryptFile()");
  // rfind with position 0 tests whether the text starts with this string, leaving what follows
  // open. The odd spelling belongs to the message and must match exactly.
  EXPECT_EQ(r.description.rfind("Could not decrypt final block. FIle mostlikely corrupted or altered.\r\n", 0), 0u);
  ExpectOutputKept("wrong pass phrase");
  CallResult with_digest = Decrypt(library_, kBlowfishCbc, kSha1, Path(Encrypted(kBlowfishCbc)), Path("fresh"),
                                   u"wrong pass phrase");
  // A wrong key turns the last block into noise. Usually its padding is invalid, but by chance it
  // can look valid, and then the digest catches the error; either code is right.
  EXPECT_TRUE(with_digest.status() == kFinalBlockFailed || with_digest.status() == kSignatureMismatch);
  EXPECT_FALSE(std::filesystem::exists(Path("fresh")));  // no partial plain file
}

TEST_F(FailingFileCall, ATamperedStreamCipherFileFailsTheDigest) {
  for (int row : {kBlowfishCfb, kCast5Ofb, kRc4}) {
    std::vector<uint8_t> bytes = ReadFile(Path(Encrypted(row)));
    // Skips the 4-byte header and flips one bit at body offset 100, inside the plain data. The
    // length stays the same and there is no padding to fail, so only the digest can notice.
    bytes[4 + 100] ^= 0x01;
    WriteFile(Path("tampered"), bytes);
    CallResult r = Decrypt(library_, row, kSha1, Path("tampered"), Path("output"));
    EXPECT_EQ(r.status(), kSignatureMismatch) << row;
    EXPECT_EQ(r.description.rfind("Failed to verify file signature.\r\n", 0), 0u);
    ExpectOutputKept("tampered " + std::to_string(row));
    // Without the digest nothing notices.
    EXPECT_EQ(Decrypt(library_, row, 0, Path("tampered"), Path("tampered.dec")).hr, S_OK);
  }
}

TEST_F(FailingFileCall, TruncatedAndAlteredFilesAreCaught) {
  const std::vector<uint8_t> cbc = ReadFile(Path(Encrypted(kBlowfishCbc)));
  const std::vector<uint8_t> cfb = ReadFile(Path(Encrypted(kBlowfishCfb)));
  // Takes the vector by value, so the caller's copy stays intact. The length 6000 is 0x1770 with
  // low byte 0x70, so adding or taking away 1 needs no carry: the header then says 6001 or 5999,
  // and the digest covers the wrong bytes.
  auto with_header = [](std::vector<uint8_t> bytes, uint8_t first) {
    bytes[0] = first;
    return bytes;
  };
  // Padded files fail at the final block when the body is empty or no multiple of 8: cutting 3 of
  // 6040 bytes leaves 6037. Streams have no such check. Cutting 20 of their 6037 body bytes leaves
  // 6017, the plain data and 17 bytes of the digest block, too few for a 20-byte SHA-1.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int row;
    int digest;
    HRESULT code;
  } cases[] = {
      {"two bytes", {0x10, 0x00}, kBlowfishCbc, 0, kCannotReadLength},
      {"empty", {}, kBlowfishCbc, kSha1, kCannotReadLength},
      {"header only", {0x10, 0x00, 0x00, 0x00}, kBlowfishCbc, 0, kFinalBlockFailed},
      {"cut by three bytes", std::vector<uint8_t>(cbc.begin(), cbc.end() - 3), kBlowfishCbc, kSha1, kFinalBlockFailed},
      {"header only, stream", {0x10, 0x00, 0x00, 0x00}, kBlowfishCfb, kSha1, kSignatureMismatch},
      {"cut stream", std::vector<uint8_t>(cfb.begin(), cfb.end() - 20), kBlowfishCfb, kSha1, kSignatureMismatch},
      {"length + 1", with_header(cbc, static_cast<uint8_t>(cbc[0] + 1)), kBlowfishCbc, kSha1, kSignatureMismatch},
      {"length - 1, stream", with_header(cfb, static_cast<uint8_t>(cfb[0] - 1)), kBlowfishCfb, kSha1,
       kSignatureMismatch},
      {"wrong algorithm", cbc, kBlowfishCfb, kSha1, kSignatureMismatch},
  };
  for (Case& c : cases) {
    WriteFile(Path("altered"), c.file);
    CallResult r = Decrypt(library_, c.row, c.digest, Path("altered"), Path("output"));
    EXPECT_EQ(r.status(), c.code) << c.what;
    EXPECT_EQ(r.source, "Cov_c_Library::DecryptFile()") << c.what;
    ExpectOutputKept(c.what);
  }
}

TEST_F(FailingFileCall, ArgumentsAreCheckedBeforeAnyFileIsOpened) {
  // This input does not exist, so a call that opened files before checking its arguments would
  // report that it cannot open the input instead of the code expected here.
  const std::string missing = Path("missing");
  struct Case {
    const char* what;
    int row;
    int digest;
    std::u16string pass;
    std::optional<std::string> salt;
    HRESULT code;
    const char* source;  // null: the method's own
  } cases[] = {
      {"cipher NONE", 0, 0, kPass, kSalt, kCipherRequired, nullptr},
      {"digest 9", kBlowfishCbc, 9, kPass, kSalt, kUnknownAlgorithm, nullptr},
      // SHA-384 and SHA-512 digests do not fit the 37-byte digest block.
      {"digest SHA-384", kBlowfishCbc, 7, kPass, kSalt, kUnknownAlgorithm, nullptr},
      {"digest SHA-512", kRc4, 8, kPass, kSalt, kUnknownAlgorithm, nullptr},
      {"algorithm 5", 5, 0, kPass, kSalt, kUnknownAlgorithm, "Cov_c_Cipher::sValidateCipherParams()"},
      {"no pass phrase", kBlowfishCbc, 0, u"", kSalt, kKeyRequired, "Cov_c_Cipher::sValidateCipherParams()"},
      {"short salt", kDesCbc, 0, kPass, std::string("abc"), kNeedLongerSalt, "Cov_c_Cipher::sValidateCipherParams()"},
  };
  for (Case& c : cases) {
    for (bool encrypt : {true, false}) {
      CallResult r = encrypt ? Encrypt(library_, c.row, c.digest, missing, Path("output"), c.pass, c.salt)
                             : Decrypt(library_, c.row, c.digest, missing, Path("output"), c.pass, c.salt);
      EXPECT_EQ(r.status(), c.code) << c.what;
      const std::string own = encrypt ? "Cov_c_Library::EncryptFile()" : "Cov_c_Library::DecryptFile()";
      // Errors found by the shared parameter check name that function as their source; the others
      // name the method called, which differs between the two directions.
      EXPECT_EQ(r.source, c.source ? c.source : own) << c.what;
      ExpectOutputKept(c.what);
    }
  }
  CallResult none = Encrypt(library_, 0, 0, missing, Path("output"));
  EXPECT_EQ(none.description.rfind("encryption algorythm required.\r\n", 0), 0u);
}

TEST_F(FailingFileCall, MissingDirectoryAndUnnamedFilesAreRefused) {
  const std::string dir = Path("a-directory");
  std::filesystem::create_directory(dir);
  struct Case {
    const char* what;
    Var in, out;
    HRESULT code;
  } cases[] = {
      {"missing input", Var::Str8(Path("missing")), Var::Str8(Path("output")), kCannotOpenInput},
      {"input is a directory", Var::Str8(dir), Var::Str8(Path("output")), kCannotOpenInput},
      {"absent input", Var::NullStr(), Var::Str8(Path("output")), kCannotOpenInput},
      {"empty input", Var::Str(u""), Var::Str8(Path("output")), kCannotOpenInput},
      {"output is a directory", Var::Str8(Path("plain")), Var::Str8(dir), kCannotOpenOutput},
      {"output in a missing directory", Var::Str8(Path("plain")), Var::Str8(Path("nowhere/output")),
       kCannotOpenOutput},
      {"absent output", Var::Str8(Path("plain")), Var::NullStr(), kCannotOpenOutput},
      {"empty output", Var::Str8(Path("plain")), Var::Str(u""), kCannotOpenOutput},
  };
  for (Case& c : cases) {
    // DecryptFile also gets "plain" as input, which is no encrypted file, so the bad output name
    // must be reported ahead of anything wrong with the content.
    for (const char* method : {"EncryptFile", "DecryptFile"}) {
      CallResult r = library_.Call(method, {Var::I4(kBlowfishCbc), Var::I4(kSha1), Var::Str(kPass), Var::Str8(kSalt),
                                            c.in, c.out});
      EXPECT_EQ(r.status(), c.code) << method << ": " << c.what;
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // A refused output directory must not gain a file either, not even a temporary one.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(ReadFile(Path("plain")), plain_);
  ExpectOutputKept("bad names");
}

TEST_F(FailingFileCall, AFailedWriteKeepsTheExistingOutput) {
  const std::vector<uint8_t> big = library_test::Pattern(50000, 16);
  WriteFile(Path("big"), big);
  ASSERT_EQ(Encrypt(library_, kBlowfishCbc, kSha1, Path("big"), Path("big.enc")).hr, S_OK);
  // Declared outside the block so that the results outlive the limit. The checks come after it,
  // when the limit no longer affects the test's own writing.
  CallResult encrypt, decrypt;
  {
    // Both results exceed 20000 bytes, 50044 encrypted and 50000 decrypted, so each write fails
    // partway. The input files were made before the limit began.
    library_test::FileSizeLimit limit(20000);
    encrypt = Encrypt(library_, kBlowfishCbc, kSha1, Path("big"), Path("output"));
    decrypt = Decrypt(library_, kBlowfishCbc, kSha1, Path("big.enc"), Path("output"));
  }
  EXPECT_EQ(encrypt.status(), kCannotWrite);
  EXPECT_NE(encrypt.description.find("System error: "), std::string::npos) << encrypt.description;
  EXPECT_EQ(decrypt.status(), kCannotWrite);
  ExpectOutputKept("file size limit");
}

TEST_F(FailingFileCall, InputsOfTwoGibibytesAreRefused) {
  const std::string huge = Path("huge");
  { std::ofstream create(huge, std::ios::binary); }
  // 2^31 bytes is one more than a signed 32-bit integer can hold. The shift is done in 64 bits
  // because it would overflow an int, and the file is extended without writing data, so it takes
  // almost no disk space.
  std::filesystem::resize_file(huge, uint64_t{1} << 31);  // sparse
  CallResult r = Encrypt(library_, kRc4, 0, huge, Path("output"));
  EXPECT_EQ(r.status(), kNoFileSize);
  EXPECT_EQ(r.description.rfind("Could not determine in file size.\r\n", 0), 0u);
  ExpectOutputKept("2 GiB");
  std::filesystem::remove(huge);
}

}  // namespace
