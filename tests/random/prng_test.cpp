// The random generator object and the background collector, driven
// late-bound through objects created in this binary (which links the core
// and so has its own copy of the process-wide generator state, loaded by the
// environment below as the module's load step would).
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneLib.h"
#include "error_codes.h"
#include "files.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "in_process.h"
#include "loaded_module.h"
#include "module/module.h"
#include "random/Cov_c_PRNGenerator.h"
#include "random/prng_state.h"
#include "test_support.h"

using ovtest::CallResult;
using ovtest::Object;
using ovtest::Var;

namespace {

using namespace ovtest::codes;

// The call runs while statics are initialised, before the tests start, and the constant exists
// just to trigger it. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ovtest::LoadedModule);

Object NewGenerator() { return ovtest::NewObject<ov::Cov_c_PRNGenerator>(); }

using ovtest::ReadFile;
using ovtest::TempPath;
using ovtest::WriteFile;

// Records what SeedBytes mixes in on one thread (the collector mixes in
// beside it on its own).
struct SeedRecorder {
  // The observer is a plain function pointer with no room for an object, so the recorder's state
  // is static and two recorders must not be alive at once. The lock guards it because the
  // collector's thread can call Observe too.
  static std::mutex lock;
  static std::thread::id thread;
  static std::vector<std::vector<uint8_t>> pieces;

  static void Observe(const void* bytes, size_t n) {
    std::lock_guard<std::mutex> hold(lock);
    // Pieces from other threads are dropped, so a collector sample that falls into a test does not
    // disturb the expected list.
    if (std::this_thread::get_id() != thread) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Each call is copied as a piece of its own, which lets the tests check how the input was
    // divided as well as its content.
    pieces.emplace_back(p, p + n);
  }
  SeedRecorder() {
    std::lock_guard<std::mutex> hold(lock);
    thread = std::this_thread::get_id();
    pieces.clear();
    // The observer goes in last, once the thread and the empty list are in place, so that no call
    // is judged by the state of the recorder before it.
    ov::SetSeedObserverForTesting(&Observe);
  }
  ~SeedRecorder() { ov::SetSeedObserverForTesting(nullptr); }
  // Hands the pieces over and leaves the list in a moved-from state, so it is meant to be called
  // once per recorder. The move has to be written out because pieces is a static member, which a
  // plain return would copy.
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> hold(lock);
    return std::move(pieces);
  }
};
std::mutex SeedRecorder::lock;
std::thread::id SeedRecorder::thread;
std::vector<std::vector<uint8_t>> SeedRecorder::pieces;

int AcceptSeed(const void*, int) { return 1; }
// OpenSSL takes 0 from this function as a failed draw.
int RefuseBytes(unsigned char*, int) { return 0; }
int AcceptAdd(const void*, int, double) { return 1; }
int ReadyStatus() { return 1; }
// The slots are seed, bytes, cleanup, add, pseudorand and status. Seeding succeeds and the status
// says ready, so the failure first appears when bytes are drawn, which is the path the tests want.
const RAND_METHOD kRefusingMethod = {&AcceptSeed, &RefuseBytes, nullptr, &AcceptAdd, &RefuseBytes, &ReadyStatus};

// A generator that refuses every draw, installed for the life of the object.
class RefusingGenerator {
 public:
  // The current method is saved before it is replaced. The replacement holds for the whole
  // process, other threads included, so the tests keep this object in a small scope around the
  // call under test.
  RefusingGenerator() : previous_(RAND_get_rand_method()) { RAND_set_rand_method(&kRefusingMethod); }
  ~RefusingGenerator() { RAND_set_rand_method(previous_); }

 private:
  const RAND_METHOD* previous_;
};

using ovtest::FileSizeLimit;
using ovtest::HiddenEntries;

// --- GetRandomBytes ---------------------------------------------------------------

TEST(PrngGetRandomBytes, ReturnsFreshBytesWithTheStartIndexAsLowerBound) {
  Object generator = NewGenerator();
  ov::SetArrayStartIndex(3);
  CallResult first = generator.Call("GetRandomBytes", {Var::I4(16)});
  CallResult second = generator.Call("GetRandomBytes", {Var::I4(16)});
  CallResult empty = generator.Call("GetRandomBytes", {Var::I4(0)});
  // The start index is shared by the process. It is put back before the first ASSERT, since a
  // failed ASSERT leaves the test at once and would pass the 3 on to later tests.
  ov::SetArrayStartIndex(0);
  ASSERT_EQ(first.hr, S_OK);
  ASSERT_EQ(second.hr, S_OK);
  EXPECT_EQ(first.value.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(first.value.lower_bound(), 3);
  // With a lower bound of 3, sixteen elements end at 3 + 16 - 1 = 18.
  EXPECT_EQ(first.value.upper_bound(), 18);
  EXPECT_EQ(first.value.bytes().size(), 16u);
  EXPECT_NE(first.value.bytes(), second.value.bytes());
  // Zero is a valid count: the result is still a byte array with the set lower bound, but it has
  // no elements.
  ASSERT_EQ(empty.hr, S_OK);
  EXPECT_EQ(empty.value.vt(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(empty.value.lower_bound(), 3);
  EXPECT_TRUE(empty.value.bytes().empty());
}

TEST(PrngGetRandomBytes, NegativeCountCannotBeAllocated) {
  Object generator = NewGenerator();
  CallResult r = generator.Call("GetRandomBytes", {Var::I4(-1)});
  EXPECT_EQ(r.status(), kNoArray);
  EXPECT_EQ(r.source, "Cov_c_PRNGenerator::sGetRandomBytes()");
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test; what follows the line break is left open and printed on failure.
  EXPECT_EQ(r.description.rfind("Could not allocate array.\r\n", 0), 0u) << r.description;
  EXPECT_EQ(r.value.vt(), VT_EMPTY);

  // The static method is called directly as well, because the late-bound call does not show what
  // happens to the out pointer. It starts as 1, so null proves that it was cleared.
  SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(ov::Cov_c_PRNGenerator::sGetRandomBytes(-1, &array), kNoArray);
  EXPECT_EQ(array, nullptr);
}

TEST(PrngGetRandomBytes, RefusedDrawIsReportedNotReturned) {
  SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(1);
  HRESULT hr;
  {
    // The scope ends before the checks, so the real generator is back even if one of them leaves
    // the test early.
    RefusingGenerator refusing;
    hr = ov::Cov_c_PRNGenerator::sGetRandomBytes(32, &array);
  }
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(array, nullptr);
  std::string description, source;
  ASSERT_TRUE(ovtest::ThreadErrorInfo(&description, &source));
  EXPECT_EQ(source, "Cov_c_PRNGenerator::sGetRandomBytes()");
  EXPECT_EQ(description.rfind("Unspecified error\r\n", 0), 0u) << description;
  // Error info belongs to the thread, so it is cleared to keep this failure from being read by a
  // later test.
  SetErrorInfo(0, nullptr);
}

// --- SaveToFile and LoadFile ----------------------------------------------------------

TEST(PrngSaveToFile, WritesOwnerOnly1024FreshBytesAndReplacesThem) {
  Object generator = NewGenerator();
  const std::string path = TempPath("seed.rnd");
  ASSERT_EQ(generator.Call("SaveToFile", {Var::Str8(path)}).hr, S_OK);
  const std::vector<uint8_t> first = ReadFile(path);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permissions; 0600 is read and
  // write for the owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(generator.Call("SaveToFile", {Var::Str8(path)}).hr, S_OK);
  const std::vector<uint8_t> second = ReadFile(path);
  EXPECT_EQ(first.size(), 1024u);
  EXPECT_EQ(second.size(), 1024u);
  EXPECT_NE(first, second);
  // Saving must leave no hidden file behind in the directory, such as one written first and then
  // renamed over the target.
  EXPECT_TRUE(HiddenEntries(ovtest::TempDir()).empty());
}

TEST(PrngSaveToFile, BadNamesAndUnusableTargetsAreRefused) {
  Object generator = NewGenerator();
  const std::string dir = TempPath("seed-dir");
  std::filesystem::create_directory(dir);
  // A missing name is a bad argument, while a name that cannot be used as a file is an open
  // failure. The latter cases are an existing directory, a missing parent directory and a name
  // with a null character inside.
  struct Case {
    Var name;
    HRESULT code;
  } cases[] = {
      {Var::Str8(""), E_INVALIDARG},
      {Var::NullStr(), E_INVALIDARG},
      {Var::Str8(dir), kCannotOpenOutput},
      {Var::Str8(TempPath("no-such-dir/seed.rnd")), kCannotOpenOutput},
      {Var::Str(ovtest::Utf16(TempPath("nul")) + u'\0' + u"x"), kCannotOpenOutput},
  };
  for (Case& c : cases) {
    CallResult r = generator.Call("SaveToFile", {c.name});
    EXPECT_EQ(r.status(), c.code) << c.name.str();
    EXPECT_EQ(r.source, "Cov_c_PRNGenerator::sSaveToFile()");
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The last name continues after its null character. Had it been cut there, a file called "nul"
  // would now exist, so its absence shows that the whole name was refused.
  EXPECT_FALSE(std::filesystem::exists(TempPath("nul")));
}

TEST(PrngSaveToFile, FailedWriteIsReportedAndKeepsTheOldSeedFile) {
  Object generator = NewGenerator();
  const std::string path = TempPath("kept.rnd");
  ASSERT_EQ(generator.Call("SaveToFile", {Var::Str8(path)}).hr, S_OK);
  const std::vector<uint8_t> before = ReadFile(path);
  CallResult r;
  {
    // The limit of 512 is half of the 1024 bytes a seed file takes, so the file can be opened but
    // not written in full. The scope lifts the limit again before the old content is read back.
    FileSizeLimit limit(512);
    r = generator.Call("SaveToFile", {Var::Str8(path)});
  }
  EXPECT_EQ(r.status(), kCannotSaveSeed);
  EXPECT_EQ(r.description.rfind("Failed to save PRNG state to a file.\r\n", 0), 0u) << r.description;
  EXPECT_NE(r.description.find("System error: "), std::string::npos) << r.description;
  EXPECT_EQ(ReadFile(path), before);

  HRESULT refused;
  {
    // Here the draw fails rather than the write, so the result is E_FAIL and not kCannotSaveSeed.
    // In both cases the earlier file must survive byte for byte.
    RefusingGenerator refusing;
    ov::Bstr name(ov::AllocBstr(ovtest::Utf16(path)));
    refused = ov::Cov_c_PRNGenerator::sSaveToFile(name.get());
  }
  EXPECT_EQ(refused, E_FAIL);
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_TRUE(HiddenEntries(ovtest::TempDir()).empty());
}

TEST(PrngLoadFile, MixesTheWholeFileIn2048BytePieces) {
  Object generator = NewGenerator();
  std::vector<uint8_t> content(5000);
  // The cast keeps the low eight bits, so the bytes run 7, 38, 69 and so on; at index 9 the sum
  // 286 wraps to 30.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::string path = TempPath("load5000.bin");
  WriteFile(path, content);
  const std::string empty = TempPath("empty.bin");
  WriteFile(empty, {});

  std::vector<std::vector<uint8_t>> pieces;
  {
    SeedRecorder recorder;
    ASSERT_EQ(generator.Call("LoadFile", {Var::Str8(path)}).hr, S_OK);
    // The pieces are taken while the recorder is still installed, and kept in a variable outside
    // the scope for the checks below.
    pieces = recorder.Take();
  }
  // 5000 bytes make two full pieces of 2048 and a rest of 904. Joining them must give the file
  // back, so nothing is lost, repeated or padded.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 2048u);
  EXPECT_EQ(pieces[1].size(), 2048u);
  EXPECT_EQ(pieces[2].size(), 904u);
  std::vector<uint8_t> joined;
  for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
  EXPECT_EQ(joined, content);

  {
    SeedRecorder recorder;
    EXPECT_EQ(generator.Call("LoadFile", {Var::Str8(empty)}).hr, S_OK);
    // An empty file counts as a success, but it must not lead to a mixing call with zero bytes.
    EXPECT_TRUE(recorder.Take().empty());
  }
}

TEST(PrngLoadFile, MissingFilesDirectoriesAndNoNameAreRefused) {
  Object generator = NewGenerator();
  // A directory is refused with the same code as a missing file, whereas an empty or null name is
  // turned down as an argument.
  struct Case {
    Var name;
    HRESULT code;
  } cases[] = {
      {Var::Str8(TempPath("missing.rnd")), kCannotOpenInput},
      {Var::Str8(ovtest::TempDir()), kCannotOpenInput},
      {Var::Str8(""), E_INVALIDARG},
      {Var::NullStr(), E_INVALIDARG},
  };
  for (Case& c : cases) {
    CallResult r = generator.Call("LoadFile", {c.name});
    EXPECT_EQ(r.status(), c.code) << c.name.str();
    EXPECT_EQ(r.source, "Cov_c_PRNGenerator::sLoadFile()");
  }
}

// --- Seed -------------------------------------------------------------------------------

Var Typed(VARTYPE vt, const void* value, size_t n) {
  Var v;
  v.get()->vt = vt;
  std::memcpy(&v.get()->llVal, value, n);
  return v;
}

// Gives a value's bytes as the machine stores them, so the expected floating-point bytes need not
// be written out by hand.
std::vector<uint8_t> BytesOf(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

TEST(PrngSeed, MixesTheBytesOfEachSupportedType) {
  Object generator = NewGenerator();
  const int8_t i1 = -2;
  const uint16_t ui2 = 0xBEEF;
  const uint32_t ui4 = 0x01020304;
  const float r4 = 1.25f;
  const double r8 = -2.5;
  const int64_t cy = 123456789012345;
  const double date = 45000.75;
  const int32_t err = static_cast<int32_t>(0x80020004);
  const int32_t elements[] = {1, 258};
  // The last case refers to this variant instead of copying it, so it must outlive the table.
  Var inner = Var::I4(7);
  // The expected bytes are the value's memory, low byte first: -3 as a 16-bit integer is FD FF,
  // and 258 as a 32-bit integer is 02 01 00 00. True is stored as -1, hence FF FF. Strings give
  // their UTF-16 units without a terminator. An array gives its elements, with the lower bound of
  // 5 leaving no trace, and a reference is followed to the 7 it points at.
  struct Case {
    const char* what;
    Var value;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"VT_I1", Typed(VT_I1, &i1, 1), {0xFE}},
      {"VT_UI1", Typed(VT_UI1, "\x9A", 1), {0x9A}},
      {"VT_I2", Var::I2(-3), {0xFD, 0xFF}},
      {"VT_UI2", Typed(VT_UI2, &ui2, 2), {0xEF, 0xBE}},
      {"VT_BOOL", Var::Bool(true), {0xFF, 0xFF}},
      {"VT_I4", Var::I4(0x01020304), {0x04, 0x03, 0x02, 0x01}},
      {"VT_UI4", Typed(VT_UI4, &ui4, 4), {0x04, 0x03, 0x02, 0x01}},
      {"VT_INT", Typed(VT_INT, &ui4, 4), {0x04, 0x03, 0x02, 0x01}},
      {"VT_UINT", Typed(VT_UINT, &ui4, 4), {0x04, 0x03, 0x02, 0x01}},
      {"VT_R4", Typed(VT_R4, &r4, 4), BytesOf(&r4, 4)},
      {"VT_ERROR", Typed(VT_ERROR, &err, 4), {0x04, 0x00, 0x02, 0x80}},
      {"VT_R8", Var::R8(r8), BytesOf(&r8, 8)},
      {"VT_CY", Typed(VT_CY, &cy, 8), BytesOf(&cy, 8)},
      {"VT_DATE", Var::Date(date), BytesOf(&date, 8)},
      {"VT_BSTR", Var::Str(u"a\u00e9"), {0x61, 0x00, 0xE9, 0x00}},
      {"VT_ARRAY|VT_UI1", Var::Bytes({1, 2, 3}, 5), {1, 2, 3}},
      {"VT_ARRAY|VT_I4", Var::Array(VT_I4, elements, 2), {1, 0, 0, 0, 2, 1, 0, 0}},
      {"VT_BYREF|VT_VARIANT", Var::RefTo(inner.get()), {7, 0, 0, 0}},
  };
  for (Case& c : cases) {
    SeedRecorder recorder;
    CallResult r = generator.Call("Seed", {c.value});
    ASSERT_EQ(r.hr, S_OK) << c.what;
    const auto pieces = recorder.Take();
    // Each value must arrive in a single mixing call; the recorder has already left out what the
    // collector adds from its own thread.
    ASSERT_EQ(pieces.size(), 1u) << c.what;
    EXPECT_EQ(pieces[0], c.expected) << c.what;
  }
}

// Two dimensions, the second empty: dimension 1 counts elements, but the
// array has no cells and its data block holds none of them.
Var BytesWithAnEmptyDimension() {
  // Each bound is an element count followed by a lower index, so the array has 6 x 0 = 0 cells. A
  // size taken from the first dimension alone would give 6 bytes that do not exist.
  SAFEARRAYBOUND bounds[2] = {{6, 0}, {0, 0}};
  Var v;
  v.get()->vt = VT_ARRAY | VT_UI1;
  v.get()->parray = SafeArrayCreate(VT_UI1, 2, bounds);
  // An ASSERT cannot be used in a function that returns a value, so a failed allocation is
  // recorded and the variant is returned all the same.
  EXPECT_NE(v.get()->parray, nullptr);
  return v;
}

TEST(PrngSeed, UnsupportedTypesAndEmptyValuesAreRefused) {
  Object generator = NewGenerator();
  const int64_t i8 = 5;
  IDispatch* self = generator.get();
  // An empty array's upper bound is its lower bound minus one, which at the lowest LONG value no
  // longer fits in a LONG; that case guards the length calculation. VT_I8 is refused although
  // VT_CY, equally wide, is accepted, so support depends on the type and not on the size.
  struct Case {
    const char* what;
    Var value;
  } cases[] = {
      {"empty string", Var::Str(u"")},
      {"null string", Var::NullStr()},
      {"empty array", Var::Bytes({})},
      {"two dimensions, one empty", BytesWithAnEmptyDimension()},
      {"empty array at the lowest index", Var::Bytes({}, std::numeric_limits<LONG>::min())},
      {"VT_EMPTY", Var::Empty()},
      {"object", Var::Dispatch(self)},
      {"VT_I8", Typed(VT_I8, &i8, 8)},
  };
  for (Case& c : cases) {
    SeedRecorder recorder;
    CallResult r = generator.Call("Seed", {c.value});
    EXPECT_EQ(r.status(), E_INVALIDARG) << c.what;
    EXPECT_EQ(r.source, "Cov_c_PRNGenerator::sSeed()") << c.what;
    // A refused value must leave the generator untouched: no part of it may be mixed in before the
    // error is returned.
    EXPECT_TRUE(recorder.Take().empty()) << c.what;
  }
}

// --- The collector ------------------------------------------------------------------------

uint64_t SamplesDuring(std::chrono::milliseconds period) {
  // The counter keeps running across tests, so just the difference over the period means anything.
  const uint64_t before = ov::CollectorSampleCount();
  std::this_thread::sleep_for(period);
  return ov::CollectorSampleCount() - before;
}

// A sample is taken every f +- 100 ms plus up to 198 ms of random sleeps:
// with f = 100 at most every 400 ms and on average every 200; with f = 0
// (500 ms) at least 400 ms apart. The bounds leave room for a busy machine.
TEST(PrngCollector, SamplesAtTheSetCadenceAndStopsForANegativeFrequency) {
  ASSERT_TRUE(ov::CollectorRunning());
  Object generator = NewGenerator();
  ASSERT_EQ(generator.Put("SeedUpdateFrequency", Var::I2(100)).hr, S_OK);
  EXPECT_EQ(ov::SeedUpdateFrequency(), 100);
  // The pause lets the collector finish a wait begun under the earlier frequency, so that counting
  // starts at the new pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // At the slowest pace, 400 ms apart, 1200 ms hold about three samples, and the lower limit of 2
  // allows for one lost. The average of 200 ms gives about six.
  const uint64_t fast = SamplesDuring(std::chrono::milliseconds(1200));
  EXPECT_GE(fast, 2u);
  EXPECT_LE(fast, 13u);

  ASSERT_EQ(generator.Put("SeedUpdateFrequency", Var::I2(0)).hr, S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Samples at least 400 ms apart fit at most four times into 1200 ms, counting both ends. The
  // longest gap is 500 + 100 + 198 = 798 ms, so at least one falls inside.
  const uint64_t slow = SamplesDuring(std::chrono::milliseconds(1200));
  EXPECT_GE(slow, 1u);
  EXPECT_LE(slow, 4u);
  EXPECT_LT(slow, fast);
  RecordProperty("samples_at_100ms", static_cast<int>(fast));
  RecordProperty("samples_at_0ms", static_cast<int>(slow));

  ASSERT_EQ(generator.Put("SeedUpdateFrequency", Var::I2(-1)).hr, S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(SamplesDuring(std::chrono::milliseconds(1000)), 0u);
  // A negative frequency stops the sampling but not the thread, which can take up a new frequency
  // later.
  EXPECT_TRUE(ov::CollectorRunning());

  // The frequency is shared by the process, so the default is put back for the tests that follow.
  ASSERT_EQ(generator.Put("SeedUpdateFrequency", Var::I2(ov::kDefaultSeedUpdateFrequency)).hr, S_OK);
}

TEST(PrngCollector, UnloadEndsTheThreadPromptlyAndLoadRestartsIt) {
  // The three values put the thread into different waits: a very long one, a very short one, and
  // the idle state without samples. Unloading must end each of them.
  for (int16_t frequency : {int16_t{29999}, int16_t{1}, int16_t{-1}}) {
    ov::SetSeedUpdateFrequency(frequency);
    // The pause gives the thread time to enter its wait, so that the unload really has to
    // interrupt it.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const auto start = std::chrono::steady_clock::now();
    ov::RandomOnUnload();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ov::CollectorRunning());
    // With a frequency of 29999 ms, an unload that waited for the next sample would miss this
    // limit by far; the thread has to be woken.
    EXPECT_LT(took, std::chrono::milliseconds(300)) << frequency;
    // The generator keeps working without the lock, as before load.
    SAFEARRAY* array = nullptr;
    EXPECT_EQ(ov::Cov_c_PRNGenerator::sGetRandomBytes(8, &array), S_OK);
    SafeArrayDestroy(array);
    ov::RandomOnLoad();
    EXPECT_TRUE(ov::CollectorRunning());
    // Loading resets the frequency to the default, so each round starts from the same state and
    // the last one leaves the collector running for later tests.
    EXPECT_EQ(ov::SeedUpdateFrequency(), ov::kDefaultSeedUpdateFrequency);
  }
}

TEST(PrngCollector, ClientThreadsDrawWhileTheCollectorMixes) {
  ov::SetSeedUpdateFrequency(1);  // a sample every hundred milliseconds or so
  constexpr int kThreads = 4;
  constexpr int kMinDraws = 150;
  constexpr uint64_t kMinSamples = 3;
  const uint64_t samples_before = ov::CollectorSampleCount();
  // The deadline keeps the threads from drawing forever if the collector has stopped. The loop
  // then ends without the samples, and the check after the join reports it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::vector<std::vector<uint8_t>>> results(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while threads start. The rest is
    // shared by reference and outlives them thanks to the join.
    threads.emplace_back([&, t] {
      Object generator = NewGenerator();  // one object per thread, as the apartment model has it
      // Draw until the collector has mixed in beside the draws a few times.
      for (int i = 0; i < kMinDraws || (ov::CollectorSampleCount() < samples_before + kMinSamples &&
                                        std::chrono::steady_clock::now() < deadline);
           ++i) {
        CallResult r = generator.Call("GetRandomBytes", {Var::I4(32)});
        if (r.hr != S_OK || r.value.bytes().size() != 32) ++failures;
        // The outer vector has its full size before the threads start and each thread appends to
        // its own entry, so no lock is needed.
        results[t].push_back(r.value.bytes());
        // Every tenth draw, from the first on, is followed by a seed call, so client threads mix
        // in as well as the collector.
        if (i % 10 == 0 && generator.Call("Seed", {Var::I4(i)}).hr != S_OK) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(ov::CollectorSampleCount(), samples_before + kMinSamples);
  ov::SetSeedUpdateFrequency(ov::kDefaultSeedUpdateFrequency);
  EXPECT_EQ(failures.load(), 0);
  size_t draws = 0;
  std::set<std::string> distinct;
  for (const auto& per_thread : results) {
    draws += per_thread.size();
    for (const std::vector<uint8_t>& draw : per_thread) distinct.insert(ovtest::Hex(draw));
  }
  // 32-byte draws do not repeat by chance in practice. Fewer distinct values than draws would mean
  // that two calls, perhaps on different threads, were served from the same generator state.
  EXPECT_EQ(distinct.size(), draws);
}

TEST(PrngModule, TheSharedObjectsGeneratorDrawsToo) {
  Object generator = ovtest::Module::Get().Create(CLSID_ov_c_PRNGenerator);
  ASSERT_TRUE(generator);
  CallResult first = generator.Call("GetRandomBytes", {Var::I4(16)});
  CallResult second = generator.Call("GetRandomBytes", {Var::I4(16)});
  ASSERT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.value.bytes().size(), 16u);
  EXPECT_NE(first.value.bytes(), second.value.bytes());
  // This object lives in the loaded module, which has its own generator state. The 250 therefore
  // does not reach the collector in this binary and is not reset here.
  EXPECT_EQ(generator.Put("SeedUpdateFrequency", Var::I2(250)).hr, S_OK);
}

TEST(PrngInterfaces, AnswersDispatchErrorInfoAndAContainerWithoutConnectionPoints) {
  Object generator = NewGenerator();
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(generator.get()->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Iov_c_PRNGenerator), S_OK);
  // IDispatch is answered by the object but is not an interface it reports rich errors for, so the
  // reply is S_FALSE, a success code meaning no.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  support->Release();
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(generator.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
  // The container itself exists, but a request for a connection point fails and must also clear
  // the pointer, which starts as 1 to make that visible.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  container->Release();
  void* other = nullptr;
  EXPECT_EQ(generator.get()->QueryInterface(IID_IObjectSafety, &other), E_NOINTERFACE);
}

}  // namespace
