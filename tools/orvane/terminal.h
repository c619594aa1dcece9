// What the tool does with the user's terminal and streams: pass phrases
// (prompted without echo, or read from the source --pass names), the
// progress display on standard error, and whole-stream reads and writes.
#ifndef ORVANE_TOOL_TERMINAL_H
#define ORVANE_TOOL_TERMINAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client.h"

namespace orvane {

bool StderrIsTerminal();

// The pass phrase for an operation. source is a --pass value (pass:TEXT,
// env:VAR, file:PATH, fd:N, stdin) or empty for a prompt on the controlling
// terminal, without echo; confirm asks twice and refuses a mismatch. No
// source and no terminal is a UsageError; an empty pass phrase is refused.
Secret PassPhrase(const std::string& source, const std::string& prompt, bool confirm);

// The --pass option's help text.
extern const char kPassHelp[];

// --- Progress ----------------------------------------------------------------------

// Set by --quiet, and off unless standard error is a terminal.
extern bool g_progress;

// A one-line display on standard error, redrawn in place: a bar with bytes,
// rate and time left when the total is known, a live indicator with a
// counter otherwise. Nothing is drawn unless g_progress.
class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();  // clears the line
  void Update(uint64_t done);
  void Note(const std::string& counter);  // indicator mode text
  void Done();

 private:
  void Draw(bool force);
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  std::string note_;
  double start_;
  double last_draw_ = -1;
  unsigned spin_ = 0;
  bool drawn_ = false;
};

// Runs work on a thread of its own (which gets its own apartment) while
// the calling thread shows progress, asking measure() for the bytes done
// every tenth of a second. Exceptions thrown by work are rethrown here.
//
// When the user interrupts (SIGINT, SIGTERM, SIGHUP) while work runs, the
// work cannot be stopped half way: on_interrupt removes what it has written
// so far, and the process ends with status 128 + the signal's number.
void RunWithProgress(const std::string& label, uint64_t total, const std::function<void()>& work,
                     const std::function<uint64_t()>& measure,
                     const std::function<void()>& on_interrupt = std::function<void()>());

// --- Streams -------------------------------------------------------------------

// "-" is standard input / output. Throw ToolFailure with the system's text.
std::vector<uint8_t> ReadAll(const std::string& path);

// What a new output file may be read by: its owner only (keys, random
// bytes), or whoever the user's umask lets (certificates, public keys).
enum class Readers { kOwner, kUmask };

// Writes a whole file through a temporary file beside it, which replaces
// the target only once it is complete.
void WriteAll(const std::string& path, const void* data, size_t n, Readers readers = Readers::kOwner);
inline void WriteAll(const std::string& path, const std::string& text, Readers readers = Readers::kOwner) {
  WriteAll(path, text.data(), text.size(), readers);
}
// Copies standard input into a new owner-only file; returns its size.
uint64_t CopyStdinTo(const std::string& path);
// Copies a file to standard output.
void CopyToStdout(const std::string& path);
// Size of a file, or -1.
int64_t FileSize(const std::string& path);
bool Exists(const std::string& path);
void RemoveQuietly(const std::string& path);

// A private folder for temporary files, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The library writes an output file into a stand-in beside the target
// (".ov" and eight letters or digits) and renames it over the target at the
// end; where it cannot, into a file with no name, which vanishes with the
// process.
//
// The stand-ins beside target that exist now (on Linux: only those this
// process holds open, so another program's are never taken for ours).
std::vector<std::string> StandInsBeside(const std::string& target);

// How far the library has got in a file it holds open in this process
// (the file position), or 0 where the system does not tell.
uint64_t OpenFilePosition(const std::string& path);

double Now();

}  // namespace orvane

#endif  // ORVANE_TOOL_TERMINAL_H
