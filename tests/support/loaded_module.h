// For binaries that link the core statically: the module's load sequence
// before the first test and its unload sequence after the last, as the
// shared object's constructor and destructor would run them.
#ifndef OV_TESTS_SUPPORT_LOADED_MODULE_H
#define OV_TESTS_SUPPORT_LOADED_MODULE_H

#include <gtest/gtest.h>

#include "module/module.h"

namespace ovtest {

class LoadedModule : public ::testing::Environment {
 public:
  void SetUp() override { ov::ModuleLoad(); }
  void TearDown() override { ov::ModuleUnload(); }
};

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_LOADED_MODULE_H
