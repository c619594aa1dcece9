// The Reg* functions: key handles, the W and A forms and their buffers,
// and which store a call acts on, over the SQLite store of
// registry_store.cpp.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "registry_store.h"

namespace ovrt {

namespace reg {

namespace {

// Implements the Reg* calls over SQLite stores that keep all text as UTF-8. The W entry points
// convert names and data, the A ones take their bytes as they are, and both share one set of
// operations. An operation builds a Call, which locks the store and begins a transaction, turns
// the handle into a key id with KeyOf, runs its statements and leaves through Finish, which
// commits only on success. Results are copied to the caller's buffers after that. Handles are
// listed both in their store and in a process-wide live set, whose lock is taken after the
// store's.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

// The limits and reported lengths count UTF-16 units, not bytes: U+00E9 takes two bytes in UTF-8
// but counts as one, and a character beyond U+FFFF counts as two.
size_t Utf16Length(std::string_view text) { return Utf16FromUtf8(text).size(); }

// Every live handle, under a lock of its own that is taken last, so that
// finding a handle's store never waits for a store's lock.
std::mutex& LiveLock() {
  // Allocated once and never destroyed, like the set below, so handles can still be looked up
  // while static objects are torn down at exit.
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
  // The pointer is looked up before it is dereferenced, so a closed or made-up handle gives null.
  // Another thread may close the handle once this lock is released, which is why the handle is
  // checked again under the store's lock.
  return Live().count(key) ? key->store : nullptr;
}

// Frees a handle of store, whose lock the caller holds; false when store
// has no such handle.
bool DropHandle(Store& store, HKEY key) {
  // Only a handle found in this store gets past here, so a second close of the same handle frees
  // nothing.
  if (store.handles.erase(key) == 0) return false;
  {
    // The handle leaves the live set before it is deleted; otherwise OwnerOf could read key->store
    // from freed memory.
    std::lock_guard<std::mutex> hold(LiveLock());
    Live().erase(key);
  }
  delete key;
  return true;
}

// The store a call on key acts on: the handle's own, for HKEY_CLASSES_ROOT
// the write store.
Store* TargetOf(HKEY key) { return key == HKEY_CLASSES_ROOT ? &WriteStore() : OwnerOf(key); }


// The prologue of every store call: the lock, the cleared details, the store
// that key (a handle or HKEY_CLASSES_ROOT) belongs to, or the store given.
class Call {
 public:
  // The store is picked before its lock is held, so KeyOf must still confirm that the handle
  // exists.
  Call(HKEY key, bool write) : Call(TargetOf(key), write) {}
  // The reference has to bind to something, so a null store falls back to the user store, which is
  // then neither locked nor begun.
  Call(Store* store, bool write) : store_(store ? *store : UserStore()) {
    SetErrorText(std::string());
    if (!store) {
      status_ = ERROR_INVALID_HANDLE;
      return;
    }
    lock_ = std::unique_lock<std::recursive_mutex>(store_.mu);
    status_ = store_.Ensure(write);
    if (status_ == ERROR_SUCCESS) {
      // begun_ is set only when Begin succeeds, so a transaction that never started is never
      // ended.
      status_ = store_.Begin(write);
      begun_ = status_ == ERROR_SUCCESS;
    }
  }
  ~Call() {
    // Runs when an operation leaves without Finish, by an exception for example. Members are
    // destroyed after this body, so lock_ is still held during End.
    if (begun_) store_.End(false);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Store& store() { return store_; }
  LONG status() const { return status_; }
  // The key id behind key on the call's store, checking that the handle
  // allows `need`; status() when the call could not start.
  LONG KeyOf(HKEY key, REGSAM need, int64_t* id);
  // Ends the transaction, committing when result is ERROR_SUCCESS; returns
  // result or the commit's failure.
  LONG Finish(LONG result) {
    // With no transaction begun there is nothing to end, and the status from the constructor goes
    // straight back.
    if (!begun_) return result;
    // Cleared before End, so the destructor cannot end the transaction a second time.
    begun_ = false;
    const LONG end = store_.End(result == ERROR_SUCCESS);
    // An earlier failure wins over whatever End returns, while a failed commit turns success into
    // an error.
    if (result == ERROR_SUCCESS) result = end;
    // The generic message is a fallback and does not replace details already recorded during this
    // call.
    if (result != ERROR_SUCCESS && ErrorText().empty()) SetErrorText(ErrorMessage(result));
    return result;
  }

 private:
  Store& store_;
  std::unique_lock<std::recursive_mutex> lock_;
  LONG status_;
  bool begun_ = false;
};

bool KeyExists(Store& store, int64_t id, LONG* err) {
  // A false result means either no such row or a failed query; err tells the two apart.
  Stmt q(store, "SELECT 1 FROM key WHERE id = ?1");
  const bool found = q.Bind(1, id).Row();
  *err = q.error();
  return found;
}

// The key id behind a handle, checking that it allows `need`.
LONG KeyOf(Store& store, HKEY key, REGSAM need, int64_t* id) {
  // The root is a constant, not an allocated handle, so it has no access mask or generation to
  // check.
  if (key == HKEY_CLASSES_ROOT) {
    *id = kRootId;
    return ERROR_SUCCESS;
  }
  // Membership is tested first because the checks below read the handle's fields.
  if (!key || store.handles.find(key) == store.handles.end()) return ERROR_INVALID_HANDLE;
  // A handle keeps the store's generation from when it was opened; once the store's number
  // differs, the stored id no longer counts.
  if (key->generation != store.generation) return ERROR_KEY_DELETED;
  // All bits of need must be present, and a need of 0 passes with any handle. A handle opened with
  // KEY_QUERY_VALUE (1) fails for KEY_ENUMERATE_SUB_KEYS (8), as 1 & 8 is 0.
  if ((key->access & need) != need) return ERROR_ACCESS_DENIED;
  LONG err;
  // An open handle does not keep its key alive: the row may have been deleted through another
  // handle.
  if (!KeyExists(store, key->id, &err)) return err != ERROR_SUCCESS ? err : ERROR_KEY_DELETED;
  *id = key->id;
  return ERROR_SUCCESS;
}

LONG Call::KeyOf(HKEY key, REGSAM need, int64_t* id) {
  // The qualifier is needed, as a plain KeyOf would name this member instead of the free function.
  return status_ != ERROR_SUCCESS ? status_ : reg::KeyOf(store_, key, need, id);
}

// Splits at backslashes into views of path, so the caller's text must outlive parts. One trailing
// backslash is dropped: "A\B\" gives A and B. A leading or doubled backslash leaves an empty part
// and is refused.
LONG SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  // An empty path gives no parts, which the callers take as the base key itself.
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
  // 0 also comes back when the query fails, so callers test err before they trust the id.
  const int64_t id = q.Bind(1, parent).Bind(2, name).Row() ? q.Int(0) : 0;
  *err = q.error();
  return id;
}

// Walks down one level per part and returns base for an empty path. The base is passed by value
// and id is written only on success, so callers may use one variable for both.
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

// The caller must hold the store's lock, since this changes store.handles. The rights asked for
// are stored as given; KeyOf compares them with what each later call needs.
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

// On a failed query this returns false with err set, so a false result alone does not prove the
// key is a leaf.
bool HasSubkeys(Store& store, int64_t id, LONG* err) {
  Stmt q(store, "SELECT 1 FROM key WHERE parent = ?1 LIMIT 1");
  const bool any = q.Bind(1, id).Row();
  *err = q.error();
  return any;
}

// Deletes the values of id and everything under it, and id itself when
// with_root.
LONG DeleteBelow(Store& store, int64_t id, bool with_root) {
  // Values go first: the recursive query finds the subtree through the parent links of the key
  // rows, and once those are deleted the values below could no longer be found.
  Stmt values(store,
              "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT key.id FROM key JOIN t ON key.parent = t.id)"
              " DELETE FROM value WHERE key IN (SELECT id FROM t)");
  LONG err = values.Bind(1, id).Run();
  if (err != ERROR_SUCCESS) return err;
  // with_root is bound as 0 or 1. With 0 the condition id != ?1 decides, so the starting key stays
  // while all below it goes.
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
  Store& store = call.store();
  int64_t id;
  // No right is required yet, because a path that already exists is merely opened; the right to
  // create is tested at the first missing part.
  LONG err = call.KeyOf(parent, 0, &id);
  std::vector<std::string_view> parts;
  if (err == ERROR_SUCCESS) err = SplitPath(path, &parts);
  if (err != ERROR_SUCCESS) return call.Finish(err);
  bool created = false;
  for (std::string_view part : parts) {
    // For "A\B\C" with only A present, A is stepped into, B is inserted after the rights check,
    // and C is inserted without one because created is already true.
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
    // RETURNING delivers the new id as a row; no row and no error is still a failure, as there is
    // no id to go on with.
    if (!insert.Bind(1, id).Bind(2, part).Row())
      return call.Finish(insert.error() != ERROR_SUCCESS ? insert.error() : ERROR_REGISTRY_IO_FAILED);
    id = insert.Int(0);
    created = true;
  }
  HKEY handle;
  // Made before the commit, so running out of memory here still undoes the keys just inserted.
  if ((err = NewHandle(store, id, access, &handle)) != ERROR_SUCCESS) return call.Finish(err);
  err = call.Finish(ERROR_SUCCESS);
  if (err != ERROR_SUCCESS) {
    // The commit failed, so the handle may name a key that does not exist. The call object still
    // holds the store's lock, as DropHandle requires.
    DropHandle(store, handle);
    return err;
  }
  *result = handle;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// The store is given apart from parent because HKEY_CLASSES_ROOT can be looked up in either store,
// which the handle value alone does not tell.
LONG OpenKeyIn(Store* target, HKEY parent, std::string_view path, REGSAM access, PHKEY result) {
  Call call(target, false);
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(parent, 0, &id);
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
  // A real handle belongs to one store, and an open with any write right must land in the store
  // that writes go to, so only plain reads from the root go on to try both.
  if (parent != HKEY_CLASSES_ROOT || (access & kWriteRights) || InBatch() || SingleStore())
    return OpenKeyIn(TargetOf(parent), parent, path, access, result);
  // A look-up: the user's classes override the machine's.
  const LONG err = OpenKeyIn(&UserStore(), parent, path, access, result);
  // Only a missing key leads on to the machine store; any other failure of the user store is
  // reported.
  if (err != ERROR_FILE_NOT_FOUND) return err;
  // A machine store this user cannot open, or a damaged one, holds nothing
  // for look-ups; its details stay in OvRegLastErrorText.
  return OpenKeyIn(&MachineStore(), parent, path, access, result) == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                                    : ERROR_FILE_NOT_FOUND;
}

LONG DeleteKey(HKEY parent, std::string_view path) {
  Call call(parent, true);
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(parent, 0, &id);
  if (err == ERROR_SUCCESS) err = Resolve(store, id, path, &id);
  // An empty path on HKEY_CLASSES_ROOT resolves to the root itself, which must stay.
  if (err == ERROR_SUCCESS && id == kRootId) err = ERROR_ACCESS_DENIED;
  // If the query fails, HasSubkeys returns false but sets err, so the delete below is skipped and
  // that error is returned.
  if (err == ERROR_SUCCESS && HasSubkeys(store, id, &err)) err = ERROR_ACCESS_DENIED;
  if (err == ERROR_SUCCESS) err = DeleteBelow(store, id, true);
  return call.Finish(err);
}

// A null and an empty path both clear out the key behind parent and keep the key; a path that
// names a key removes that key too. Unlike DeleteKey, subkeys are no obstacle.
LONG DeleteTree(HKEY parent, const std::string* path) {
  Call call(parent, true);
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(parent, 0, &id);
  if (err == ERROR_SUCCESS && path) err = Resolve(store, id, *path, &id);
  const bool with_root = path && !path->empty();
  // With a named path the root is refused, whereas clearing it through a null or empty path is
  // allowed.
  if (err == ERROR_SUCCESS && with_root && id == kRootId) err = ERROR_ACCESS_DENIED;
  if (err == ERROR_SUCCESS) err = DeleteBelow(store, id, with_root);
  return call.Finish(err);
}

LONG SetValue(HKEY key, std::string_view name, std::string_view data) {
  if (Utf16Length(name) > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  Call call(key, true);
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(key, KEY_SET_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    // Keep the case of an existing value's name, as the platform does.
    Stmt update(store, "UPDATE value SET type = 1, data = ?3 WHERE key = ?1 AND name = ?2");
    err = update.Bind(1, id).Bind(2, name).Bind(3, data).Run();
  }
  if (err == ERROR_SUCCESS) {
    // Adds the value when the update matched no row; otherwise the row already there makes OR
    // IGNORE skip it. This relies on key and name together being unique in the table.
    Stmt insert(store, "INSERT OR IGNORE INTO value(key, name, type, data) VALUES(?1, ?2, 1, ?3)");
    err = insert.Bind(1, id).Bind(2, name).Bind(3, data).Run();
  }
  return call.Finish(err);
}

LONG QueryValue(HKEY key, std::string_view name, std::string* data) {
  Call call(key, false);
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(key, KEY_QUERY_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    // The name is matched by the database, so its column rules decide which spellings count as
    // equal. data is untouched when no row is found.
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
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(key, KEY_SET_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    // A DELETE that matches no row is no error in SQL, so this query is what lets a missing value
    // be reported.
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
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(key, KEY_ENUMERATE_SUB_KEYS, &id);
  if (err == ERROR_SUCCESS) {
    // The index is a position in name order, worked out afresh on each call. With children A, B
    // and C, deleting A after reading index 0 makes index 1 return C, so B is skipped.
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
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(key, KEY_QUERY_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    // The same positional rule as in EnumKey applies; name and data come from one row, so they
    // belong together.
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

// The name lengths are UTF-16 units without a terminator, but max_value_data is bytes with one.
// The zeros matter, as QueryInfo counts up from them and they are the answer for an empty key.
struct KeyInfo {
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_value_name = 0, max_value_data = 0;
};

LONG QueryInfo(HKEY key, KeyInfo* info) {
  Call call(key, false);
  Store& store = call.store();
  int64_t id;
  LONG err = call.KeyOf(key, KEY_QUERY_VALUE, &id);
  if (err == ERROR_SUCCESS) {
    Stmt q(store, "SELECT name FROM key WHERE parent = ?1");
    q.Bind(1, id);
    while (q.Row()) {
      ++info->subkeys;
      info->max_subkey = std::max<DWORD>(info->max_subkey, static_cast<DWORD>(Utf16Length(q.Text(0))));
    }
    // Row returns false at the end and on failure alike, so the error is read after the loop.
    err = q.error();
  }
  if (err == ERROR_SUCCESS) {
    Stmt q(store, "SELECT name, data FROM value WHERE key = ?1");
    q.Bind(1, id);
    while (q.Row()) {
      ++info->values;
      info->max_value_name = std::max<DWORD>(info->max_value_name, static_cast<DWORD>(Utf16Length(q.Text(0))));
      // Sized for the W form: "abc" needs (3 + 1) * 2 = 8 bytes.
      info->max_value_data =
          std::max<DWORD>(info->max_value_data, static_cast<DWORD>((Utf16Length(q.Text(1)) + 1) * 2));
    }
    err = q.error();
  }
  return call.Finish(err);
}

// --- Buffers of the W and A forms ------------------------------------------------

// Copies a name with its terminator; chars counts characters.
template <typename Char>
LONG PutName(const std::basic_string<Char>& name, Char* buffer, LPDWORD chars) {
  if (!buffer || !chars) return ERROR_INVALID_PARAMETER;
  // The terminator needs room but is not counted afterwards: "Key" requires a count of 4 and sets
  // it to 3. When the buffer is too small the count stays unchanged.
  if (*chars < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Keys have no class and no last write time here.
template <typename Char>
void PutNoClassNorTime(Char* cls, LPDWORD cls_chars, PFILETIME time) {
  // A class buffer with a capacity of zero has no room even for the terminator.
  if (cls && cls_chars && *cls_chars) cls[0] = 0;
  if (cls_chars) *cls_chars = 0;
  if (time) *time = FILETIME{0, 0};
}

// Copies string data with its terminator; bytes counts sizes in bytes.
LONG PutData(const void* data, size_t bytes, LPDWORD type, LPBYTE buffer, LPDWORD size) {
  // Set before the buffer checks, so the type is also reported on a size query or when the buffer
  // is too small.
  if (type) *type = REG_SZ;
  // A null buffer asks for the size alone and succeeds, even with no size pointer.
  if (!buffer) {
    if (size) *size = static_cast<DWORD>(bytes);
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  // bytes includes the terminator: "ab" in the W form takes 6, so a buffer of 4 gets
  // ERROR_MORE_DATA and a size of 6 to retry with.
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
  // c_str() has a terminator after the text, so copying one unit more than size() stays in bounds.
  return PutData(text.c_str(), (text.size() + 1) * sizeof(WCHAR), type, buffer, size);
}

LONG PutDataA(const std::string& utf8, LPDWORD type, LPBYTE buffer, LPDWORD size) {
  return PutData(utf8.c_str(), utf8.size() + 1, type, buffer, size);
}

std::string W(LPCWSTR text) { return Utf8FromUtf16(text); }
// Null becomes an empty string, which stands for the key itself as a path and for the unnamed
// value as a value name.
std::string A(LPCSTR text) { return text ? std::string(text) : std::string(); }

// The string in REG_SZ data: up to the first terminator or the end.
LONG DataW(DWORD type, const BYTE* data, DWORD size, std::string* text) {
  // Null data is accepted with a size of 0 and stores an empty string.
  if (type != REG_SZ || (!data && size)) return ERROR_INVALID_PARAMETER;
  // The division drops an odd last byte: a size of 5 gives 2 units. Copying with memcpy also means
  // data need not be aligned for 16-bit reads.
  std::u16string units(size / sizeof(WCHAR), u'\0');
  if (size) std::memcpy(units.data(), data, units.size() * sizeof(WCHAR));
  const size_t end = units.find(u'\0');
  if (end != std::u16string::npos) units.resize(end);
  *text = Utf8FromUtf16(units);
  return ERROR_SUCCESS;
}

LONG DataA(DWORD type, const BYTE* data, DWORD size, std::string* text) {
  if (type != REG_SZ || (!data && size)) return ERROR_INVALID_PARAMETER;
  // The size is in bytes and nothing is converted, so A callers pass UTF-8.
  text->assign(reinterpret_cast<const char*>(data), size);
  const size_t end = text->find('\0');
  if (end != std::string::npos) text->resize(end);
  return ERROR_SUCCESS;
}

}  // namespace

// Returns string literals, so the caller frees nothing and the pointers stay valid.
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

LONG ReadString(HKEY hKey, const char* subKey, const char* valueName, std::string* value) {
  HKEY key;
  LONG err = RegOpenKeyExA(hKey, subKey, 0, KEY_QUERY_VALUE, &key);
  if (err != ERROR_SUCCESS) return err;
  // A null valueName reads the key's unnamed value. The result is kept in err so that the key is
  // closed on failure as well.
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
  // Null is refused here, while an empty string passes and gives a new handle to hKey's own key.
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
  // The root is never allocated or listed as a handle, so closing it does nothing.
  if (hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  Store* owner = hKey ? OwnerOf(hKey) : nullptr;
  if (!owner) return ERROR_INVALID_HANDLE;
  // The owner was found without this lock. If another thread closes the handle first, DropHandle
  // returns false and this call reports an invalid handle.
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
  // Null is passed on as null so that DeleteTree skips the path look-up altogether.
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
  // The transaction is over by now, so a buffer that is too small costs nothing but another call
  // with the same index.
  if (err == ERROR_SUCCESS) err = PutName(Utf16FromUtf8(name), lpName, lpcchName);
  if (err == ERROR_SUCCESS) PutNoClassNorTime(lpClass, lpcchClass, lpftLastWriteTime);
  return err;
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  std::string name;
  LONG err = EnumKey(hKey, dwIndex, &name);
  // The count here is in UTF-8 bytes, so a name with non-ASCII characters needs more room than in
  // the W form.
  if (err == ERROR_SUCCESS) err = PutName(name, lpName, lpcchName);
  if (err == ERROR_SUCCESS) PutNoClassNorTime(lpClass, lpcchClass, lpftLastWriteTime);
  return err;
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  KeyInfo info;
  const LONG err = QueryInfo(hKey, &info);
  // On failure none of the caller's outputs are written.
  if (err != ERROR_SUCCESS) return err;
  PutNoClassNorTime(lpClass, lpcchClass, lpftLastWriteTime);
  if (lpcSubKeys) *lpcSubKeys = info.subkeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.max_subkey;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.max_value_name;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.max_value_data;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  std::string data;
  // The type and data are checked before the store is locked, so a bad argument never begins a
  // transaction.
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
  // Sizes are UTF-8 bytes plus one for the terminator: "ab" takes 3 here and 6 in the W form.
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
  // The name is already written when the data buffer proves too small, and lpcchValueName then
  // holds its length, not the buffer's capacity. A caller must set it again before retrying.
  if (err == ERROR_SUCCESS) err = PutDataW(data, lpType, lpData, lpcbData);
  return err;
}

// Copy the text before the next registry call on this thread, as the constructor of Call clears
// it.
const char* OvRegLastErrorText() { return ErrorText().c_str(); }

}  // extern "C"
