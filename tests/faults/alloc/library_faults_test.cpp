// Allocation failures in the library, generator and stream objects.
#include <gtest/gtest.h>

#include <filesystem>

#include "OrvaneLib.h"
#include "sweep.h"

namespace af {
namespace {

namespace fs = std::filesystem;

const char kPass[] = "file pass phrase";
const char kSalt[] = "file salt of enough length";

Object NewLibrary() { return ovtest::Module::Get().Create(CLSID_ov_c_Library); }
Object NewGenerator() { return ovtest::Module::Get().Create(CLSID_ov_c_PRNGenerator); }
Object NewStream() { return ovtest::Module::Get().Create(CLSID_ov_c_Stream); }


// Gives 3000 letters, the alphabet over and over, ending in 'J' as 2999 % 26 is 9. It is rebuilt
// wherever it is needed, so the text written and the text expected cannot differ.
std::string PlainFileText() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

// A byte array of n bytes with the library's start index (0 here).
std::function<std::string(const Outcome&, const Object&)> RandomBytes(size_t n) {
  // Random contents cannot be compared with a reference, so the result is judged by its type, its
  // length and its lower bound.
  return [n](const Outcome& r, const Object&) -> std::string {
    if (r.value.vt() != (VT_ARRAY | VT_UI1)) return "not a byte array: " + Render(r);
    if (r.value.bytes().size() != n || r.value.lower_bound() != 0) return "wrong shape: " + Render(r);
    return "";
  };
}

std::function<std::string(const Outcome&, const Object&)> FileHolds(const std::string& path,
                                                                    const std::string& want) {
  // Keeps its own copies of the path and the text, as Sweep calls it long after the factory has
  // returned. The message gives the size that was read and not the contents, to keep a failure
  // short.
  return [path, want](const Outcome&, const Object&) -> std::string {
    const std::string got = ReadText(path);
    return got == want ? "" : path + " holds " + std::to_string(got.size()) + " other bytes";
  };
}

TEST(AllocFaults, Library) {
  // Each scenario that writes has a path of its own. The exception is the decrypted file, which
  // two scenarios use, and both remove it before they write it.
  const std::string plain = TempPath("plain.txt");
  const std::string encrypted = TempPath("encrypted.bin");
  const std::string decrypted = TempPath("decrypted.txt");
  const std::string wiped = TempPath("wiped.txt");
  WriteText(plain, PlainFileText());
  // The encrypted file the decryption scenarios read.
  const std::string stored = TempPath("stored.bin");
  {
    // The object is local to this block and is gone before the sweep starts. ASSERT ends the test
    // here because the decryption scenario has nothing to read without this file.
    Object lib = NewLibrary();
    Outcome r = Plain(lib, "EncryptFile", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC),
                                           Var::I4(ORVANE_HASH_ALGORITHM_SHA1), Var::Str8(kPass), Var::Str8(kSalt),
                                           Var::Str8(plain), Var::Str8(stored)});
    ASSERT_TRUE(r.ok()) << r.description;
  }
  // Covers zero, both sides of the sign bit (0x7F and 0x80) and 0xFF, the values at which a
  // conversion of bytes to text could go astray.
  const std::vector<uint8_t> bytes = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 0x10, 0x20, 0x30};

  std::vector<Scenario> table = {
      {"Signature", NewLibrary, [](const Object& l) { return Get(l, "Signature"); }},
      {"HexToBLOB", NewLibrary, [](const Object& l) { return Call(l, "HexToBLOB", {Var::Str8("00017F80feFF")}); }},
      {"Base64ToBLOB", NewLibrary,
       [](const Object& l) { return Call(l, "Base64ToBLOB", {Var::Str8("AAF/gP7/ECAw\n")}); }},
      {"BLOBToHex", NewLibrary, [bytes](const Object& l) { return Call(l, "BLOBToHex", {Var::Bytes(bytes)}); }},
      {"BLOBToBase64", NewLibrary,
       [bytes](const Object& l) { return Call(l, "BLOBToBase64", {Var::Bytes(bytes)}); }},
      {"GetRandomBytes", NewLibrary, [](const Object& l) { return Call(l, "GetRandomBytes", {Var::I4(40)}); },
       RandomBytes(40)},
      {"EncryptFile",
       [encrypted] {
         // Removed before every run, so that the file checked afterwards comes from this run. The
         // retry after a failure does not pass through here: it meets whatever the failed call
         // left at this path.
         fs::remove(encrypted);
         return NewLibrary();
       },
       [plain, encrypted](const Object& l) {
         return Call(l, "EncryptFile", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC),
                                        Var::I4(ORVANE_HASH_ALGORITHM_SHA1), Var::Str8(kPass), Var::Str8(kSalt),
                                        Var::Str8(plain), Var::Str8(encrypted)});
       },
       [encrypted, decrypted](const Outcome& r, const Object& l) -> std::string {
         if (!r.ok()) return "failed";
         // The text of an earlier run must not be there, or it could pass for the result of this
         // decryption.
         fs::remove(decrypted);
         Outcome back = Plain(l, "DecryptFile", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC),
                                                 Var::I4(ORVANE_HASH_ALGORITHM_SHA1), Var::Str8(kPass),
                                                 Var::Str8(kSalt), Var::Str8(encrypted), Var::Str8(decrypted)});
         if (!back.ok()) return "its file does not decrypt: " + back.description;
         // The encrypted bytes are not compared; the file is right if the same pass phrase and
         // salt bring back the plain text.
         return ReadText(decrypted) == PlainFileText() ? "" : "its file decrypts to other text";
       }},
      {"DecryptFile",
       [decrypted] {
         fs::remove(decrypted);
         return NewLibrary();
       },
       [stored, decrypted](const Object& l) {
         // Reads the file made before the sweep, so this scenario does not depend on the
         // EncryptFile one having run or passed.
         return Call(l, "DecryptFile", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC),
                                        Var::I4(ORVANE_HASH_ALGORITHM_SHA1), Var::Str8(kPass), Var::Str8(kSalt),
                                        Var::Str8(stored), Var::Str8(decrypted)});
       },
       FileHolds(decrypted, PlainFileText())},
      {"GetFileHash(SHA1)", NewLibrary,
       [plain](const Object& l) {
         return Call(l, "GetFileHash", {Var::I4(ORVANE_HASH_ALGORITHM_SHA1), Var::Str8(plain)});
       }},
      {"GetFileHash(MD2)", NewLibrary,
       [plain](const Object& l) {
         return Call(l, "GetFileHash", {Var::I4(ORVANE_HASH_ALGORITHM_MD2), Var::Str8(plain)});
       }},
      {"UnixCryptASCII", NewLibrary,
       [](const Object& l) { return Call(l, "UnixCryptASCII", {Var::Str8("password"), Var::Str8("ab")}); }},
      {"WipeFile",
       [wiped] {
         // Every run needs a file to destroy, so setup writes it anew. The check then looks only
         // at whether the path is gone.
         WriteText(wiped, "secret contents of the file to wipe");
         return NewLibrary();
       },
       [wiped](const Object& l) { return Call(l, "WipeFile", {Var::Str8(wiped)}); },
       [wiped](const Outcome&, const Object&) -> std::string { return fs::exists(wiped) ? "file still there" : ""; }},
      {"ArrayStartIndex get", NewLibrary, [](const Object& l) { return Get(l, "ArrayStartIndex"); }},
      {"ArrayStartIndex put", NewLibrary, [](const Object& l) { return Put(l, "ArrayStartIndex", Var::I4(0)); }},
  };
  Sweep("Library", table);
}

TEST(AllocFaults, PRNGenerator) {
  const std::string seed_in = TempPath("seed-in.bin");
  const std::string seed_out = TempPath("seed-out.bin");
  // Filled with one repeated byte: the scenario tests that loading survives a refused allocation,
  // and the result says nothing about the contents.
  WriteText(seed_in, std::string(1024, '\x5A'));
  std::vector<Scenario> table = {
      {"GetRandomBytes", NewGenerator, [](const Object& g) { return Call(g, "GetRandomBytes", {Var::I4(33)}); },
       RandomBytes(33)},
      {"LoadFile", NewGenerator, [seed_in](const Object& g) { return Call(g, "LoadFile", {Var::Str8(seed_in)}); }},
      {"SaveToFile",
       [seed_out] {
         // Without this, a file saved by an earlier run would satisfy the size check even if this
         // call wrote nothing.
         fs::remove(seed_out);
         return NewGenerator();
       },
       [seed_out](const Object& g) { return Call(g, "SaveToFile", {Var::Str8(seed_out)}); },
       [seed_out](const Outcome&, const Object&) -> std::string {
         // The saved seed is random, so only its length can be checked.
         return ReadText(seed_out).size() == 1024 ? "" : "the seed file is not 1024 bytes";
       }},
      {"Seed(string)", NewGenerator, [](const Object& g) { return Call(g, "Seed", {Var::Str8("some seed text")}); }},
      {"Seed(bytes)", NewGenerator,
       [](const Object& g) { return Call(g, "Seed", {Var::Bytes({1, 2, 3, 4, 5, 6, 7, 8})}); }},
      {"SeedUpdateFrequency", NewGenerator,
       [](const Object& g) { return Put(g, "SeedUpdateFrequency", Var::I2(300)); }},
  };
  Sweep("PRNGenerator", table);
}

TEST(AllocFaults, Stream) {
  const std::string file = TempPath("stream.bin");
  // Every object is new and no scenario opens it beforehand. Sweep wants the call to succeed when
  // nothing is injected, so Close, Flush, Write and Read are expected to succeed on a stream that
  // has not been opened.
  std::vector<Scenario> table = {
      {"OpenFile", NewStream,
       [file](const Object& s) {
         return Call(s, "OpenFile", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC), Var::Str8(kPass),
                                     Var::Str8(kSalt), Var::Str8(file), Var::I4(ORVANE_STREAM_MODE_WRITE)});
       }},
      {"Open", NewStream,
       [](const Object& s) {
         return Call(s, "Open", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC), Var::Str8(kPass), Var::Str8(kSalt),
                                 Var::I4(ORVANE_STREAM_MODE_READ)});
       }},
      {"Close", NewStream, [](const Object& s) { return Call(s, "Close", {}); }},
      {"Flush", NewStream, [](const Object& s) { return Call(s, "Flush", {}); }},
      {"Write", NewStream, [](const Object& s) { return Call(s, "Write", {Var::Str8("a value")}); }},
      {"Read", NewStream,
       [](const Object& s) {
         // Read hands its value back through an argument. The rendered outcome includes it, so it
         // is compared with the reference along with the status.
         return CallWithOuts(s, "Read", {}, 1);
       }},
  };
  Sweep("Stream", table);
}

}  // namespace
}  // namespace af
