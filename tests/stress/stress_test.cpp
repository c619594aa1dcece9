// Load on the loaded module: many threads with objects of every class while
// the collector samples, one stream object shared by all, and the module
// loaded and unloaded over and over. Meant to be run under ThreadSanitizer
// as well as in the normal and AddressSanitizer builds.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <string>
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

// Certificates signed on six threads at once with one key object: the
// threads share the key the key object keeps, from its first use on.
TEST(StressThreads, SixThreadsSignCertificatesWithOneKeyObject) {
  constexpr int kCertificatesPerThread = 6;
  stress::LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  {
    Object key = module.Create(CLSID_ov_c_RSAKey);
    ASSERT_TRUE(key);
    ASSERT_EQ(key.Call("GenerateKey", {Var::I4(65537), Var::I4(1024)}).hr, S_OK);
    stress::Failures failures;
    std::vector<std::string> ders(kThreads * kCertificatesPerThread);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();  // the first uses of the key race
        for (int i = 0; i < kCertificatesPerThread; ++i) {
          Object certificate = module.Create(CLSID_ov_c_Certificate);
          const std::string where = "thread " + std::to_string(t) + " certificate " + std::to_string(i);
          bool ok = certificate && certificate.Put("serialNumber", Var::Str8("4660")).hr == S_OK &&
                    certificate.Put("subjectFDN", Var::StrArray({u"CN", u"Stress"})).hr == S_OK &&
                    certificate.Put("issuerFDN", Var::StrArray({u"CN", u"Stress"})).hr == S_OK &&
                    certificate.Put("notBefore", Var::Date(40000)).hr == S_OK &&
                    certificate.Put("notAfter", Var::Date(50000)).hr == S_OK &&
                    certificate.Put("publicKey", Var::Dispatch(key.get())).hr == S_OK &&
                    certificate.Call("Sign", {Var::Dispatch(key.get()), Var::I4(1)}).hr == S_OK;
          if (!ok) {
            failures.Add(where + ": not signed");
            continue;
          }
          const ovtest::CallResult verified = certificate.Call("VerifySignature", {Var::Dispatch(key.get())});
          if (verified.hr != S_OK || verified.value.vt() != VT_I4 || verified.value.get()->lVal != 1)
            failures.Add(where + ": VerifySignature did not answer 1");
          ders[static_cast<size_t>(t * kCertificatesPerThread + i)] =
              certificate.Call("Export", {Var::I4(1), Var::I4(0), Var::Str8("")}).value.str();
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    ReportFailures(failures);
    // PKCS#1 v1.5 signatures are deterministic: every certificate is the same,
    // and OpenSSL accepts it.
    for (const std::string& der : ders) EXPECT_EQ(der, ders[0]);
    const std::vector<uint8_t> bytes = ovtest::Unhex(ders[0]);
    const unsigned char* p = bytes.data();
    X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(X509_verify(certificate, X509_get0_pubkey(certificate)), 1);
    X509_free(certificate);
  }
  EXPECT_EQ(module.CanUnloadNow(), S_OK) << "objects left alive";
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
