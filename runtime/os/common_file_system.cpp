// The parts of OutputTarget that are the same on every system.
#include "file_system.h"

namespace ovos {

bool OutputTarget::Done(bool ok) {
  // A claimed name now holds the new file: it stays.
  if (ok) claimed_ = false;
  Abandon();
  return ok;
}

}  // namespace ovos
