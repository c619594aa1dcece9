#include "child.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "test_support.h"

namespace ovtest {

bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0 && geteuid() == kNobody && getegid() == kNobody;
}

ChildRun InChild(const std::function<std::string()>& body) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::fflush(nullptr);  // what is buffered is the parent's to write
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string output = body();
    for (size_t done = 0; done < output.size();) {
      const ssize_t n = write(fds[1], output.data() + done, output.size() - done);
      if (n <= 0) _exit(5);
      done += static_cast<size_t>(n);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void AsUnprivileged(const std::function<void()>& body) {
  if (geteuid() != 0) {
    body();
    return;
  }
  const ChildRun run = InChild([&]() -> std::string {
    alarm(120);  // a hung child ends and fails the test
    if (!BecomeNobody()) return "cannot become nobody";
    body();
    return ::testing::Test::HasFailure() ? "failed" : "";
  });
  EXPECT_TRUE(run.clean && run.output.empty())
      << "as nobody: " << (run.clean ? run.output : "the child did not end cleanly") << " (its failures print above)";
}

std::string UnprivilegedDir(const std::string& name) {
  static int counter = 0;
  const std::string dir = TempDir() + "/" + name + "-" + std::to_string(counter++);
  std::filesystem::create_directories(dir);
  if (geteuid() == 0) {
    // Nobody passes through the private temporary directory without reading it.
    chmod(TempDir().c_str(), 0711);
    if (chown(dir.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "cannot give " << dir << " to nobody";
  }
  return dir;
}

}  // namespace ovtest
