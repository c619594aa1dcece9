// Load on the loaded module: many threads with objects of every class while
// the collector samples, one stream object shared by all, and the module
// loaded and unloaded over and over. Meant to be run under ThreadSanitizer
// as well as in the normal and AddressSanitizer builds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "stress_support.h"

using ovtest::Object;
using ovtest::Var;

namespace {

constexpr int kThreads = 6;
// Every thread runs at least kMinRounds passes over the classes and goes on
// until kMinDuration has passed, so the collector samples many times during
// the run even in a fast build.
constexpr int kMinRounds = 2;
constexpr int kMaxRounds = 200;
constexpr auto kMinDuration = std::chrono::milliseconds(1000);
constexpr int kLoadCycles = 20;

void ReportFailures(stress::Failures& failures) {
  const std::vector<std::string> items = failures.Take();
  for (size_t i = 0; i < items.size() && i < 20; ++i) ADD_FAILURE() << items[i];
  EXPECT_TRUE(items.empty()) << items.size() << " failed checks";
}

TEST(StressThreads, EveryClassOnSixThreadsWhileTheCollectorSamples) {
  const int threads_before = stress::ThreadCount();
  stress::LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  // The collector thread started with the module.
  EXPECT_EQ(stress::ThreadCount(), threads_before + 1);
  {
    Object generator = module.Create(CLSID_ov_c_PRNGenerator);
    ASSERT_TRUE(generator);
    // Sample as often as the collector allows, so its draws interleave with the workers'.
    ASSERT_EQ(generator.Put("SeedUpdateFrequency", Var::I2(1)).hr, S_OK);
    Object shared_stream = module.Create(CLSID_ov_c_Stream);
    ASSERT_TRUE(shared_stream);

    const std::vector<std::string> classes = stress::TableClasses();
    for (const std::string& coclass : classes) {
      stress::Failures probe;
      EXPECT_TRUE(stress::RunClassWorkload(coclass, module, nullptr, &probe)) << "no workload for " << coclass;
      ReportFailures(probe);
    }

    stress::Failures failures;
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int round = 0;
             round < kMaxRounds && (round < kMinRounds || std::chrono::steady_clock::now() - start < kMinDuration);
             ++round) {
          // Each thread starts at another class, so different classes run at once.
          for (size_t k = 0; k < classes.size(); ++k) {
            const std::string& coclass = classes[(k + static_cast<size_t>(t)) % classes.size()];
            stress::RunClassWorkload(coclass, module, shared_stream.get(), &failures);
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    ReportFailures(failures);
    EXPECT_EQ(generator.Put("SeedUpdateFrequency", Var::I2(300)).hr, S_OK);
  }
  EXPECT_EQ(module.CanUnloadNow(), S_OK) << "objects left alive";
  EXPECT_EQ(module.Unload(), 0);
  EXPECT_FALSE(stress::ModuleMapped()) << "still mapped after dlclose";
  EXPECT_EQ(stress::WaitForThreadCount(threads_before, 2000), threads_before) << "collector thread left running";
}

TEST(StressLoad, TheModuleLoadsAndUnloadsCleanlyTwentyTimes) {
  ASSERT_FALSE(stress::ModuleMapped()) << "the module is already loaded in this process";
  const int threads_before = stress::ThreadCount();
  const std::vector<std::string> classes = stress::TableClasses();
  for (int cycle = 0; cycle < kLoadCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    stress::LoadedModule module;
    ASSERT_TRUE(module.loaded()) << module.error();
    ASSERT_TRUE(stress::ModuleMapped());
    EXPECT_EQ(stress::ThreadCount(), threads_before + 1) << "one collector thread while loaded";
    {
      Object shared_stream = module.Create(CLSID_ov_c_Stream);
      stress::Failures failures;
      for (const std::string& coclass : classes)
        EXPECT_TRUE(stress::RunClassWorkload(coclass, module, shared_stream.get(), &failures)) << coclass;
      ReportFailures(failures);
    }
    ASSERT_EQ(module.CanUnloadNow(), S_OK) << "objects left alive";
    ASSERT_EQ(module.Unload(), 0);
    ASSERT_FALSE(stress::ModuleMapped()) << "still mapped after dlclose";
    ASSERT_EQ(stress::WaitForThreadCount(threads_before, 2000), threads_before) << "collector thread left running";
  }
}

}  // namespace
