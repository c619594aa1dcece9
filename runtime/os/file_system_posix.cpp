// POSIX implementation of the file-system services.
//
// OutputTarget names every file relative to a descriptor of the target's
// directory, so a stand-in's name is short (".ov" and eight letters) and no
// path it uses is longer than the caller's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "file_system.h"

namespace ovos {

PathKind KindOfPath(const char* path) {
  if (!path) {
    errno = EINVAL;
    return PathKind::kMissing;
  }
  struct stat st;
  if (stat(path, &st) != 0) return PathKind::kMissing;
  if (S_ISREG(st.st_mode)) return PathKind::kRegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  return PathKind::kOther;
}

namespace {

// What the kernel allows before it answers ELOOP.
constexpr int kMaxLinks = 40;

void SplitPath(const std::string& path, std::string* dir, std::string* base) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir->assign(1, '.');
    *base = path;
  } else {
    // The root keeps its slash.
    *dir = path.substr(0, slash == 0 ? 1 : slash);
    *base = path.substr(slash + 1);
  }
}

// The path of the file that path names once the symbolic links of its last
// component are followed, whether that file exists or not.
bool FollowLinks(const std::string& path, std::string* file) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      *file = std::move(current);
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      *file = std::move(current);
      return true;
    }
    if (hops == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= link.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    link.resize(static_cast<size_t>(n));
    if (link.empty()) {
      errno = ENOENT;
      return false;
    }
    if (link[0] == '/') {
      current = std::move(link);
    } else {
      std::string dir, base;
      SplitPath(current, &dir, &base);
      current = dir + "/" + link;
    }
  }
}

// Opens name in dir, repeating an open that a signal interrupted.
int OpenAt(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A new owner-only file in dir with a short unique name, open for reading
// and writing.
int CreateStandIn(int dir, std::string* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[8];
    if (!OsRandom(random, sizeof random)) return -1;
    std::string candidate = ".ov";
    for (uint8_t r : random) candidate.push_back(kLetters[r % 36]);
    const int fd = OpenAt(dir, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// An owner-only file in dir that has no name, so that it vanishes with its
// descriptor whatever happens to the process.
int CreateScratch(int dir) {
  int fd = OpenAt(dir, ".", O_RDWR | O_TMPFILE, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name;
  fd = CreateStandIn(dir, &name);
  if (fd >= 0) unlinkat(dir, name.c_str(), 0);
  return fd;
}

// The user's temporary directory: TMPDIR, else /tmp.
int OpenTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  return OpenAt(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY);
}

// Whether a rename over the file st describes, in the directory dir_st
// describes, would be refused: a sticky directory lets only the owner of
// the file or of the directory (or a privileged caller) replace it.
bool StickyRefusesRename(const struct stat& st, const struct stat& dir_st) {
  const uid_t me = geteuid();
  return (dir_st.st_mode & S_ISVTX) != 0 && st.st_uid != me && dir_st.st_uid != me && me != 0;
}

// Gives the stand-in fd the owner, group and permission bits of st. False
// when the caller may not give that owner or group. The set-id bits are not
// copied: a rewritten file does not keep them (a write in place clears them
// as well).
bool TakeIdentity(int fd, const struct stat& st) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return false;
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0) return false;
  return fchmod(fd, st.st_mode & 0777) == 0;
}

// Copies the first size bytes of from to the start of to, through buffer.
bool CopyFile(int from, int to, int64_t size, uint8_t* buffer, size_t buffer_size) {
  int64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buffer_size)));
    ssize_t got;
    do {
      got = pread(from, buffer, want, done);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    if (got == 0) {
      errno = EIO;
      return false;
    }
    size_t put = 0;
    while (put < static_cast<size_t>(got)) {
      const ssize_t n = pwrite(to, buffer + put, static_cast<size_t>(got) - put, done + static_cast<int64_t>(put));
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) {
        errno = EIO;
        return false;
      }
      put += static_cast<size_t>(n);
    }
    done += got;
  }
  return true;
}

bool IsFullDisk(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace

struct OutputTarget::Names {
  int dir = -1;           // the target's directory
  std::string name;       // the target's name in dir
  std::string stand_in;   // the stand-in's name in dir, while it has one
  dev_t claimed_dev = 0;  // the file Prepare created for create_new
  ino_t claimed_ino = 0;
  ~Names() {
    if (dir >= 0) ::close(dir);
  }
};

// Here, where Names is complete.
OutputTarget::OutputTarget() = default;

OutputTarget::~OutputTarget() { Abandon(); }

bool OutputTarget::Prepare(const char* path, bool create_new) {
  Abandon();
  if (!path || !*path) {
    errno = EINVAL;
    return false;
  }
  names_.reset(new (std::nothrow) Names);
  if (!names_) {
    errno = ENOMEM;
    return false;
  }
  Names& n = *names_;
  // The system follows the links first, so that what it refuses to follow
  // (a loop, a link protected in a sticky directory) is refused as an open
  // of path would be.
  struct stat followed;
  if (stat(path, &followed) != 0 && errno != ENOENT) return false;
  std::string file, dir;
  if (!FollowLinks(path, &file)) return false;
  SplitPath(file, &dir, &n.name);
  if (n.name.empty() || n.name == "." || n.name == "..") {
    errno = EISDIR;
    return false;
  }
  n.dir = OpenAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY);
  // A directory the caller may search but not list still serves.
  if (n.dir < 0 && errno == EACCES) n.dir = OpenAt(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY);
  if (n.dir < 0) return false;

  if (create_new) {
    const int fd = OpenAt(n.dir, n.name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    ::close(fd);
    claimed_ = true;
    n.claimed_dev = known ? st.st_dev : 0;
    n.claimed_ino = known ? st.st_ino : 0;
  }

  struct stat st;
  if (fstatat(n.dir, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return false;
    // A new file.
    const int fd = CreateStandIn(n.dir, &n.stand_in);
    if (fd < 0) return false;
    staging_ = File(fd);
    way_ = Way::kRename;
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {  // a link put there since the links were followed
    errno = ELOOP;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // A device or pipe is written as it is: renaming over it would replace
    // the device itself.
    const int fd = OpenAt(AT_FDCWD, path, O_WRONLY);
    if (fd < 0) return false;
    staging_ = File(fd);
    way_ = Way::kDirect;
    return true;
  }

  // An existing file: the caller must be allowed to write it, as a write in
  // place would need, opened through path as that write would open it.
  const int fd = OpenAt(AT_FDCWD, path, O_WRONLY);
  if (fd < 0) return false;
  existing_ = File(fd);
  struct stat opened;
  if (fstat(fd, &opened) != 0) return false;
  // A name that no longer leads to the file opened (changed meanwhile) is
  // not renamed over: the file opened is written.
  const bool same = S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
  st = opened;
  struct stat dir_st;
  const bool dir_known = fstat(n.dir, &dir_st) == 0;
  if (!same || st.st_nlink > 1 || (dir_known && StickyRefusesRename(st, dir_st))) return StageInPlace(true);
  const int stand_in = CreateStandIn(n.dir, &n.stand_in);
  if (stand_in < 0) {
    // Most often a directory the caller may not write. The reason stays
    // the one reported if no scratch file can be made either.
    const int saved = errno;
    if (StageInPlace(false)) return true;
    errno = saved;
    return false;
  }
  staging_ = File(stand_in);
  way_ = Way::kRename;
  if (!TakeIdentity(stand_in, st)) {
    staging_.Close();
    unlinkat(n.dir, n.stand_in.c_str(), 0);
    n.stand_in.clear();
    way_ = Way::kNone;
    return StageInPlace(true);
  }
  return true;
}

bool OutputTarget::StageInPlace(bool beside) {
  int fd = beside ? CreateScratch(names_->dir) : -1;
  if (fd < 0) {
    const int saved = errno;
    const int temp_dir = OpenTempDirectory();
    if (temp_dir >= 0) {
      fd = CreateScratch(temp_dir);
      ::close(temp_dir);
    }
    if (fd < 0) {
      if (beside) errno = saved;
      return false;
    }
  }
  staging_ = File(fd);
  way_ = Way::kInPlace;
  return true;
}

void OutputTarget::StartWriteBack() {
  if (way_ == Way::kRename || way_ == Way::kInPlace) sync_file_range(staging_.fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool OutputTarget::RecoverFromFullDisk() {
  const int saved = errno;
  if (way_ != Way::kRename || !existing_.open() || !IsFullDisk(saved)) return false;
  // The target's own file system is full: the scratch file goes elsewhere.
  const int temp_dir = OpenTempDirectory();
  const int scratch = temp_dir >= 0 ? CreateScratch(temp_dir) : -1;
  if (temp_dir >= 0) ::close(temp_dir);
  const off_t staged = lseek(staging_.fd_, 0, SEEK_CUR);
  uint8_t buffer[16 * 1024];
  const bool copied = scratch >= 0 && staged >= 0 && CopyFile(staging_.fd_, scratch, staged, buffer, sizeof buffer) &&
                      lseek(scratch, 0, SEEK_END) == staged;
  explicit_bzero(buffer, sizeof buffer);  // it held new content
  if (!copied) {
    if (scratch >= 0) ::close(scratch);
    errno = saved;
    return false;
  }
  staging_.Close();
  unlinkat(names_->dir, names_->stand_in.c_str(), 0);
  names_->stand_in.clear();
  staging_ = File(scratch);
  way_ = Way::kInPlace;
  errno = saved;
  return true;
}

bool OutputTarget::CopyInPlace(uint8_t* buffer, size_t buffer_size) {
  const int to = existing_.fd_;
  const off_t size = lseek(staging_.fd_, 0, SEEK_END);
  if (size < 0) return false;
  // Take the room first: a disk that cannot hold the new content refuses
  // it here, while the old content is still whole.
  if (size > 0 && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    return false;
  if (!CopyFile(staging_.fd_, to, size, buffer, buffer_size)) return false;
  int rc;
  do {
    rc = ftruncate(to, size);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && fsync(to) == 0;
}

bool OutputTarget::Finish(uint8_t* buffer, size_t buffer_size) {
  switch (way_) {
    case Way::kNone:
      errno = EBADF;
      return false;
    case Way::kDirect:
      return Done(staging_.Close());
    case Way::kInPlace:
      return Done(CopyInPlace(buffer, buffer_size));
    case Way::kRename:
      break;
  }
  Names& n = *names_;
  if (fsync(staging_.fd_) != 0) {
    // Room for the data may be taken only as it is written out.
    if (lseek(staging_.fd_, 0, SEEK_END) < 0 || !RecoverFromFullDisk()) return false;
    return Finish(buffer, buffer_size);
  }
  if (renameat(n.dir, n.stand_in.c_str(), n.dir, n.name.c_str()) != 0) {
    // Refused after all (a file system of its own rules): the existing
    // file is rewritten in place instead.
    if (!existing_.open() || (errno != EPERM && errno != EACCES)) return false;
    return Done(CopyInPlace(buffer, buffer_size));
  }
  n.stand_in.clear();
  // Make the new name durable. The move has happened either way.
  fsync(n.dir);
  return Done(true);
}

void OutputTarget::Abandon() {
  const int saved = errno;
  if (staging_.open()) staging_.Close();
  if (existing_.open()) existing_.Close();
  if (names_) {
    Names& n = *names_;
    if (!n.stand_in.empty()) unlinkat(n.dir, n.stand_in.c_str(), 0);
    if (claimed_) {
      // Only the file this call created, not one put there since.
      struct stat st;
      if (fstatat(n.dir, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == n.claimed_dev &&
          st.st_ino == n.claimed_ino)
        unlinkat(n.dir, n.name.c_str(), 0);
    }
    names_.reset();
  }
  claimed_ = false;
  way_ = Way::kNone;
  errno = saved;
}

}  // namespace ovos
