/*
 * Selects the kernel set named by the test parameter before a test body and puts the earlier one
 * back afterwards, so a suite built on the fixture and given to the macro runs once per name from
 * kernel_sets().
 */
#pragma once
// Runs a test suite once per kernel set this CPU can execute.

#include <string>

#include <gtest/gtest.h>

#include "inference/net.h"

namespace stemnet::testing_sets {

class on_each_kernel_set : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    previous_ = stemnet::kernel_set();
    ASSERT_TRUE(stemnet::use_kernel_set(GetParam()));
  }
  void TearDown() override { stemnet::use_kernel_set(previous_); }

 private:
  std::string previous_;
};

inline std::string set_name(const ::testing::TestParamInfo<std::string>& info) {
  // GoogleTest allows only letters, digits and underscores in parameter names, so dashes must go.
  std::string s = info.param;
  for (char& c : s)
    if (c == '-') c = '_';
  return s;
}

}  // namespace stemnet::testing_sets

#define STEMNET_ON_EACH_KERNEL_SET(suite)                                            \
  INSTANTIATE_TEST_SUITE_P(Sets, suite, ::testing::ValuesIn(stemnet::kernel_sets()), \
                           stemnet::testing_sets::set_name)
