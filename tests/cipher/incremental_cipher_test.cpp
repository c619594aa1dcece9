// ov_c_IncrementalCipher late-bound: the state table, pieces against the
// one-shot object and OpenSSL, raw keys.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "cipher/Cov_c_Cipher.h"
#include "cipher/Iov_c_IncrementalCipherImpl.h"
#include "cipher_reference.h"
#include "in_process.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Hex;
using ovtest::Object;
using ovtest::Var;

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the incremental cipher object by method name through a Start call, some pieces and a
// Finish call, and checks results, error codes and error sources. Output can lag behind input, so
// a test has to join what the pieces return with what Finish returns, in call order, before
// comparing it with a reference. The fixture supplies objects in a known state and reads that
// state back through the object's own answers. Objects are often reused for a second run, which
// works only once a Finish has returned them to Idle.
constexpr HRESULT Code(uint32_t v) { return static_cast<HRESULT>(v); }
// These codes have the top bit set, so they are negative as HRESULT and FAILED() is true for them.
// StateTable relies on that to tell refused calls from accepted ones.
constexpr HRESULT kNotInitialised = Code(0xC204010A);
constexpr HRESULT kDecrypting = Code(0xC204010B);
constexpr HRESULT kEncrypting = Code(0xC204010C);
constexpr HRESULT kAlready = Code(0xC204010D);

Object NewIncremental() { return ovtest::NewObject<ov::Iov_c_IncrementalCipherImpl>(); }

Object NewCipher() { return ovtest::NewObject<ov::Cov_c_Cipher>(); }

// Repeatable test bytes, wrapping modulo 256: Pattern(5) is 1, 30, 59, 88, 117. A different seed
// gives a different run, and n = 0 gives an empty vector.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29);
  return b;
}

// Packs byte pairs low byte first, so {0x41, 0x00} becomes one unit, 'A'. A trailing odd byte is
// dropped, which is why the callers pass even lengths only.
std::u16string AsUtf16(const Bytes& b) {
  std::u16string s;
  for (size_t i = 0; i + 1 < b.size(); i += 2) s += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
  return s;
}

// Adds the bytes one call returned. Calls must be appended in the order they were made, with the
// Finish result last; an empty piece adds nothing.
void Append(Bytes* out, const CallResult& r) {
  const Bytes b = r.value.bytes();
  out->insert(out->end(), b.begin(), b.end());
}

// The test's own model of the object's state. It is inferred from answers by Probe, not read from
// the object.
enum class State { kIdle, kEncrypting, kDecrypting };

const char* Name(State s) {
  return s == State::kIdle ? "Idle" : s == State::kEncrypting ? "Encrypting" : "Decrypting";
}

class IncrementalTest : public ::testing::Test {
 protected:
  // Libgcrypt wants this call before its other functions are used; null means that no minimum
  // version is demanded.
  void SetUp() override { gcry_check_version(nullptr); }

  // The state, found without changing it: an empty string piece.
  static State Probe(const Object& o) {
    // An encrypting run accepts the empty string and adds no data to it, and a decrypting run
    // refuses it with kDecrypting. Any other failure is read as Idle.
    CallResult r = o.Call("EncryptString", {Var::Str8("")});
    if (r.hr == S_OK) return State::kEncrypting;
    return r.scode == kDecrypting ? State::kDecrypting : State::kIdle;
  }

  // A DES_CBC cipher text block that decrypts to padding only.
  static Var PaddingBlock() {
    // Encrypting an empty string gives a single block of padding, eight bytes of value 8 before
    // encryption. The password and the absent salt must match those in InState, otherwise the
    // padding would not check out at Finish.
    Object c = NewCipher();
    return c.Call("EncryptString", {Var::I4(52), Var::Str8("pw"), Var::NullStr(), Var::Str8("")}).value;
  }

  // Builds a new object and moves it into the wanted state with a Start and one piece, so that the
  // call under test meets a run already holding data. For Idle neither branch runs.
  static Object InState(State s) {
    Object o = NewIncremental();
    if (s == State::kEncrypting) {
      EXPECT_EQ(o.Call("StartEncrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
      // Three bytes are less than a DES block, so they stay buffered inside the object.
      EXPECT_EQ(o.Call("EncryptBLOB", {Var::Bytes({1, 2, 3})}).hr, S_OK);
    } else if (s == State::kDecrypting) {
      EXPECT_EQ(o.Call("StartDecrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
      // A decrypting run needs a block with valid padding here, because the table calls the Finish
      // methods next and expects S_OK. Finishing with no data at all fails with 0xC2040111.
      EXPECT_EQ(o.Call("DecryptBLOB", {PaddingBlock()}).hr, S_OK);
    }
    // Confirms the starting point, so that a wrong result in a table cell can be put down to the
    // call under test.
    EXPECT_EQ(Probe(o), s);
    return o;
  }
};

// Expected outcome of one call from one state. For S_OK the source is left as "" and is not
// compared.
struct Transition {
  HRESULT code;
  State next;
  const char* source;  // of a state error
};

// One method with its outcome from each of the three states. The call is wrapped in a function
// because the methods take different arguments.
struct Row {
  const char* method;
  std::function<CallResult(const Object&)> call;
  Transition idle, encrypting, decrypting;
};

// Runs 11 methods from 3 states, 33 cells. A refused call has to leave the state as it was, so
// each failing entry names its own starting state as the next one.
TEST_F(IncrementalTest, StateTable) {
  // The source text tells which internal method raised the error. The four Start methods share one
  // source and so do the two BLOB methods, while the string and Finish methods each report their
  // own name.
  const char* kInit = "Iov_c_IncrementalCipherImpl::initialise()";
  const char* kBlob = "Iov_c_IncrementalCipherImpl::intProcessBLOB()";
  const char* kEncStr = "Iov_c_IncrementalCipherImpl::EncryptString()";
  const char* kDecStr = "Iov_c_IncrementalCipherImpl::DecryptString()";
  const char* kFinEnc = "Iov_c_IncrementalCipherImpl::FinishEncrypt()";
  const char* kFinBlob = "Iov_c_IncrementalCipherImpl::FinishDecryptBLOB()";
  const char* kFinStr = "Iov_c_IncrementalCipherImpl::FinishDecryptString()";
  const State I = State::kIdle, E = State::kEncrypting, D = State::kDecrypting;
  // Builds the call for a Start method. The raw form takes key and IV as hex text, 16 digits for
  // the 8-byte DES IV; the other form takes a pass phrase and a salt.
  auto start = [](const char* m, bool raw) {
    return [m, raw](const Object& o) {
      return raw ? o.Call(m, {Var::I4(52), Var::Str8("00112233"), Var::Str8("0011223344556677")})
                 : o.Call(m, {Var::I4(52), Var::Str8("pw"), Var::Str8("saltsalt")});
    };
  };
  // EncryptBLOB and DecryptBLOB succeed in both running states, since the direction was fixed by
  // Start. The string and Finish methods are tied to one direction and answer kEncrypting or
  // kDecrypting in the other.
  const std::vector<Row> table = {
      {"StartEncrypt", start("StartEncrypt", false), {S_OK, E, ""}, {kAlready, E, kInit}, {kAlready, D, kInit}},
      {"StartEncryptRaw", start("StartEncryptRaw", true), {S_OK, E, ""}, {kAlready, E, kInit}, {kAlready, D, kInit}},
      {"StartDecrypt", start("StartDecrypt", false), {S_OK, D, ""}, {kAlready, E, kInit}, {kAlready, D, kInit}},
      {"StartDecryptRaw", start("StartDecryptRaw", true), {S_OK, D, ""}, {kAlready, E, kInit}, {kAlready, D, kInit}},
      {"EncryptBLOB", [](const Object& o) { return o.Call("EncryptBLOB", {Var::Bytes(Pattern(8))}); },
       {kNotInitialised, I, kBlob}, {S_OK, E, ""}, {S_OK, D, ""}},
      {"DecryptBLOB", [](const Object& o) { return o.Call("DecryptBLOB", {Var::Bytes(Pattern(8))}); },
       {kNotInitialised, I, kBlob}, {S_OK, E, ""}, {S_OK, D, ""}},
      {"EncryptString", [](const Object& o) { return o.Call("EncryptString", {Var::Str8("ab")}); },
       {kNotInitialised, I, kEncStr}, {S_OK, E, ""}, {kDecrypting, D, kEncStr}},
      {"DecryptString", [](const Object& o) { return o.Call("DecryptString", {Var::Bytes(Pattern(8))}); },
       {kNotInitialised, I, kDecStr}, {kEncrypting, E, kDecStr}, {S_OK, D, ""}},
      {"FinishEncrypt", [](const Object& o) { return o.Call("FinishEncrypt", {}); }, {kNotInitialised, I, kFinEnc},
       {S_OK, I, ""}, {kDecrypting, D, kFinEnc}},
      {"FinishDecryptBLOB", [](const Object& o) { return o.Call("FinishDecryptBLOB", {}); },
       {kNotInitialised, I, kFinBlob}, {kEncrypting, E, kFinBlob}, {S_OK, I, ""}},
      {"FinishDecryptString", [](const Object& o) { return o.Call("FinishDecryptString", {}); },
       {kNotInitialised, I, kFinStr}, {kEncrypting, E, kFinStr}, {S_OK, I, ""}},
  };
  for (const Row& row : table) {
    for (State from : {I, E, D}) {
      const Transition& t = from == I ? row.idle : from == E ? row.encrypting : row.decrypting;
      SCOPED_TRACE(std::string(row.method) + " in " + Name(from));
      // A new object for each cell, so no cell depends on what an earlier call did.
      Object o = InState(from);
      CallResult r = row.call(o);
      EXPECT_EQ(r.status(), t.code);
      if (FAILED(t.code)) {
        EXPECT_EQ(r.source, t.source);
        // A refused call must not leave a half-made result behind for the caller.
        EXPECT_EQ(r.value.vt(), VT_EMPTY);
      }
      // Checked after successes and failures alike: a call can return the right code and still
      // move to the wrong state.
      EXPECT_EQ(Probe(o), t.next);
    }
  }
}

// One object passes through all these steps, so their order matters: each block starts from the
// state the block before it left behind.
TEST_F(IncrementalTest, FailuresLeaveOrEndStateAsSpecified) {
  // A failed Start leaves the object Idle.
  Object o = NewIncremental();
  // Algorithm 5 is not in the catalogue; the next call has a valid algorithm but no password. Each
  // has its own code.
  EXPECT_EQ(o.Call("StartEncrypt", {Var::I4(5), Var::Str8("pw"), Var::NullStr()}).scode, Code(0xC2050101));
  EXPECT_EQ(o.Call("StartEncrypt", {Var::I4(52), Var::NullStr(), Var::NullStr()}).scode, Code(0xC2050103));
  EXPECT_EQ(Probe(o), State::kIdle);
  // A failed piece keeps the state.
  ASSERT_EQ(o.Call("StartEncrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  // A 2 x 2 byte array has the right element type but two dimensions, and is refused for its shape
  // alone.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  Var two_d;
  two_d.get()->vt = VT_ARRAY | VT_UI1;
  two_d.get()->parray = SafeArrayCreate(VT_UI1, 2, bounds);
  EXPECT_EQ(o.Call("EncryptBLOB", {two_d}).scode, Code(0xC2050105));
  // An empty array is an error for the BLOB methods, unlike the empty string, which EncryptString
  // accepts.
  EXPECT_EQ(o.Call("EncryptBLOB", {Var::Bytes({})}).scode, Code(0xC2050108));
  EXPECT_EQ(o.Call("EncryptBLOB", {Var::I4(3)}).scode, E_INVALIDARG);
  EXPECT_EQ(o.Call("EncryptBLOB", {Var::StrArray({u"a"})}).scode, Code(0xC2050102));
  // A by-reference variant pointing nowhere has to be turned down before it is followed.
  Var null_ref;
  null_ref.get()->vt = VT_BYREF | VT_VARIANT;
  null_ref.get()->pvarVal = nullptr;
  EXPECT_EQ(o.Call("EncryptBLOB", {null_ref}).scode, E_INVALIDARG);
  EXPECT_EQ(Probe(o), State::kEncrypting);
  // A failed Finish still ends the run; the object can start again, also
  // in the other direction.
  ASSERT_EQ(o.Call("FinishEncrypt", {}).hr, S_OK);
  ASSERT_EQ(o.Call("StartDecrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  // Eight bytes make one full block, which is held back, so bad padding cannot show until Finish.
  EXPECT_EQ(o.Call("DecryptBLOB", {Var::Bytes(Pattern(8))}).hr, S_OK);
  CallResult fin = o.Call("FinishDecryptString", {});
  EXPECT_EQ(fin.scode, Code(0xC2040111)) << "random bytes rarely end in valid padding, not these";
  EXPECT_EQ(fin.source, "Cov_c_Cipher::sProcessBlob()");
  EXPECT_EQ(fin.value.vt(), VT_EMPTY);
  // Idle again despite the error; if the run were still open, the StartDecrypt below would be
  // refused with kAlready.
  EXPECT_EQ(Probe(o), State::kIdle);
  ASSERT_EQ(o.Call("StartDecrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  EXPECT_EQ(o.Call("FinishDecryptBLOB", {}).scode, Code(0xC2040111));  // nothing to decrypt
  EXPECT_EQ(Probe(o), State::kIdle);
}

// Cutting the input differently must not change the joined output. Each catalogue row gets four
// trials, and the fixed seed makes a failure repeatable.
TEST_F(IncrementalTest, PiecesEqualOneShotOnEveryRow) {
  std::mt19937 rng(11);
  Object one_shot = NewCipher();
  for (const auto& row : cipher_test::ReferenceRows()) {
    SCOPED_TRACE(row.algorithm);
    for (int trial = 0; trial < 4; ++trial) {
      // Pieces of random length, given as arrays or (even lengths) as strings.
      Bytes data;
      Object enc = NewIncremental();
      ASSERT_EQ(enc.Call("StartEncrypt", {Var::I4(row.algorithm), Var::Str8("pw"), Var::Str8("saltsalt")}).hr, S_OK);
      Bytes pieces_out;
      for (int piece = 0, count = 1 + static_cast<int>(rng() % 6); piece < count; ++piece) {
        // Lengths run from 0 to 18, so pieces fall short of, fill or cross blocks of 8 and 16
        // bytes.
        const size_t len = rng() % 19;
        const Bytes bytes = Pattern(len, static_cast<uint8_t>(rng()));
        // Zero counts as even, so an empty piece either goes in as an empty string or is skipped
        // below; EncryptBLOB would refuse it as an array.
        if (len % 2 == 0 && rng() % 2 == 0) {
          CallResult r = enc.Call("EncryptString", {Var::Str(AsUtf16(bytes))});
          ASSERT_EQ(r.hr, S_OK);
          Append(&pieces_out, r);
        } else if (len > 0) {
          CallResult r = enc.Call("EncryptBLOB", {Var::Bytes(bytes)});
          ASSERT_EQ(r.hr, S_OK);
          Append(&pieces_out, r);
        } else {
          continue;
        }
        // Reached only for pieces the object accepted, so data is exactly the plain text of the
        // run.
        data.insert(data.end(), bytes.begin(), bytes.end());
      }
      CallResult fin = enc.Call("FinishEncrypt", {});
      ASSERT_EQ(fin.hr, S_OK);
      Append(&pieces_out, fin);
      // When every piece was empty, Finish still had to succeed, but there is no data left to
      // compare.
      if (data.empty()) continue;
      CallResult whole =
          one_shot.Call("EncryptBLOB", {Var::I4(row.algorithm), Var::Str8("pw"), Var::Str8("saltsalt"), Var::Bytes(data)});
      ASSERT_EQ(whole.hr, S_OK);
      EXPECT_EQ(Hex(pieces_out), Hex(whole.value.bytes()));

      // And back, in other pieces.
      Object dec = NewIncremental();
      ASSERT_EQ(dec.Call("StartDecrypt", {Var::I4(row.algorithm), Var::Str8("pw"), Var::Str8("saltsalt")}).hr, S_OK);
      Bytes plain;
      for (size_t pos = 0; pos < pieces_out.size();) {
        // Takes 1 to 11 bytes, capped at what is left: with 16 bytes in all and pos at 10, at most
        // 6. A length of at least 1 guarantees that the loop ends.
        const size_t len = std::min<size_t>(1 + rng() % 11, pieces_out.size() - pos);
        CallResult r = dec.Call("DecryptBLOB", {Var::Bytes(Bytes(pieces_out.begin() + static_cast<long>(pos),
                                                                 pieces_out.begin() + static_cast<long>(pos + len)))});
        ASSERT_EQ(r.hr, S_OK);
        Append(&plain, r);
        pos += len;
      }
      CallResult end = dec.Call("FinishDecryptBLOB", {});
      ASSERT_EQ(end.hr, S_OK);
      Append(&plain, end);
      // Holds only if the object carried partial blocks over between calls and removed the padding
      // in Finish.
      EXPECT_EQ(plain, data);
    }
  }
}

// Traces the buffering by size. The first 5 bytes fill no block and return 0 bytes; 5 more make
// 10, so 8 come out and 2 wait; Finish pads those 2 to a last block of 8. The total is 16 bytes.
TEST_F(IncrementalTest, DesCbcFivePlusFiveBytes) {
  Object o = NewIncremental();
  ASSERT_EQ(o.Call("StartEncrypt", {Var::I4(52), Var::Str8("pw"), Var::Str8("12345678")}).hr, S_OK);
  CallResult a = o.Call("EncryptBLOB", {Var::Bytes(Pattern(5))});
  CallResult b = o.Call("EncryptBLOB", {Var::Bytes(Pattern(5, 66))});
  CallResult c = o.Call("FinishEncrypt", {});
  ASSERT_EQ(a.hr, S_OK);
  // A piece with no output yet still returns a byte array, of length zero, not an empty variant.
  EXPECT_EQ(a.value.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(a.value.bytes().size(), 0u);
  EXPECT_EQ(b.value.bytes().size(), 8u);
  EXPECT_EQ(c.value.bytes().size(), 8u);
  Bytes all = Pattern(5), out;
  const Bytes second = Pattern(5, 66);
  all.insert(all.end(), second.begin(), second.end());
  Append(&out, b);
  Append(&out, c);
  Bytes key, iv;
  // Derives key and IV independently of the object, from the same pass phrase and salt.
  cipher_test::ReferenceKey(cipher_test::RefRow(52), u"pw", std::string("12345678"), &key, &iv);
  EXPECT_EQ(Hex(out), Hex(*cipher_test::ReferenceCrypt(cipher_test::RefRow(52), key, iv, all, true)));
  // The last block holds the 2 remaining bytes and 6 bytes of padding.
  Bytes tail(all.begin() + 8, all.end());
  tail.insert(tail.end(), 6, 6);
  // In CBC the previous cipher block acts as the IV of the next, so the first 8 output bytes are
  // passed as IV. The tail is already a full block, so the reference adds a padding block of its
  // own; that is why only its first 8 bytes are compared.
  const auto last = cipher_test::ReferenceCrypt(cipher_test::RefRow(52), key,
                                                Bytes(out.begin(), out.begin() + 8), tail, true);
  EXPECT_EQ(Hex(Bytes(out.begin() + 8, out.end())), Hex(Bytes(last->begin(), last->begin() + 8)));
}

// A complete block may turn out to be the last one, and only Finish can know that its padding must
// be removed. The 5 plain bytes become one block of 8, the piece returns nothing, and Finish
// returns the 5.
TEST_F(IncrementalTest, DecryptingHoldsBackTheLastBlock) {
  Object c = NewCipher();
  CallResult enc = c.Call("EncryptBLOB", {Var::I4(52), Var::Str8("pw"), Var::NullStr(), Var::Bytes(Pattern(5))});
  ASSERT_EQ(enc.value.bytes().size(), 8u);
  Object o = NewIncremental();
  ASSERT_EQ(o.Call("StartDecrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  CallResult piece = o.Call("DecryptBLOB", {enc.value});
  ASSERT_EQ(piece.hr, S_OK);
  EXPECT_EQ(piece.value.bytes().size(), 0u);
  CallResult fin = o.Call("FinishDecryptBLOB", {});
  ASSERT_EQ(fin.hr, S_OK);
  EXPECT_EQ(fin.value.bytes(), Pattern(5));
}

// RC4 has no blocks to wait for, so all 3 bytes are decrypted at once. 'A', 0 forms one character;
// 'B' has no partner, is dropped and is not kept for the next call.
TEST_F(IncrementalTest, DecryptStringDropsOddBytePerPiece) {
  Object c = NewCipher();
  CallResult enc = c.Call("EncryptBLOB", {Var::I4(257), Var::Str8("pw"), Var::NullStr(), Var::Bytes({'A', 0, 'B'})});
  Object o = NewIncremental();
  ASSERT_EQ(o.Call("StartDecrypt", {Var::I4(257), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  CallResult s = o.Call("DecryptString", {enc.value});
  ASSERT_EQ(s.hr, S_OK);
  EXPECT_EQ(s.value.str(), "A");
  CallResult fin = o.Call("FinishDecryptString", {});
  ASSERT_EQ(fin.hr, S_OK);
  // With nothing left, Finish returns a real string of length zero, which a caller can tell from a
  // null one.
  EXPECT_FALSE(fin.value.is_null_bstr());
  EXPECT_EQ(fin.value.str(), "");
}

// An absent string fails while an empty one succeeds with an empty array. The second call also
// shows that the failure did not end the run.
TEST_F(IncrementalTest, EncryptStringAbsentAndEmpty) {
  Object o = NewIncremental();
  ASSERT_EQ(o.Call("StartEncrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  CallResult absent = o.Call("EncryptString", {Var::NullStr()});
  EXPECT_EQ(absent.scode, E_FAIL);
  EXPECT_EQ(absent.source, "Cov_c_Cipher::sProcessBlob()");
  CallResult empty = o.Call("EncryptString", {Var::Str8("")});
  ASSERT_EQ(empty.hr, S_OK);
  EXPECT_EQ(empty.value.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(empty.value.bytes().size(), 0u);
}

// Calls each BLOB method against its name. The object is used for both directions in turn, which
// needs the Finish call in between.
TEST_F(IncrementalTest, BlobMethodsFollowTheStartDirection) {
  Object c = NewCipher();
  CallResult enc = c.Call("EncryptBLOB", {Var::I4(35), Var::Str8("pw"), Var::NullStr(), Var::Bytes(Pattern(16))});
  Object o = NewIncremental();
  ASSERT_EQ(o.Call("StartDecrypt", {Var::I4(35), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  Bytes plain;
  Append(&plain, o.Call("EncryptBLOB", {enc.value}));  // decrypts
  Append(&plain, o.Call("FinishDecryptBLOB", {}));
  EXPECT_EQ(plain, Pattern(16));
  ASSERT_EQ(o.Call("StartEncrypt", {Var::I4(35), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  Bytes cipher_text;
  Append(&cipher_text, o.Call("DecryptBLOB", {Var::Bytes(Pattern(16))}));  // encrypts
  Append(&cipher_text, o.Call("FinishEncrypt", {}));
  // Same algorithm, password and absent salt as the one-shot call, so the bytes must match
  // exactly.
  EXPECT_EQ(cipher_text, enc.value.bytes());
}

TEST_F(IncrementalTest, RawKeysAndIvs) {
  Object o = NewIncremental();
  // IV text: at least twice the IV length, odd lengths allowed.
  EXPECT_EQ(o.Call("StartEncryptRaw", {Var::I4(52), Var::Str8("00112233"), Var::Str8("001122334455667")}).scode,
            Code(0xC205010E));
  // Algorithm 49 is an ECB row, yet the catalogue gives it an IV length of 8, so the raw form
  // insists on IV text here too.
  EXPECT_EQ(o.Call("StartEncryptRaw", {Var::I4(49), Var::Str8("00112233"), Var::NullStr()}).scode, Code(0xC205010E));
  EXPECT_EQ(o.Call("StartEncryptRaw", {Var::I4(52), Var::Str8(""), Var::Str8("0011223344556677")}).scode,
            Code(0xC2050103));
  // The refused Starts left the object Idle, so the cases below can go on using it.
  EXPECT_EQ(Probe(o), State::kIdle);

  struct Case {
    int algorithm;
    const char* key_hex;
    const char* iv_hex;  // null: absent
    Bytes key, iv;       // what they must decode to
  };
  // Two hex digits make a byte. In the odd case "010203040506071", 14 digits give the bytes 1 to 7
  // and the lone '1' becomes the high half of 0x19. Algorithm 257 has no IV, so its text may be
  // absent.
  const Case cases[] = {
      {52, "0011223344556677", "0011223344556677", Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
       Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
      // A short key is completed with zeros.
      {19, "00112233", "a0a1a2a3a4a5a6a7", Bytes{0, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7}},
      // Odd key text: the last digit pairs with the terminator (digit value 9).
      {52, "010203040506071", "0000000000000000", Bytes{1, 2, 3, 4, 5, 6, 7, 0x19}, Bytes(8, 0)},
      {257, "000102030405060708090a0b0c0d0e0f", nullptr,
       Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, Bytes{}},
  };
  // Twenty bytes are two DES-sized blocks and 4 bytes over, so the block ciphers go through both
  // chaining and padding.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_hex);
    const Var iv = c.iv_hex ? Var::Str8(c.iv_hex) : Var::NullStr();
    ASSERT_EQ(o.Call("StartEncryptRaw", {Var::I4(c.algorithm), Var::Str8(c.key_hex), iv}).hr, S_OK);
    Bytes out;
    Append(&out, o.Call("EncryptBLOB", {Var::Bytes(Pattern(20))}));
    Append(&out, o.Call("FinishEncrypt", {}));
    const auto expected = cipher_test::ReferenceCrypt(cipher_test::RefRow(c.algorithm), c.key, c.iv, Pattern(20), true);
    EXPECT_EQ(Hex(out), Hex(*expected));
    // Starting to decrypt on the same object works because FinishEncrypt closed the run before it.
    ASSERT_EQ(o.Call("StartDecryptRaw", {Var::I4(c.algorithm), Var::Str8(c.key_hex), iv}).hr, S_OK);
    Bytes back;
    Append(&back, o.Call("DecryptBLOB", {Var::Bytes(out)}));
    Append(&back, o.Call("FinishDecryptBLOB", {}));
    EXPECT_EQ(back, Pattern(20));
  }
}

// The object offers IConnectionPointContainer but has no event source behind it, so clients that
// look for events get a defined refusal.
TEST_F(IncrementalTest, AnswersItsInterfacesWithoutConnectionPoints) {
  Object o = NewIncremental();
  for (const IID* iid : {&IID_Iov_c_IncrementalCipher, &IID_IDispatch, &IID_ISupportErrorInfo, &IID_IObjectSafety,
                         &IID_IConnectionPointContainer}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(o.get()->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    // A successful QueryInterface hands over a reference, which has to be released.
    if (p) p->Release();
  }
  IConnectionPointContainer* cpc = nullptr;
  ASSERT_EQ(o.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
  // A deliberately non-null start value, never dereferenced: the check for nullptr below passes
  // only if the call writes the out parameter itself.
  IConnectionPoint* cp = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(cpc->FindConnectionPoint(DIID__Iov_c_IncrementalCipherEvents, &cp), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp, nullptr);
  cpc->Release();
}

// Calls the interface directly, so that null can be passed where the result should go.
TEST_F(IncrementalTest, MissingOutParametersAreRefused) {
  Object o = NewIncremental();
  Iov_c_IncrementalCipher* c = nullptr;
  ASSERT_EQ(o.get()->QueryInterface(IID_Iov_c_IncrementalCipher, reinterpret_cast<void**>(&c)), S_OK);
  ASSERT_EQ(o.Call("StartEncrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  Var data = Var::Bytes({1, 2, 3});
  EXPECT_EQ(c->EncryptBLOB(*data.get(), nullptr), E_POINTER);
  // Refused for its missing result pointer, yet this Finish still ends the run, as the probe after
  // it shows.
  EXPECT_EQ(c->FinishEncrypt(nullptr), E_POINTER);
  EXPECT_EQ(Probe(o), State::kIdle);
  ASSERT_EQ(o.Call("StartDecrypt", {Var::I4(52), Var::Str8("pw"), Var::NullStr()}).hr, S_OK);
  EXPECT_EQ(c->DecryptString(*data.get(), nullptr), E_POINTER);
  EXPECT_EQ(c->FinishDecryptString(nullptr), E_POINTER);
  c->Release();
}

}  // namespace
