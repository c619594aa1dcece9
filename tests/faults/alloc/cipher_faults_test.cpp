// Allocation failures in the one-shot and incremental cipher objects.
#include <gtest/gtest.h>

#include "OrvaneLib.h"
#include "sweep.h"

namespace af {
namespace {

// Sweeps the one-shot and the incremental cipher objects, building several rows for each
// algorithm. One-shot rows need only a new object and one call. Incremental rows follow a run of
// start, data and finish: the set-up brings the object to the step under test, and a follow-up
// completes the run so that its output shows whether the state inside is right. Cipher texts come
// from the one-shot object and are fed to the incremental one, so both must derive the same key
// and IV from the shared pass phrase and salt.
const char kPass[] = "a pass phrase";
const char kSalt[] = "a salt long enough for every IV of the list";
const char kText[] = "plain text of more than one block, for the padding";

// Byte i is i * 7 + 1 modulo 256: 1, 8, 15 and so on up to 253 at i = 36, then 260 wraps to 4. No
// value repeats within the 100 bytes. The length is a multiple of neither 8 nor 16 (both leave 4
// over), so a block cipher ends on a partial block.
std::vector<uint8_t> Plain100() {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// OpenSSL ciphers, one from libgcrypt (IDEA), the own block ciphers and a
// stream cipher.
const int kCiphers[] = {ORVANE_CIPHER_ALGORITHM_NONE,          ORVANE_CIPHER_ALGORITHM_IDEA_CBC,
                        ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC,  ORVANE_CIPHER_ALGORITHM_CAST5_OFB,
                        ORVANE_CIPHER_ALGORITHM_DES_ECB,       ORVANE_CIPHER_ALGORITHM_DES3_CBC,
                        ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC,   ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CFB_256,
                        ORVANE_CIPHER_ALGORITHM_SERPENT_ECB_128, ORVANE_CIPHER_ALGORITHM_RC4};

Object NewCipher() { return ovtest::Module::Get().Create(CLSID_ov_c_Cipher); }
Object NewIncremental() { return ovtest::Module::Get().Create(CLSID_ov_c_IncrementalCipher); }

// Encrypts the fixed bytes or the fixed text with the one-shot object. Decryption rows have to use
// the same kPass and kSalt, or the result will not match.
Var CipherText(int algorithm, bool of_string) {
  Object c = NewCipher();
  Outcome r = of_string ? Plain(c, "EncryptString", {Var::I4(algorithm), Var::Str8(kPass), Var::Str8(kSalt),
                                                     Var::Str8(kText)})
                        : Plain(c, "EncryptBLOB", {Var::I4(algorithm), Var::Str8(kPass), Var::Str8(kSalt),
                                                   Var::Bytes(Plain100())});
  EXPECT_TRUE(r.ok()) << Render(r);
  // The explicit move is needed to avoid a copy: a member of a local variable is not moved
  // implicitly on return.
  return std::move(r.value);
}

TEST(AllocFaults, Cipher) {
  std::vector<Scenario> table;
  for (int a : kCiphers) {
    // The algorithm's number goes into each row name, which keeps the rows of different algorithms
    // apart in the table.
    const std::string tag = '(' + std::to_string(a) + ')';
    // Made while the table is being built, before Sweep runs. The rows capture copies, because
    // these locals are gone once the loop moves on.
    const Var blob = CipherText(a, false);
    const Var text = CipherText(a, true);
    table.push_back({"EncryptBLOB" + tag, NewCipher, [a](const Object& c) {
                       return Call(c, "EncryptBLOB",
                                   {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt), Var::Bytes(Plain100())});
                     }});
    table.push_back({"DecryptBLOB" + tag, NewCipher, [a, blob](const Object& c) {
                       return Call(c, "DecryptBLOB", {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt), blob});
                     }});
    table.push_back({"EncryptString" + tag, NewCipher, [a](const Object& c) {
                       return Call(c, "EncryptString",
                                   {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt), Var::Str8(kText)});
                     }});
    table.push_back({"DecryptString" + tag, NewCipher, [a, text](const Object& c) {
                       return Call(c, "DecryptString", {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt), text});
                     }});
  }
  Sweep("Cipher", table);
}

// Raw keys and IVs of the catalogue's lengths for the rows below.
struct RawKey {
  // key and iv are hexadecimal text, two digits to a byte: 32 digits make 16 bytes, and the 64
  // digits of the Twofish row make 32. The lengths have to suit the algorithm of the same row.
  int algorithm;
  const char* key;
  const char* iv;
};
const RawKey kRawKeys[] = {
    {ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, "00112233445566778899AABBCCDDEEFF", "0011223344556677"},
    {ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC, "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF",
     "00112233445566778899AABBCCDDEEFF"},
    {ORVANE_CIPHER_ALGORITHM_IDEA_CBC, "00112233445566778899AABBCCDDEEFF", "0011223344556677"},
    {ORVANE_CIPHER_ALGORITHM_RC4, "00112233445566778899AABBCCDDEEFF", ""},
};

// Set-up for the rows that test a later step of an encryption. It returns an empty Object when the
// start fails, so callers that go on to feed data test it first.
Object StartedEncrypt(int a) {
  Object c = NewIncremental();
  if (!Plain(c, "StartEncrypt", {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt)}).ok()) return Object();
  return c;
}

Object StartedDecrypt(int a) {
  Object c = NewIncremental();
  if (!Plain(c, "StartDecrypt", {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt)}).ok()) return Object();
  return c;
}

// Half of a cipher text, fed before the call under test.
Var Part(const Var& whole, size_t from, size_t to) {
  // Both ends are clamped, so SIZE_MAX as to means up to the end, and a from beyond the end gives
  // an empty piece. With 104 bytes cut at 52, the pieces are bytes 0 to 51 and 52 to 103. The cut
  // falls inside an 8-byte block, so the cipher has to carry half a block from one call to the
  // next.
  std::vector<uint8_t> bytes = whole.bytes();
  to = std::min(to, bytes.size());
  return Var::Bytes(std::vector<uint8_t>(bytes.begin() + static_cast<long>(std::min(from, to)),
                                         bytes.begin() + static_cast<long>(to)));
}

// The status that Idle expects from a Finish call when no run is active. Any other status, success
// included, counts as a run that is still open.
constexpr HRESULT kNotInitialised = static_cast<HRESULT>(0xC204010A);

// A failed Finish ends the run: the object is idle and starts again.
std::function<std::string(const Object&)> Idle(const char* finish) {
  // Returns a checker that gives an empty string when all is well. It calls the same Finish again,
  // which has to be refused as not initialised, and then starts a new run on the same object.
  return [finish](const Object& c) -> std::string {
    Outcome r = Plain(c, finish, {});
    if (r.status != kNotInitialised) return std::string(finish) + " after the failure: " + Render(r);
    // The new run is always a Blowfish encryption, whatever the algorithm or direction before, so
    // the object also has to accept a change of both.
    if (!Plain(c, "StartEncrypt", {Var::I4(ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC), Var::Str8(kPass),
                                   Var::Str8(kSalt)})
             .ok())
      return "cannot start again";
    return "";
  };
}

// Completes a run that has only been started. A start call returns no cipher text, so the key and
// IV it set up become visible only through the data encrypted afterwards.
std::string EncryptRest(const Object& c) {
  return Steps(c, {{"EncryptBLOB", {Var::Bytes(Plain100())}}, {"FinishEncrypt", {}}});
}

TEST(AllocFaults, IncrementalCipher) {
  std::vector<Scenario> table;
  const int algorithms[] = {ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC,
                            ORVANE_CIPHER_ALGORITHM_IDEA_CBC, ORVANE_CIPHER_ALGORITHM_RC4};
  for (int a : algorithms) {
    const std::string tag = '(' + std::to_string(a) + ')';
    const Var blob = CipherText(a, false);
    const Var text = CipherText(a, true);
    // The halves are taken from the actual length of the cipher text, which differs between block
    // and stream ciphers.
    const size_t half = blob.bytes().size() / 2;
    const Var blob_first = Part(blob, 0, half), blob_rest = Part(blob, half, SIZE_MAX);
    const size_t text_half = text.bytes().size() / 2;
    const Var text_first = Part(text, 0, text_half), text_rest = Part(text, text_half, SIZE_MAX);
    auto decrypt_rest = [blob_rest](const Object& c) {
      return Steps(c, {{"DecryptBLOB", {blob_rest}}, {"FinishDecryptBLOB", {}}});
    };
    table.push_back({"StartEncrypt" + tag, NewIncremental,
                     [a](const Object& c) {
                       return Call(c, "StartEncrypt", {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt)});
                     },
                     nullptr, EncryptRest});
    table.push_back({"StartDecrypt" + tag, NewIncremental,
                     [a](const Object& c) {
                       return Call(c, "StartDecrypt", {Var::I4(a), Var::Str8(kPass), Var::Str8(kSalt)});
                     },
                     nullptr, [blob](const Object& c) {
                       // The whole cipher text goes through the object just started, so a wrong
                       // key or IV would show in the decrypted bytes.
                       return Steps(c, {{"DecryptBLOB", {blob}}, {"FinishDecryptBLOB", {}}});
                     }});
    table.push_back({"EncryptBLOB" + tag, [a] { return StartedEncrypt(a); },
                     [](const Object& c) { return Call(c, "EncryptBLOB", {Var::Bytes(Plain100())}); }, nullptr,
                     [](const Object& c) { return Render(Plain(c, "FinishEncrypt", {})); }});
    table.push_back({"EncryptString" + tag, [a] { return StartedEncrypt(a); },
                     [](const Object& c) { return Call(c, "EncryptString", {Var::Str8(kText)}); }, nullptr,
                     [](const Object& c) { return Render(Plain(c, "FinishEncrypt", {})); }});
    table.push_back({"FinishEncrypt" + tag,
                     [a] {
                       // The data is fed during set-up, so that the Finish call under test has
                       // something left to do: 100 bytes leave 4 over in a block cipher. An empty
                       // Object from a failed start is passed on untouched.
                       Object c = StartedEncrypt(a);
                       if (c) Plain(c, "EncryptBLOB", {Var::Bytes(Plain100())});
                       return c;
                     },
                     [](const Object& c) { return Call(c, "FinishEncrypt", {}); }, nullptr, nullptr,
                     Idle("FinishEncrypt")});
    table.push_back({"DecryptBLOB" + tag,
                     [a] { return StartedDecrypt(a); },
                     [blob_first](const Object& c) { return Call(c, "DecryptBLOB", {blob_first}); }, nullptr,
                     decrypt_rest});
    table.push_back({"DecryptString" + tag, [a] { return StartedDecrypt(a); },
                     [text_first](const Object& c) { return Call(c, "DecryptString", {text_first}); }, nullptr,
                     [text_rest](const Object& c) {
                       // Feeds the second half after the first, in the order of the original text.
                       // A piece lost or taken twice by the call under test would change the
                       // output.
                       return Steps(c, {{"DecryptString", {text_rest}}, {"FinishDecryptString", {}}});
                     },
                     // The piece is taken before its text is made: a text
                     // that cannot be made ends the run.
                     Idle("FinishDecryptString")});
    table.push_back({"FinishDecryptBLOB" + tag,
                     [a, blob] {
                       Object c = StartedDecrypt(a);
                       if (c) Plain(c, "DecryptBLOB", {blob});
                       return c;
                     },
                     [](const Object& c) { return Call(c, "FinishDecryptBLOB", {}); }, nullptr, nullptr,
                     Idle("FinishDecryptBLOB")});
    table.push_back({"FinishDecryptString" + tag,
                     [a, text] {
                       Object c = StartedDecrypt(a);
                       if (c) Plain(c, "DecryptString", {text});
                       return c;
                     },
                     [](const Object& c) { return Call(c, "FinishDecryptString", {}); }, nullptr, nullptr,
                     Idle("FinishDecryptString")});
  }
  for (const RawKey& k : kRawKeys) {
    const std::string tag = '(' + std::to_string(k.algorithm) + ')';
    const int a = k.algorithm;
    // Copied into strings that the lambdas then capture by value, so each row owns its key and IV
    // text.
    const std::string key = k.key, iv = k.iv;
    table.push_back({"StartEncryptRaw" + tag, NewIncremental,
                     [a, key, iv](const Object& c) {
                       return Call(c, "StartEncryptRaw", {Var::I4(a), Var::Str8(key), Var::Str8(iv)});
                     },
                     nullptr, EncryptRest});
    table.push_back({"StartDecryptRaw" + tag, NewIncremental,
                     [a, key, iv](const Object& c) {
                       return Call(c, "StartDecryptRaw", {Var::I4(a), Var::Str8(key), Var::Str8(iv)});
                     },
                     nullptr, [](const Object& c) {
                       // These 64 bytes are not the encryption of a known text; what matters is
                       // that their decryption depends on the key and IV. 64 is a whole number of
                       // blocks for block sizes of both 8 and 16 bytes.
                       return Steps(c, {{"DecryptBLOB", {Var::Bytes(std::vector<uint8_t>(64, 0x5A))}},
                                        {"FinishDecryptBLOB", {}}});
                     }});
  }
  Sweep("IncrementalCipher", table);
}

}  // namespace
}  // namespace af
