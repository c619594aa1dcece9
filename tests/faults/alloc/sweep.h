// Allocation-failure sweeps: the n-th allocation of a call fails, for every
// n the call reaches, counted over OpenSSL's allocations and the runtime's
// (strings, arrays, task memory, error objects) together.
//
// A scenario makes and sets up a fresh object with nothing injected, then
// runs one late-bound call through Call/Get/Put below, which start counting
// just before the dispatch and stop just after it. Every outcome must be a
// failure code (with a description when one could be built) or, when the
// failed allocation was absorbed, the right result; the object must then
// recover (by default: the same call, with nothing injected, gives the right
// result); and once the result and the object are released, no block
// allocated during the injected call may still be alive.
#ifndef OV_TESTS_ALLOC_FAULTS_SWEEP_H
#define OV_TESTS_ALLOC_FAULTS_SWEEP_H

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "test_support.h"

namespace af {

using ovtest::Object;
using ovtest::ReadText;
using ovtest::TempPath;
using ovtest::Var;
using ovtest::WriteText;

struct Outcome {
  HRESULT status = E_UNEXPECTED;
  std::string description;
  Var value;
  std::vector<Var> outs;  // what [out] arguments received, in order
  bool ok() const { return status >= 0; }
};

// The injected call of a scenario. Arguments are copied before counting
// starts; out_targets (VT_BYREF variants) receive [out] values, which are
// moved into Outcome::outs.
Outcome Call(const Object& object, const std::string& member, std::initializer_list<Var> args);
Outcome CallWithOuts(const Object& object, const std::string& member, std::vector<Var> args, size_t outs);
Outcome Get(const Object& object, const std::string& member);
Outcome Put(const Object& object, const std::string& member, const Var& value);

// The same calls with nothing injected and no counting (setup and checks).
Outcome Plain(const Object& object, const std::string& member, std::initializer_list<Var> args);
Outcome PlainGet(const Object& object, const std::string& member);
Outcome PlainPut(const Object& object, const std::string& member, const Var& value);

// Plain calls made in order; the text of their outcomes, joined.
struct Step {
  std::string member;
  std::vector<Var> args;
};
std::string Steps(const Object& object, const std::vector<Step>& steps);

// Text of a value for comparison and messages: its type and content.
std::string Render(const Var& value);
std::string Render(const Outcome& outcome);

struct Scenario {
  std::string name;
  std::function<Object()> make;
  std::function<Outcome(const Object&)> call;
  // Judges a successful outcome; empty text means right. Unset: the outcome
  // must render as the first uninjected run did.
  std::function<std::string(const Outcome&, const Object&)> verify;
  // Plain calls after a success (and after recovering) whose text must be
  // as after the reference run: what the call left in the object.
  std::function<std::string(const Object&)> then;
  // After a failed call the same call, repeated, must give the right
  // result; where the class may instead end its run (or empty itself),
  // recover is asked next and its empty text accepts the object.
  std::function<std::string(const Object&)> recover;
  // A fault found and not yet mended (what, and why it is still open): the
  // scenario is swept and its faults printed, but they do not fail the test.
  std::string known;
};

struct Figures {
  long points = 0;    // allocations that were made to fail
  long calls = 0;     // injected calls run
  long failures = 0;  // of which returned a failure code
  long absorbed = 0;  // of which succeeded anyway, with the right result
  long silent = 0;    // failures without a description
  long leaks = 0;     // runs that left blocks alive
  long faults = 0;    // wrong results, crashes aside: any broken expectation
  long known = 0;     // of which in scenarios with a known open fault
};

// Sweeps each scenario (EXPECT failures name the scenario and n) and prints
// the class's summary line; adds to the process total.
Figures Sweep(const std::string& class_name, const std::vector<Scenario>& scenarios);

// Runs call (which makes one Call/Get/Put) with allocation n of that call
// failing; *reached gets the allocations it reached.
Outcome Injected(long n, long* reached, const std::function<Outcome()>& call);

// Counting state, for the focused tests: run fn with allocation n failing
// (0: none); returns the allocations fn reached.
long WithFailingAllocation(long n, const std::function<void()>& fn);
// Blocks allocated while tracking was on that are still alive.
void StartTracking();
size_t StopTracking();


}  // namespace af

#endif  // OV_TESTS_ALLOC_FAULTS_SWEEP_H
