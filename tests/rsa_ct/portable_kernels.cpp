// SPDX-License-Identifier: Apache-2.0
// Linked into rsa_ct_tests_portable: the whole suite again with the
// portable Montgomery kernels forced, so that the fallback of processors
// without BMI2/ADX (and of other targets) is tested on this host too.
#include <gtest/gtest.h>

#include "rsa/mp_mont.h"

namespace {

class PortableKernels : public ::testing::Environment {
 public:
  void SetUp() override { mont_select_kernel(MONT_KERNEL_PORTABLE); }
  void TearDown() override { mont_select_kernel(MONT_KERNEL_AUTO); }
};

const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new PortableKernels);

}  // namespace
