// The registry store: keys and values in an SQLite database.
//
// Schema (format 1, marked by the file's application id "OVRG"):
//   key(id, parent, name)          one row per key; the root HKEY_CLASSES_ROOT
//                                  is id 1; (parent, name) is unique
//   value(key, name, data)         one row per value; the default value has
//                                  the empty name
// Names use SQLite's NOCASE collation, so lookups ignore ASCII case while the
// rows keep the case they were written with. Ids are never reused
// (AUTOINCREMENT), so a handle whose key was deleted cannot reach a newer key.
//
// Two stores, each an object of its own with one connection per process,
// guarded by its own recursive lock (no call holds both): the user's and the
// machine's (registry.h tells which call reads and writes which). Each API
// call is a transaction (writes take the write lock up front with BEGIN
// IMMEDIATE, so two writers never deadlock on a lock upgrade), and calls
// made inside a WriteBatch become savepoints of the batch's transaction.
// The rollback journal (SQLite's default) is used rather than WAL because it
// also works on network file systems, where home directories often live.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "registry_internal.h"

struct OvRegKey {
  int64_t id;
  uint64_t generation;  // of the store's file when the handle was opened
  REGSAM access;
  ovrt::reg::Store* store;  // the store the handle belongs to
};

namespace ovrt {

namespace reg {

namespace {

constexpr int32_t kApplicationId = 0x4F565247;  // "OVRG"
constexpr int kFormatVersion = 1;
constexpr int kBusyTimeoutMs = 30000;
constexpr int64_t kRootId = 1;
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

thread_local std::string t_error_text;
thread_local std::string t_path_text;

const char kSchema[] =
    "CREATE TABLE key(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
    "CREATE TABLE value(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT INTO key(id, parent, name) VALUES(1, 0, 'HKEY_CLASSES_ROOT');"
    "PRAGMA application_id = 1331057223;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1331057223, "the schema text carries the application id");

size_t Utf16Length(std::string_view text) { return Utf16FromUtf8(text).size(); }

// The one store ORVANE_REGISTRY names, or null.
const char* SingleStore() {
  const char* env = std::getenv("ORVANE_REGISTRY");
  return env && *env ? env : nullptr;
}

// Creates the missing directories of dir one level at a time with mode.
LONG MakeDirs(const std::string& dir, mode_t mode) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), mode) == 0) {
      chmod(part.c_str(), mode);  // whatever the umask
    } else if (errno != EEXIST) {
      SetErrorText("Registry store: cannot create the directory " + part + ": " + std::strerror(errno));
      return errno == EACCES || errno == EPERM || errno == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    }
  }
  return ERROR_SUCCESS;
}

// Where a store lives; with create_dirs, creates its missing directories
// (owner-only for the user's, 0755 for the machine's).
LONG StorePath(Kind kind, std::string* path, bool create_dirs) {
  if (kind == Kind::kMachine) {
    const char* env = std::getenv("ORVANE_MACHINE_REGISTRY");
    *path = env && *env ? env : OV_MACHINE_REGISTRY;
    const size_t slash = path->rfind('/');
    if (!create_dirs || slash == std::string::npos || slash == 0) return ERROR_SUCCESS;
    return MakeDirs(path->substr(0, slash), 0755);
  }
  if (const char* env = SingleStore()) {
    *path = env;
    return ERROR_SUCCESS;
  }
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {  // relative values are to be ignored
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string home_dir = home && *home ? home : "";
    if (home_dir.empty()) {
      struct passwd pw;
      struct passwd* found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        home_dir = found->pw_dir;
    }
    if (home_dir.empty()) {
      SetErrorText("Registry store: no home directory to keep it in (set ORVANE_REGISTRY)");
      return ERROR_CANTOPEN;
    }
    base = home_dir + "/.local/share";
  }
  const std::string dir = base + "/orvane";
  *path = dir + "/registry.sqlite";
  return create_dirs ? MakeDirs(dir, 0700) : ERROR_SUCCESS;
}

LONG CodeOf(int rc, int system_errno) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return ERROR_BADDB;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
      return system_errno == EACCES || system_errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

}  // namespace

class Store {
 public:
  explicit Store(Kind kind) : kind_(kind) {}

  std::recursive_mutex mu;
  uint64_t generation = 1;
  uint64_t writes = 0;  // write transactions this process ended

  // Appends to *stamp what changes when the store's contents may have: its
  // file, this process's writes and other connections' commits (SQLite's
  // file change counter). A store whose file does not exist adds a mark of
  // its own.
  LONG AddStamp(std::string* stamp) {
    if (depth_ > 0) return ERROR_BUSY;  // inside a transaction: nothing is settled
    LONG err = Ensure(false);
    if (err == ERROR_FILE_NOT_FOUND) {
      *stamp += "-;";
      return ERROR_SUCCESS;
    }
    if (err != ERROR_SUCCESS) return err;
    // The file change counter of the database header, which every commit
    // to a store in rollback-journal mode increments: one read, no lock.
    // Read before the look-up it guards, so a commit racing with that
    // look-up only makes the next one read again.
    uint8_t counter[4];
    if (header_fd_ < 0 || pread(header_fd_, counter, sizeof counter, 24) != static_cast<ssize_t>(sizeof counter))
      return ERROR_BUSY;
    const uint32_t version = (uint32_t{counter[0]} << 24) | (uint32_t{counter[1]} << 16) |
                             (uint32_t{counter[2]} << 8) | counter[3];
    *stamp += path_ + ':' + std::to_string(generation) + ':' + std::to_string(writes) + ':' +
              std::to_string(version) + ';';
    return ERROR_SUCCESS;
  }
  std::unordered_set<OvRegKey*> handles;

  // Opens the store the environment names, unless it is open already. For a
  // look-up (write false) a default store whose file does not exist gives
  // ERROR_FILE_NOT_FOUND and nothing is created; the machine's store is
  // opened read-only until the process writes it.
  LONG Ensure(bool write) {
    if (depth_ > 0) return ERROR_SUCCESS;  // a batch keeps its store
    std::string path;
    LONG err = StorePath(kind_, &path, false);
    if (err != ERROR_SUCCESS) return err;
    if (db_ && pid_ != getpid()) {
      // A forked child must neither use nor close its parent's connection.
      db_ = nullptr;
      stmts_.clear();
      if (header_fd_ >= 0) close(header_fd_);  // the child's own copy
      header_fd_ = -1;
    }
    if (path != path_) {
      if (!path_.empty()) ++generation;
      Close();
      path_ = path;
    }
    // The same file again, writable: ids and handles stay valid.
    if (db_ && read_only_ && write) Close();
    if (db_) return ERROR_SUCCESS;
    const bool optional = !write && !(kind_ == Kind::kUser && SingleStore());
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (optional && !exists && errno == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (!optional && (err = StorePath(kind_, &path, true)) != ERROR_SUCCESS) return err;
    err = Open(!write && kind_ == Kind::kMachine);
    // Everybody reads the machine's store, whatever the writer's umask.
    if (err == ERROR_SUCCESS && !exists && kind_ == Kind::kMachine) chmod(path_.c_str(), 0644);
    return err;
  }

  // Maps a failed SQLite result to a registry code and records the details.
  LONG Fail(int rc) {
    const LONG code = CodeOf(rc, db_ ? sqlite3_system_errno(db_) : 0);
    std::string text = "Registry store " + path_ + ": ";
    text += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if (code == ERROR_BUSY) text += " (another process kept the store locked)";
    SetErrorText(text);
    return code;
  }

  // A cached prepared statement; null (and *err set) on failure.
  sqlite3_stmt* Prepare(const char* sql, LONG* err) {
    for (auto& entry : stmts_)
      if (entry.first == sql) return entry.second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      *err = Fail(rc);
      return nullptr;
    }
    stmts_.emplace_back(sql, stmt);
    return stmt;
  }

  LONG Exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
  }

  // Transactions nest: the outermost is a transaction, inner ones savepoints.
  LONG Begin(bool write) {
    const LONG err = Exec(depth_ > 0 ? "SAVEPOINT nested" : write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (err == ERROR_SUCCESS && depth_++ == 0) writing_ = write;
    return err;
  }
  LONG End(bool commit) {
    --depth_;
    if (depth_ > 0) {
      if (commit) return Exec("RELEASE nested");
      Exec("ROLLBACK TO nested");
      Exec("RELEASE nested");
      return ERROR_SUCCESS;
    }
    LONG err = ERROR_SUCCESS;
    if (writing_) ++writes;  // committed or not: a reader looks again
    if (commit) {
      err = Exec("COMMIT");
      if (err == ERROR_SUCCESS || sqlite3_get_autocommit(db_)) return err;
    }
    // Keep the first failure's details for the caller.
    const std::string text = t_error_text;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    t_error_text = text;
    return err;
  }

 private:
  LONG Open(bool read_only) {
    sqlite3* db = nullptr;
    const int flags = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path_.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    db_ = db;
    read_only_ = read_only;
    pid_ = getpid();
    if (rc != SQLITE_OK) {
      const LONG err = Fail(rc);
      Close();
      return err;
    }
    header_fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    const LONG err = Validate();
    if (err != ERROR_SUCCESS) Close();
    return err;
  }

  LONG Pragma(const char* sql, int64_t* value) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      *value = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    }
    const LONG err = rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
    sqlite3_finalize(stmt);
    return err;
  }

  LONG Corrupt(const std::string& why) {
    SetErrorText("Registry store " + path_ + ": " + why);
    return ERROR_BADDB;
  }

  // Accepts a store of ours in good order, or initialises an empty file;
  // anything else is left as it is.
  LONG Validate() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // One read transaction, so that a store another process is creating
      // is seen either before or after, never half made.
      int64_t app = 0, version = 0, objects = 0;
      LONG err = Begin(false);
      if (err != ERROR_SUCCESS) return err;
      err = Pragma("PRAGMA application_id", &app);
      if (err == ERROR_SUCCESS) err = Pragma("PRAGMA user_version", &version);
      if (err == ERROR_SUCCESS) err = Pragma("SELECT count(*) FROM sqlite_master", &objects);
      End(false);
      if (err != ERROR_SUCCESS) return err;
      if (app == kApplicationId) {
        if (version != kFormatVersion)
          return Corrupt("store format " + std::to_string(version) + " is not supported (expected " +
                         std::to_string(kFormatVersion) + ")");
        return QuickCheck();
      }
      if (app != 0 || objects != 0) return Corrupt("the file is an SQLite database but not a registry store");
      if (attempt > 0) break;
      if (read_only_) return ERROR_FILE_NOT_FOUND;  // an empty file holds no key
      // An empty database: create the schema, unless another process has
      // done so since we looked.
      if ((err = Begin(true)) != ERROR_SUCCESS) return err;
      if ((err = Pragma("SELECT count(*) FROM sqlite_master", &objects)) == ERROR_SUCCESS && objects == 0)
        err = Exec(kSchema);
      const LONG end = End(err == ERROR_SUCCESS);
      if (err == ERROR_SUCCESS) err = end;
      if (err != ERROR_SUCCESS) return err;
    }
    return Corrupt("the store could not be initialised");
  }

  LONG QuickCheck() {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    std::string result;
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      result = text ? reinterpret_cast<const char*>(text) : "";
      rc = SQLITE_OK;
    }
    LONG err = rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
    sqlite3_finalize(stmt);
    if (err == ERROR_SUCCESS && result != "ok") err = Corrupt("the database is damaged (" + result + ")");
    if (err == ERROR_SUCCESS) {
      int64_t tables = 0;
      err = Pragma("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('key', 'value')", &tables);
      if (err == ERROR_SUCCESS && tables != 2) err = Corrupt("the store's tables are missing");
    }
    return err;
  }

  void Close() {
    for (auto& entry : stmts_) sqlite3_finalize(entry.second);
    stmts_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    depth_ = 0;
    if (header_fd_ >= 0) close(header_fd_);
    header_fd_ = -1;
  }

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

namespace {

// Never destroyed: registry calls may come from other libraries' exit code.
// With ORVANE_REGISTRY set, the user's store object holds that file and the
// machine's is never used.
Store& UserStore() {
  static Store* store = new Store(Kind::kUser);
  return *store;
}

Store& MachineStore() {
  static Store* store = new Store(Kind::kMachine);
  return *store;
}

thread_local DWORD t_selected = OV_REG_STORE_USER;
thread_local Store* t_batch_store = nullptr;

// The store the thread selected for its writes.
Kind SelectedKind() { return t_selected == OV_REG_STORE_MACHINE && !SingleStore() ? Kind::kMachine : Kind::kUser; }

// The store the thread's writes go to.
Store& WriteStore() {
  if (t_batch_store) return *t_batch_store;
  return SelectedKind() == Kind::kMachine ? MachineStore() : UserStore();
}

// Every live handle, under a lock of its own that is taken last, so that
// finding a handle's store never waits for a store's lock.
std::mutex& LiveLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::unordered_set<OvRegKey*>& Live() {
  static auto* live = new std::unordered_set<OvRegKey*>;
  return *live;
}

// The store that holds a handle, null when none does.
Store* OwnerOf(HKEY key) {
  std::lock_guard<std::mutex> hold(LiveLock());
  return Live().count(key) ? key->store : nullptr;
}

// Frees a handle of store, whose lock the caller holds; false when store
// has no such handle.
bool DropHandle(Store& store, HKEY key) {
  if (store.handles.erase(key) == 0) return false;
  {
    std::lock_guard<std::mutex> hold(LiveLock());
    Live().erase(key);
  }
  delete key;
  return true;
}

// The store a call on key acts on: the handle's own, for HKEY_CLASSES_ROOT
// the write store.
Store* TargetOf(HKEY key) { return key == HKEY_CLASSES_ROOT ? &WriteStore() : OwnerOf(key); }

// A statement from the cache, reset when it goes out of scope.
class Stmt {
 public:
  Stmt(Store& store, const char* sql) : store_(store) { stmt_ = store.Prepare(sql, &err_); }
  ~Stmt() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  LONG error() const { return err_; }
  Stmt& Bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Stmt& Bind(int index, std::string_view text) {
    if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Steps once: true with a row, false at the end or on failure (error()).
  bool Row() {
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) err_ = store_.Fail(rc);
    return false;
  }
  // Runs a statement that returns no rows.
  LONG Run() {
    Row();
    return err_;
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, col)) : std::string();
  }

 private:
  Store& store_;
  sqlite3_stmt* stmt_ = nullptr;
  LONG err_ = ERROR_SUCCESS;
};

// The prologue of every store call: the lock, the cleared details, the store
// that key (a handle or HKEY_CLASSES_ROOT) belongs to, or the store given.
class Call {
 public:
  Call(HKEY key, bool write) : Call(TargetOf(key), write) {}
  Call(Store* store, bool write) : store_(store ? *store : UserStore()) {
    t_error_text.clear();
    if (!store) {
      status_ = ERROR_INVALID_HANDLE;
      return;
    }
    lock_ = std::unique_lock<std::recursive_mutex>(store_.mu);
    status_ = store_.Ensure(write);
    if (status_ == ERROR_SUCCESS) {
      status_ = store_.Begin(write);
      begun_ = status_ == ERROR_SUCCESS;
    }
  }
  ~Call() {
    if (begun_) store_.End(false);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Store& store() { return store_; }
  LONG status() const { return status_; }
  // Ends the transaction, committing when result is ERROR_SUCCESS; returns
  // result or the commit's failure.
  LONG Finish(LONG result) {
    if (!begun_) return result;
    begun_ = false;
    const LONG end = store_.End(result == ERROR_SUCCESS);
    if (result == ERROR_SUCCESS) result = end;
    if (result != ERROR_SUCCESS && t_error_text.empty()) t_error_text = ErrorMessage(result);
    return result;
  }

 private:
  Store& store_;
  std::unique_lock<std::recursive_mutex> lock_;
  LONG status_;
  bool begun_ = false;
};

bool KeyExists(Store& store, int64_t id, LONG* err) {
  Stmt q(store, "SELECT 1 FROM key WHERE id = ?1");
  const bool found = q.Bind(1, id).Row();
  *err = q.error();
  return found;
}

// The key id behind a handle, checking that it allows `need`.
LONG KeyOf(Store& store, HKEY key, REGSAM need, int64_t* id) {
  if (key == HKEY_CLASSES_ROOT) {
    *id = kRootId;
    return ERROR_SUCCESS;
  }
  if (!key || store.handles.find(key) == store.handles.end()) return ERROR_INVALID_HANDLE;
  if (key->generation != store.generation) return ERROR_KEY_DELETED;
  if ((key->access & need) != need) return ERROR_ACCESS_DENIED;
  LONG err;
  if (!KeyExists(store, key->id, &err)) return err != ERROR_SUCCESS ? err : ERROR_KEY_DELETED;
  *id = key->id;
  return ERROR_SUCCESS;
}

LONG SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || Utf16Length(part) > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    parts->push_back(part);
    if (end == std::string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// The child key's id, 0 when there is none.
int64_t Child(Store& store, int64_t parent, std::string_view name, LONG* err) {
  Stmt q(store, "SELECT id FROM key WHERE parent = ?1 AND name = ?2");
  const int64_t id = q.Bind(1, parent).Bind(2, name).Row() ? q.Int(0) : 0;
  *err = q.error();
  return id;
}

LONG Resolve(Store& store, int64_t base, std::string_view path, int64_t* id) {
  std::vector<std::string_view> parts;
  LONG err = SplitPath(path, &parts);
  if (err != ERROR_SUCCESS) return err;
  int64_t current = base;
  for (std::string_view part : parts) {
    current = Child(store, current, part, &err);
    if (err != ERROR_SUCCESS) return err;
    if (current == 0) return ERROR_FILE_NOT_FOUND;
  }
  *id = current;
  return ERROR_SUCCESS;
}

LONG NewHandle(Store& store, int64_t id, REGSAM access, PHKEY result) {
  OvRegKey* key = new (std::nothrow) OvRegKey{id, store.generation, access, &store};
  if (!key) return ERROR_OUTOFMEMORY;
  store.handles.insert(key);
  {
    std::lock_guard<std::mutex> hold(LiveLock());
    Live().insert(key);
  }
  *result = key;
  return ERROR_SUCCESS;
}

bool HasSubkeys(Store& store, int64_t id, LONG* err) {
  Stmt q(store, "SELECT 1 FROM key WHERE parent = ?1 LIMIT 1");
  const bool any = q.Bind(1, id).Row();
  *err = q.error();
  return any;
}

// Deletes the values of id and everything under it, and id itself when
// with_root.
LONG DeleteBelow(Store& store, int64_t id, bool with_root) {
  Stmt values(store,
              "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT key.id FROM key JOIN t ON key.parent = t.id)"
              " DELETE FROM value WHERE key IN (SELECT id FROM t)");
  LONG err = values.Bind(1, id).Run();
  if (err != ERROR_SUCCESS) return err;
  Stmt keys(store,
            "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT key.id FROM key JOIN t ON key.parent = t.id)"
            " DELETE FROM key WHERE id IN (SELECT id FROM t) AND (?2 OR id != ?1)");
  return keys.Bind(1, id).Bind(2, static_cast<int64_t>(with_root)).Run();
}

// --- The operations, on UTF-8 names -------------------------------------------------

LONG CreateKey(HKEY parent, std::string_view path, REGSAM access, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Call call(parent, true);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, parent, 0, &id);
  std::vector<std::string_view> parts;
  if (err == ERROR_SUCCESS) err = SplitPath(path, &parts);
  if (err != ERROR_SUCCESS) return call.Finish(err);
  bool created = false;
  for (std::string_view part : parts) {
    const int64_t child = Child(store, id, part, &err);
    if (err != ERROR_SUCCESS) return call.Finish(err);
    if (child) {
      id = child;
      continue;
    }
    // Creating below a key needs the right to; an open handle lacking it
    // only matters for its own direct children, as on the platform.
    if (!created && parent != HKEY_CLASSES_ROOT && (parent->access & KEY_CREATE_SUB_KEY) == 0)
      return call.Finish(ERROR_ACCESS_DENIED);
    Stmt insert(store, "INSERT INTO key(parent, name) VALUES(?1, ?2) RETURNING id");
    if (!insert.Bind(1, id).Bind(2, part).Row())
      return call.Finish(insert.error() != ERROR_SUCCESS ? insert.error() : ERROR_REGISTRY_IO_FAILED);
    id = insert.Int(0);
    created = true;
  }
  HKEY handle;
  if ((err = NewHandle(store, id, access, &handle)) != ERROR_SUCCESS) return call.Finish(err);
  err = call.Finish(ERROR_SUCCESS);
  if (err != ERROR_SUCCESS) {
    DropHandle(store, handle);
    return err;
  }
  *result = handle;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG OpenKeyIn(Store* target, HKEY parent, std::string_view path, REGSAM access, PHKEY result) {
  Call call(target, false);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, parent, 0, &id);
  if (err == ERROR_SUCCESS) err = Resolve(store, id, path, &id);
  if (err == ERROR_SUCCESS) err = NewHandle(store, id, access, result);
  return call.Finish(err);
}

// Rights that change a key or what is under it.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x0020 /* KEY_CREATE_LINK */ |
                                0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;

LONG OpenKey(HKEY parent, std::string_view path, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (parent != HKEY_CLASSES_ROOT || (access & kWriteRights) || t_batch_store || SingleStore())
    return OpenKeyIn(TargetOf(parent), parent, path, access, result);
  // A look-up: the user's classes override the machine's.
  const LONG err = OpenKeyIn(&UserStore(), parent, path, access, result);
  if (err != ERROR_FILE_NOT_FOUND) return err;
  // A machine store this user cannot open, or a damaged one, holds nothing
  // for look-ups; its details stay in OvRegLastErrorText.
  return OpenKeyIn(&MachineStore(), parent, path, access, result) == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                                    : ERROR_FILE_NOT_FOUND;
}

LONG DeleteKey(HKEY parent, std::string_view path) {
  Call call(parent, true);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, parent, 0, &id);
  if (err == ERROR_SUCCESS) err = Resolve(store, id, path, &id);
  if (err == ERROR_SUCCESS && id == kRootId) err = ERROR_ACCESS_DENIED;
  if (err == ERROR_SUCCESS && HasSubkeys(store, id, &err)) err = ERROR_ACCESS_DENIED;
  if (err == ERROR_SUCCESS) err = DeleteBelow(store, id, true);
  return call.Finish(err);
}

LONG DeleteTree(HKEY parent, const std::string* path) {
  Call call(parent, true);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, parent, 0, &id);
  if (err == ERROR_SUCCESS && path) err = Resolve(store, id, *path, &id);
  const bool with_root = path && !path->empty();
  if (err == ERROR_SUCCESS && with_root && id == kRootId) err = ERROR_ACCESS_DENIED;
  if (err == ERROR_SUCCESS) err = DeleteBelow(store, id, with_root);
  return call.Finish(err);
}

LONG SetValue(HKEY key, std::string_view name, std::string_view data) {
  if (Utf16Length(name) > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  Call call(key, true);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, key, KEY_SET_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    // Keep the case of an existing value's name, as the platform does.
    Stmt update(store, "UPDATE value SET type = 1, data = ?3 WHERE key = ?1 AND name = ?2");
    err = update.Bind(1, id).Bind(2, name).Bind(3, data).Run();
  }
  if (err == ERROR_SUCCESS) {
    Stmt insert(store, "INSERT OR IGNORE INTO value(key, name, type, data) VALUES(?1, ?2, 1, ?3)");
    err = insert.Bind(1, id).Bind(2, name).Bind(3, data).Run();
  }
  return call.Finish(err);
}

LONG QueryValue(HKEY key, std::string_view name, std::string* data) {
  Call call(key, false);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, key, KEY_QUERY_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    Stmt q(store, "SELECT data FROM value WHERE key = ?1 AND name = ?2");
    if (q.Bind(1, id).Bind(2, name).Row())
      *data = q.Text(0);
    else
      err = q.error() != ERROR_SUCCESS ? q.error() : ERROR_FILE_NOT_FOUND;
  }
  return call.Finish(err);
}

LONG DeleteValue(HKEY key, std::string_view name) {
  Call call(key, true);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, key, KEY_SET_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    Stmt probe(store, "SELECT 1 FROM value WHERE key = ?1 AND name = ?2");
    if (!probe.Bind(1, id).Bind(2, name).Row())
      err = probe.error() != ERROR_SUCCESS ? probe.error() : ERROR_FILE_NOT_FOUND;
  }
  if (err == ERROR_SUCCESS) {
    Stmt del(store, "DELETE FROM value WHERE key = ?1 AND name = ?2");
    err = del.Bind(1, id).Bind(2, name).Run();
  }
  return call.Finish(err);
}

LONG EnumKey(HKEY key, DWORD index, std::string* name) {
  Call call(key, false);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, key, KEY_ENUMERATE_SUB_KEYS, &id);
  if (err == ERROR_SUCCESS) {
    Stmt q(store, "SELECT name FROM key WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
    if (q.Bind(1, id).Bind(2, static_cast<int64_t>(index)).Row())
      *name = q.Text(0);
    else
      err = q.error() != ERROR_SUCCESS ? q.error() : ERROR_NO_MORE_ITEMS;
  }
  return call.Finish(err);
}

LONG EnumValue(HKEY key, DWORD index, std::string* name, std::string* data) {
  Call call(key, false);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, key, KEY_QUERY_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    Stmt q(store, "SELECT name, data FROM value WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2");
    if (q.Bind(1, id).Bind(2, static_cast<int64_t>(index)).Row()) {
      *name = q.Text(0);
      *data = q.Text(1);
    } else {
      err = q.error() != ERROR_SUCCESS ? q.error() : ERROR_NO_MORE_ITEMS;
    }
  }
  return call.Finish(err);
}

struct KeyInfo {
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_value_name = 0, max_value_data = 0;
};

LONG QueryInfo(HKEY key, KeyInfo* info) {
  Call call(key, false);
  if (call.status() != ERROR_SUCCESS) return call.status();
  Store& store = call.store();
  int64_t id;
  LONG err = KeyOf(store, key, KEY_QUERY_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    Stmt q(store, "SELECT name FROM key WHERE parent = ?1");
    q.Bind(1, id);
    while (q.Row()) {
      ++info->subkeys;
      info->max_subkey = std::max<DWORD>(info->max_subkey, static_cast<DWORD>(Utf16Length(q.Text(0))));
    }
    err = q.error();
  }
  if (err == ERROR_SUCCESS) {
    Stmt q(store, "SELECT name, data FROM value WHERE key = ?1");
    q.Bind(1, id);
    while (q.Row()) {
      ++info->values;
      info->max_value_name = std::max<DWORD>(info->max_value_name, static_cast<DWORD>(Utf16Length(q.Text(0))));
      info->max_value_data =
          std::max<DWORD>(info->max_value_data, static_cast<DWORD>((Utf16Length(q.Text(1)) + 1) * 2));
    }
    err = q.error();
  }
  return call.Finish(err);
}

// --- Buffers of the W and A forms ------------------------------------------------

LONG PutName(const std::u16string& name, LPWSTR buffer, LPDWORD chars) {
  if (!buffer || !chars) return ERROR_INVALID_PARAMETER;
  if (*chars < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG PutName(const std::string& name, LPSTR buffer, LPDWORD chars) {
  if (!buffer || !chars) return ERROR_INVALID_PARAMETER;
  if (*chars < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies string data with its terminator; bytes counts sizes in bytes.
LONG PutData(const void* data, size_t bytes, LPDWORD type, LPBYTE buffer, LPDWORD size) {
  if (type) *type = REG_SZ;
  if (!buffer) {
    if (size) *size = static_cast<DWORD>(bytes);
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  if (*size < bytes) {
    *size = static_cast<DWORD>(bytes);
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, data, bytes);
  *size = static_cast<DWORD>(bytes);
  return ERROR_SUCCESS;
}

LONG PutDataW(const std::string& utf8, LPDWORD type, LPBYTE buffer, LPDWORD size) {
  const std::u16string text = Utf16FromUtf8(utf8);
  return PutData(text.c_str(), (text.size() + 1) * sizeof(WCHAR), type, buffer, size);
}

LONG PutDataA(const std::string& utf8, LPDWORD type, LPBYTE buffer, LPDWORD size) {
  return PutData(utf8.c_str(), utf8.size() + 1, type, buffer, size);
}

std::string W(LPCWSTR text) { return Utf8FromUtf16(text); }
std::string A(LPCSTR text) { return text ? std::string(text) : std::string(); }

// The string in REG_SZ data: up to the first terminator or the end.
LONG DataW(DWORD type, const BYTE* data, DWORD size, std::string* text) {
  if (type != REG_SZ || (!data && size)) return ERROR_INVALID_PARAMETER;
  std::u16string units(size / sizeof(WCHAR), u'\0');
  if (size) std::memcpy(units.data(), data, units.size() * sizeof(WCHAR));
  const size_t end = units.find(u'\0');
  if (end != std::u16string::npos) units.resize(end);
  *text = Utf8FromUtf16(units);
  return ERROR_SUCCESS;
}

LONG DataA(DWORD type, const BYTE* data, DWORD size, std::string* text) {
  if (type != REG_SZ || (!data && size)) return ERROR_INVALID_PARAMETER;
  text->assign(reinterpret_cast<const char*>(data), size);
  const size_t end = text->find('\0');
  if (end != std::string::npos) text->resize(end);
  return ERROR_SUCCESS;
}

}  // namespace

void SetErrorText(const std::string& text) { t_error_text = text; }

const char* ErrorMessage(LONG code) {
  switch (code) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.";
    case ERROR_OUTOFMEMORY:
      return "Not enough storage is available to complete this operation.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_BUSY:
      return "The requested resource is in use.";
    case ERROR_MORE_DATA:
      return "More data is available.";
    case ERROR_NO_MORE_ITEMS:
      return "No more data is available.";
    case ERROR_BADDB:
      return "The configuration registry database is corrupt.";
    case ERROR_BADKEY:
      return "The configuration registry key is invalid.";
    case ERROR_CANTOPEN:
      return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD:
      return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE:
      return "The configuration registry key could not be written.";
    case ERROR_REGISTRY_IO_FAILED:
      return "An I/O operation initiated by the registry failed unrecoverably.";
    case ERROR_KEY_DELETED:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    default:
      return "Unknown registry error.";
  }
}

WriteBatch::WriteBatch() : store_(&WriteStore()) {
  Store& store = *store_;
  store.mu.lock();
  t_error_text.clear();
  status_ = store.Ensure(true);
  if (status_ == ERROR_SUCCESS) status_ = store.Begin(true);
  open_ = status_ == ERROR_SUCCESS;
  if (!open_) {
    store.mu.unlock();
    return;
  }
  previous_ = t_batch_store;
  t_batch_store = store_;
}

LONG WriteBatch::Commit() {
  if (!open_) return ERROR_SUCCESS;
  open_ = false;
  t_batch_store = previous_;
  Store& store = *store_;
  // The details of a failure inside the batch outlive a good commit.
  const std::string text = t_error_text;
  const LONG err = store.End(true);
  if (err == ERROR_SUCCESS) t_error_text = text;
  store.mu.unlock();
  return err;
}

bool ChangeStamp(std::string* stamp) {
  stamp->clear();
  if (t_batch_store) return false;
  for (Store* store : {&UserStore(), SingleStore() ? nullptr : &MachineStore()}) {
    if (!store) continue;
    std::lock_guard<std::recursive_mutex> hold(store->mu);
    if (store->AddStamp(stamp) != ERROR_SUCCESS) {
      stamp->clear();
      return false;
    }
  }
  return true;
}

LONG ReadString(HKEY hKey, const char* subKey, const char* valueName, std::string* value) {
  HKEY key;
  LONG err = RegOpenKeyExA(hKey, subKey, 0, KEY_QUERY_VALUE, &key);
  if (err != ERROR_SUCCESS) return err;
  err = QueryValue(key, valueName ? valueName : "", value);
  RegCloseKey(key);
  return err;
}

}  // namespace reg
}  // namespace ovrt

using namespace ovrt::reg;
using ovrt::Utf16FromUtf8;

extern "C" {

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const void*, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return CreateKey(hKey, W(lpSubKey), samDesired, phkResult, lpdwDisposition);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, const void*, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return CreateKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, W(lpSubKey), samDesired, phkResult);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenKey(hKey, A(lpSubKey), samDesired, phkResult);
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  Store* owner = hKey ? OwnerOf(hKey) : nullptr;
  if (!owner) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> hold(owner->mu);
  return DropHandle(*owner, hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, W(lpSubKey));
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey);
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  const std::string path = W(lpSubKey);
  return DeleteTree(hKey, lpSubKey ? &path : nullptr);
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  const std::string path = A(lpSubKey);
  return DeleteTree(hKey, lpSubKey ? &path : nullptr);
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::string name;
  LONG err = EnumKey(hKey, dwIndex, &name);
  if (err == ERROR_SUCCESS) err = PutName(Utf16FromUtf8(name), lpName, lpcchName);
  if (err == ERROR_SUCCESS) {
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  }
  return err;
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::string name;
  LONG err = EnumKey(hKey, dwIndex, &name);
  if (err == ERROR_SUCCESS) err = PutName(name, lpName, lpcchName);
  if (err == ERROR_SUCCESS) {
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  }
  return err;
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  KeyInfo info;
  const LONG err = QueryInfo(hKey, &info);
  if (err != ERROR_SUCCESS) return err;
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = info.subkeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.max_subkey;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.max_value_name;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.max_value_data;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::string data;
  const LONG err = DataW(dwType, lpData, cbData, &data);
  return err != ERROR_SUCCESS ? err : SetValue(hKey, W(lpValueName), data);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::string data;
  const LONG err = DataA(dwType, lpData, cbData, &data);
  return err != ERROR_SUCCESS ? err : SetValue(hKey, A(lpValueName), data);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  std::string data;
  const LONG err = QueryValue(hKey, W(lpValueName), &data);
  return err != ERROR_SUCCESS ? err : PutDataW(data, lpType, lpData, lpcbData);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  std::string data;
  const LONG err = QueryValue(hKey, A(lpValueName), &data);
  return err != ERROR_SUCCESS ? err : PutDataA(data, lpType, lpData, lpcbData);
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return DeleteValue(hKey, W(lpValueName)); }

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return DeleteValue(hKey, A(lpValueName)); }

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                   LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
  std::string name, data;
  LONG err = EnumValue(hKey, dwIndex, &name, &data);
  if (err == ERROR_SUCCESS) err = PutName(Utf16FromUtf8(name), lpValueName, lpcchValueName);
  if (err == ERROR_SUCCESS) err = PutDataW(data, lpType, lpData, lpcbData);
  return err;
}

const char* OvRegLastErrorText() { return t_error_text.c_str(); }

const char* OvRegStorePath() {
  if (StorePath(SelectedKind(), &t_path_text, false) != ERROR_SUCCESS) t_path_text.clear();
  return t_path_text.c_str();
}

LONG OvRegSelectStore(DWORD store, DWORD* previous) {
  if (store == OV_REG_STORE_DEFAULT) store = geteuid() == 0 ? OV_REG_STORE_MACHINE : OV_REG_STORE_USER;
  if (store != OV_REG_STORE_USER && store != OV_REG_STORE_MACHINE) return ERROR_INVALID_PARAMETER;
  if (previous) *previous = t_selected;
  t_selected = store;
  return ERROR_SUCCESS;
}

}  // extern "C"
