// The registry store: keys and values in an SQLite database, the user's
// and the machine's store files, and which of them a thread writes. The
// Reg* functions over it are in registry.cpp.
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
#include "registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ovrt {
namespace reg {

namespace {

constexpr int32_t kApplicationId = 0x4F565247;  // "OVRG"
constexpr int kFormatVersion = 1;
constexpr int kBusyTimeoutMs = 30000;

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

const char* SingleStore() {
  const char* env = std::getenv("ORVANE_REGISTRY");
  return env && *env ? env : nullptr;
}

LONG Store::AddStamp(std::string* stamp) {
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

LONG Store::Ensure(bool write) {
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

LONG Store::Fail(int rc) {
  const LONG code = CodeOf(rc, db_ ? sqlite3_system_errno(db_) : 0);
  std::string text = "Registry store " + path_ + ": ";
  text += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  if (code == ERROR_BUSY) text += " (another process kept the store locked)";
  SetErrorText(text);
  return code;
}

sqlite3_stmt* Store::Prepare(const char* sql, LONG* err) {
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

LONG Store::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
}

LONG Store::Begin(bool write) {
  const LONG err = Exec(depth_ > 0 ? "SAVEPOINT nested" : write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (err == ERROR_SUCCESS && depth_++ == 0) writing_ = write;
  return err;
}

LONG Store::End(bool commit) {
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

LONG Store::Open(bool read_only) {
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

LONG Store::Pragma(const char* sql, int64_t* value) {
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

LONG Store::Corrupt(const std::string& why) {
  SetErrorText("Registry store " + path_ + ": " + why);
  return ERROR_BADDB;
}

// Accepts a store of ours in good order, or initialises an empty file;
// anything else is left as it is.
LONG Store::Validate() {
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

LONG Store::QuickCheck() {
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

void Store::Close() {
  for (auto& entry : stmts_) sqlite3_finalize(entry.second);
  stmts_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  depth_ = 0;
  if (header_fd_ >= 0) close(header_fd_);
  header_fd_ = -1;
}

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

namespace {

thread_local DWORD t_selected = OV_REG_STORE_USER;
thread_local Store* t_batch_store = nullptr;

// The store the thread selected for its writes.
Kind SelectedKind() { return t_selected == OV_REG_STORE_MACHINE && !SingleStore() ? Kind::kMachine : Kind::kUser; }

}  // namespace

Store& WriteStore() {
  if (t_batch_store) return *t_batch_store;
  return SelectedKind() == Kind::kMachine ? MachineStore() : UserStore();
}

bool InBatch() { return t_batch_store != nullptr; }

// --- Statements ------------------------------------------------------------------

Stmt::~Stmt() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Stmt& Stmt::Bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Stmt& Stmt::Bind(int index, std::string_view text) {
  if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

bool Stmt::Row() {
  if (!stmt_) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) err_ = store_.Fail(rc);
  return false;
}

int64_t Stmt::Int(int col) { return sqlite3_column_int64(stmt_, col); }

std::string Stmt::Text(int col) {
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, col)) : std::string();
}

// --- Error details, batches and change stamps --------------------------------------

void SetErrorText(const std::string& text) { t_error_text = text; }

const std::string& ErrorText() { return t_error_text; }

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

}  // namespace reg
}  // namespace ovrt

using namespace ovrt::reg;

extern "C" {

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
