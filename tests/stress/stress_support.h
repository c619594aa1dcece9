// Shared pieces of the stress tests: a loader that can load and unload the
// built module any number of times, process probes (threads, mappings), and
// one short, checked workload per class of the class table.
#ifndef OV_TESTS_STRESS_STRESS_SUPPORT_H
#define OV_TESTS_STRESS_STRESS_SUPPORT_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "test_support.h"

namespace stress {

// One dlopen of the module; dlclose on destruction (or Unload).
class LoadedModule {
 public:
  LoadedModule();
  ~LoadedModule() { Unload(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  ovtest::Object Create(REFCLSID clsid) const;
  HRESULT CanUnloadNow() const { return can_unload_now_(); }
  // Returns dlclose's result (0 on success); 0 when not loaded.
  int Unload();

 private:
  void* handle_ = nullptr;
  std::string error_;
  HRESULT (*get_class_object_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*can_unload_now_)() = nullptr;
};

// The "Threads:" figure of /proc/self/status.
int ThreadCount();
// Waits up to timeout_ms for the thread count to reach expected; returns the last count.
int WaitForThreadCount(int expected, int timeout_ms);
// True while a file with the module's real path is mapped into the process.
bool ModuleMapped();

// Failures collected on worker threads, reported by the main thread.
class Failures {
 public:
  void Add(const std::string& what);
  std::vector<std::string> Take();

 private:
  std::mutex lock_;
  std::vector<std::string> items_;
};

// Runs a few cheap, checked late-bound calls on a fresh object of the class
// named coclass (created through module). shared_stream, when set, is used
// by the stream workload next to the object's own. Returns false when there
// is no workload for the class.
bool RunClassWorkload(const std::string& coclass, const LoadedModule& module, IDispatch* shared_stream,
                      Failures* failures);

// The coclasses of the class table, in table order.
std::vector<std::string> TableClasses();

}  // namespace stress

#endif  // OV_TESTS_STRESS_STRESS_SUPPORT_H
