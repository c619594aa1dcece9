// Helpers shared by the registry, creation and type-library sources of the
// runtime. Not installed; nothing outside runtime/src includes it.
#ifndef OVRT_SRC_REGISTRY_INTERNAL_H
#define OVRT_SRC_REGISTRY_INTERNAL_H

#include <string>
#include <string_view>

#include "ovrt/registry.h"
#include "utf/utf_codec.h"

namespace ovrt {

namespace reg {

// Records the thread's registry error details (OvRegLastErrorText).
void SetErrorText(const std::string& text);

// The platform's text for a registry error code ("Access is denied.").
const char* ErrorMessage(LONG code);

// The per-user store (or the one ORVANE_REGISTRY names) and the machine's.
enum class Kind { kUser, kMachine };
class Store;

// Holds the write store's lock and one write transaction for its lifetime, so that
// the registry calls the thread makes meanwhile form one atomic change.
// Commit (or the destructor) keeps what was done, also after a failed call;
// status() is not ERROR_SUCCESS when the transaction could not be started.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch() { Commit(); }
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
  LONG status() const { return status_; }
  // Ends the batch; returns the commit's result (ERROR_SUCCESS once ended).
  LONG Commit();

 private:
  Store* store_;
  Store* previous_ = nullptr;  // the thread's enclosing batch
  LONG status_;
  bool open_ = false;
};

// A text that changes whenever what HKEY_CLASSES_ROOT reads may have
// changed: a write of this process, another process's commit to either
// store, another store file. False (and no stamp) while the thread is in a
// batch or a store cannot be read: then nothing read may be kept.
bool ChangeStamp(std::string* stamp);

// Reads the default (name null) or a named value of hKey\subKey as UTF-8.
LONG ReadString(HKEY hKey, const char* subKey, const char* valueName, std::string* value);

}  // namespace reg
}  // namespace ovrt

#endif  // OVRT_SRC_REGISTRY_INTERNAL_H
