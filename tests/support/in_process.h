// Objects made in the test's own process through their class's creation
// function (the binary links the core), then called only late-bound.
#ifndef OV_TESTS_SUPPORT_IN_PROCESS_H
#define OV_TESTS_SUPPORT_IN_PROCESS_H

#include <gtest/gtest.h>

#include "ovplatform.h"
#include "test_support.h"

namespace ovtest {

// A new object of Class, as its IDispatch.
template <class Class>
Object NewObject() {
  IDispatch* dispatch = nullptr;
  EXPECT_EQ(Class::CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  return Object(dispatch);
}

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_IN_PROCESS_H
