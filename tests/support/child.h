// Forked children for the tests that need another process or another user:
// file modes bind only a process that is not root, and the tests run as root
// in CI.
#ifndef OV_TESTS_SUPPORT_CHILD_H
#define OV_TESTS_SUPPORT_CHILD_H

#include <sys/types.h>

#include <functional>
#include <string>

namespace ovtest {

// The unprivileged user children become.
constexpr uid_t kNobody = 65534;

// Drops this process to nobody for good: no supplementary groups, and real,
// effective and saved user and group ids 65534. False when it could not.
bool BecomeNobody();

struct ChildRun {
  bool clean = false;  // the child ended with status 0
  std::string output;  // what body returned
};

// Runs body in a forked child and hands back what it returned. The child
// ends without the exit handlers: the parent's temporary files stay.
ChildRun InChild(const std::function<std::string()>& body);

// Runs body, whose GoogleTest assertions count for the calling test, as an
// unprivileged user: in this process unless it runs as root, else in a child
// that became nobody (its failures print from there and fail the test).
void AsUnprivileged(const std::function<void()>& body);

// A new directory that AsUnprivileged's body may create files in.
std::string UnprivilegedDir(const std::string& name);

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_CHILD_H
