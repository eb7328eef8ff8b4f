// SPDX-License-Identifier: Apache-2.0
// ORMVALE_CPU: what each mask removes, and the kernel that a process then
// chooses, against the compiler's own reading of the processor's features.
// The variable is read once per process, so each choice runs in a child
// process of its own (a death test that exits with the kernel's number).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rsa/cpu_mask.h"
#include "rsa/mp_mont.h"

namespace {

// Sets ORMVALE_CPU for the child processes to come (nullptr: unsets it).
void set_mask(const char *value) {
#if defined(_WIN32)
  ASSERT_EQ(_putenv_s("ORMVALE_CPU", value != nullptr ? value : ""), 0);
#else
  ASSERT_EQ(value != nullptr ? setenv("ORMVALE_CPU", value, 1) : unsetenv("ORMVALE_CPU"), 0);
#endif
}

constexpr std::uint32_t ALL = CPU_FEATURE_SSE2 | CPU_FEATURE_AVX2 | CPU_FEATURE_ADX | CPU_FEATURE_IFMA;

const struct {
  const char *mask;
  std::uint32_t removes;
} MASKS[] = {
    {"", 0},
    {"~ifma", CPU_FEATURE_IFMA},
    {"~adx", CPU_FEATURE_ADX | CPU_FEATURE_IFMA},  // the IFMA path runs only beside the ADX kernels
    {"~avx2", CPU_FEATURE_AVX2 | CPU_FEATURE_IFMA},
    {"~sse2", CPU_FEATURE_SSE2 | CPU_FEATURE_AVX2 | CPU_FEATURE_IFMA},
    {"~ifma,~adx,~avx2,~sse2", ALL},
    {" ~ifma , ~adx ", CPU_FEATURE_ADX | CPU_FEATURE_IFMA},  // blanks around words
    {"~adx,", CPU_FEATURE_ADX | CPU_FEATURE_IFMA},           // an empty word
    {"ifma,adx", 0},                                         // no `~`: nothing can be added
    {"~avx512,~IFMA,~ad,~adxx,~", 0},                        // unknown words
    {"~bogus,~ifma", CPU_FEATURE_IFMA},                      // an unknown word beside a known one
    {",,,", 0},
};

TEST(CpuMask, EachWordRemovesItsFeatureAndThoseBuiltOnIt) {
  EXPECT_EQ(cpu_mask_parse(nullptr), 0u);
  for (const auto &m : MASKS) {
    SCOPED_TRACE(std::string("mask \"") + m.mask + "\"");
    EXPECT_EQ(cpu_mask_parse(m.mask), m.removes);
  }
}

// The features this processor has, as the compiler's run-time support
// reads them (it checks the operating system's vector state too).
std::uint32_t processor_features() {
  std::uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) f |= CPU_FEATURE_SSE2;
  if (__builtin_cpu_supports("avx2")) f |= CPU_FEATURE_AVX2;
  if (__builtin_cpu_supports("adx") && __builtin_cpu_supports("bmi2")) f |= CPU_FEATURE_ADX;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma")) f |= CPU_FEATURE_IFMA;
#endif
  return f;
}

// The best kernel that this build has for the features left.
std::int32_t expected_kernel(std::uint32_t left) {
  const bool adx = ORMVALE_CT_ADX && (left & CPU_FEATURE_ADX) != 0;
  if (adx && ORMVALE_CT_IFMA && (left & CPU_FEATURE_IFMA) != 0) return MONT_KERNEL_IFMA;
  if (adx) return MONT_KERNEL_ADX;
  return MONT_KERNEL_PORTABLE;
}

TEST(CpuMaskDeathTest, TheFirstChoiceTakesTheMaskIntoAccount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::uint32_t have = processor_features();
  for (const auto &m : MASKS) {
    SCOPED_TRACE(std::string("mask \"") + m.mask + "\"");
    set_mask(m.mask);
    EXPECT_EXIT(std::exit(mont_active_kernel()), ::testing::ExitedWithCode(expected_kernel(have & ~m.removes)), "");
  }
  // Unset, and set to a value too long to be a mask: nothing is removed.
  set_mask(nullptr);
  EXPECT_EXIT(std::exit(mont_active_kernel()), ::testing::ExitedWithCode(expected_kernel(have)), "");
  set_mask(("~ifma,~adx" + std::string(300, ',')).c_str());
  EXPECT_EXIT(std::exit(mont_active_kernel()), ::testing::ExitedWithCode(expected_kernel(have)), "");
  set_mask(nullptr);
}

}  // namespace
