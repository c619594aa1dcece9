// Allocation failures in the hash objects.
#include <gtest/gtest.h>

#include "OrvaneLib.h"
#include "sweep.h"

namespace af {
namespace {

// Holds a zero and bytes above 0x7F, so it goes in as a byte array and not as a string.
const std::vector<uint8_t> kMessage = {'a', 'b', 'c', 0, 0xFF, 0x80, 'x', 'y', 'z', 1, 2, 3};
const int kHashes[] = {ORVANE_HASH_ALGORITHM_SHA1, ORVANE_HASH_ALGORITHM_RIPEMD160, ORVANE_HASH_ALGORITHM_MD5,
                       ORVANE_HASH_ALGORITHM_MD2};

Object NewHash() { return ovtest::Module::Get().Create(CLSID_ov_c_Hash); }
Object NewIncrementalHash() { return ovtest::Module::Get().Create(CLSID_ov_c_IncrementalHash); }

// Gives a hash already fed "first part", so that the swept call meets one that is running. If
// either setup call fails the result is an empty object, which Sweep reports as a failed setup.
Object Started(int algorithm) {
  Object h = NewIncrementalHash();
  if (!Plain(h, "StartHash", {Var::I4(algorithm)}).ok() || !Plain(h, "AddString", {Var::Str8("first part")}).ok())
    return Object();
  return h;
}

// Serves as a scenario's follow-up step: the rendered status and digest must equal those of the
// reference run.
std::string Finish(const Object& h) { return Render(Plain(h, "FinishHash", {})); }

TEST(AllocFaults, Hash) {
  std::vector<Scenario> table;
  for (int a : kHashes) {
    const std::string tag = '(' + std::to_string(a) + ')';
    table.push_back({"HashBLOB" + tag, NewHash,
                     [a](const Object& h) { return Call(h, "HashBLOB", {Var::I4(a), Var::Bytes(kMessage)}); }});
    table.push_back({"HashString" + tag, NewHash,
                     [a](const Object& h) { return Call(h, "HashString", {Var::I4(a), Var::Str8("a message")}); }});
  }
  Sweep("Hash", table);
}

TEST(AllocFaults, IncrementalHash) {
  std::vector<Scenario> table;
  for (int a : kHashes) {
    const std::string tag = '(' + std::to_string(a) + ')';
    // Feeds the newly started hash one string and finishes it. State that a failed StartHash left
    // behind would change the digest that the retry leads to.
    auto then = [](const Object& h) { return Steps(h, {{"AddString", {Var::Str8("then")}}, {"FinishHash", {}}}); };
    table.push_back({"StartHash" + tag, NewIncrementalHash,
                     [a](const Object& h) { return Call(h, "StartHash", {Var::I4(a)}); }, nullptr, then});
    table.push_back({"StartHash over a running one" + tag, [] { return Started(ORVANE_HASH_ALGORITHM_SHA1); },
                     [a](const Object& h) { return Call(h, "StartHash", {Var::I4(a)}); }, nullptr, then});
    // After a failed add, Sweep repeats the call on the same object and then finishes it. The
    // digest matches the reference only if the message went in once, so a failing AddBLOB must not
    // have fed any part of it.
    table.push_back({"AddBLOB" + tag, [a] { return Started(a); },
                     [](const Object& h) { return Call(h, "AddBLOB", {Var::Bytes(kMessage)}); }, nullptr, Finish});
    table.push_back({"AddString" + tag, [a] { return Started(a); },
                     [](const Object& h) { return Call(h, "AddString", {Var::Str8("more")}); }, nullptr, Finish});
    // A finished hash is idle; a failed finish leaves it running, so that
    // finishing again gives the digest.
    table.push_back({"FinishHash" + tag, [a] { return Started(a); },
                     [](const Object& h) { return Call(h, "FinishHash", {}); }, nullptr,
                     [](const Object& h) { return std::to_string(Plain(h, "FinishHash", {}).status); }});
  }
  Sweep("IncrementalHash", table);
}

}  // namespace
}  // namespace af
