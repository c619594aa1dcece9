// The registry's SQLite store as the Reg* functions (registry.cpp) use it:
// one Store object for the user's store and one for the machine's, each
// with its connection, its lock and its open key handles; the store a call
// reads or writes; and cached statements. Nothing but registry.cpp and
// registry_store.cpp includes it; the rest of the runtime goes through
// registry_internal.h.
#ifndef OVRT_SRC_REGISTRY_STORE_H
#define OVRT_SRC_REGISTRY_STORE_H

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "registry_internal.h"

struct sqlite3;
struct sqlite3_stmt;

// A key handle: a key id of the store it was opened on.
struct OvRegKey {
  int64_t id;
  uint64_t generation;  // of the store's file when the handle was opened
  REGSAM access;
  ovrt::reg::Store* store;  // the store the handle belongs to
};

namespace ovrt {
namespace reg {

// The id of HKEY_CLASSES_ROOT in every store.
constexpr int64_t kRootId = 1;

// The thread's registry error details, as OvRegLastErrorText returns them.
const std::string& ErrorText();

// One store file and this process's connection to it.
class Store {
 public:
  explicit Store(Kind kind) : kind_(kind) {}

  // Held for every call on the store (a WriteBatch holds it throughout).
  std::recursive_mutex mu;
  uint64_t generation = 1;  // changes when the store file does
  uint64_t writes = 0;      // write transactions this process ended
  // The handles open on this store; a handle is valid while it is here.
  std::unordered_set<OvRegKey*> handles;

  // Appends to *stamp what changes when the store's contents may have: its
  // file, this process's writes and other connections' commits (SQLite's
  // file change counter). A store whose file does not exist adds a mark of
  // its own.
  LONG AddStamp(std::string* stamp);

  // Opens the store the environment names, unless it is open already. For a
  // look-up (write false) a default store whose file does not exist gives
  // ERROR_FILE_NOT_FOUND and nothing is created; the machine's store is
  // opened read-only until the process writes it.
  LONG Ensure(bool write);

  // Maps a failed SQLite result to a registry code and records the details.
  LONG Fail(int rc);

  // A cached prepared statement; null (and *err set) on failure.
  sqlite3_stmt* Prepare(const char* sql, LONG* err);

  LONG Exec(const char* sql);

  // Transactions nest: the outermost is a transaction, inner ones savepoints.
  LONG Begin(bool write);
  LONG End(bool commit);

 private:
  LONG Open(bool read_only);
  LONG Pragma(const char* sql, int64_t* value);
  LONG Corrupt(const std::string& why);
  LONG Validate();
  LONG QuickCheck();
  void Close();

  const Kind kind_;
  sqlite3* db_ = nullptr;
  std::string path_;
  bool read_only_ = false;
  bool writing_ = false;  // the outermost transaction writes
  int header_fd_ = -1;    // the store file, for its change counter
  pid_t pid_ = 0;
  int depth_ = 0;
  std::vector<std::pair<const char*, sqlite3_stmt*>> stmts_;
};

// --- Which store --------------------------------------------------------------

// The one store ORVANE_REGISTRY names, or null.
const char* SingleStore();

// The user's store (or the one ORVANE_REGISTRY names) and the machine's.
// Never destroyed: registry calls may come from other libraries' exit code.
Store& UserStore();
Store& MachineStore();

// The store the thread's writes go to: its batch's, else the one it selected.
Store& WriteStore();

// True while the thread is inside a WriteBatch.
bool InBatch();

// --- Statements -----------------------------------------------------------------

// A statement from the store's cache, reset when it goes out of scope.
class Stmt {
 public:
  Stmt(Store& store, const char* sql) : store_(store) { stmt_ = store.Prepare(sql, &err_); }
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  LONG error() const { return err_; }
  Stmt& Bind(int index, int64_t value);
  Stmt& Bind(int index, std::string_view text);
  // Steps once: true with a row, false at the end or on failure (error()).
  bool Row();
  // Runs a statement that returns no rows.
  LONG Run() {
    Row();
    return err_;
  }
  int64_t Int(int col);
  std::string Text(int col);

 private:
  Store& store_;
  sqlite3_stmt* stmt_ = nullptr;
  LONG err_ = ERROR_SUCCESS;
};

}  // namespace reg
}  // namespace ovrt

#endif  // OVRT_SRC_REGISTRY_STORE_H
