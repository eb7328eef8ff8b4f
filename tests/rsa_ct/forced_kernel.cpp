// SPDX-License-Identifier: Apache-2.0
// Linked into the suites that run again with one Montgomery kernel forced
// (FORCED_KERNEL): the portable kernels, the fallback of processors without
// BMI2/ADX and of other targets; the emulated IFMA exponentiation, the
// steps of the AVX-512 path on processors that do not have it.
#include <gtest/gtest.h>

#include "rsa/mp_mont.h"

namespace {

class ForcedKernel : public ::testing::Environment {
 public:
  void SetUp() override { mont_select_kernel(FORCED_KERNEL); }
  void TearDown() override { mont_select_kernel(MONT_KERNEL_AUTO); }
};

const ::testing::Environment *const G_ENV = ::testing::AddGlobalTestEnvironment(new ForcedKernel);

}  // namespace
