// SPDX-License-Identifier: Apache-2.0
#include "rsa/cpu_mask.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr const char *MASK_VARIABLE = "ORMVALE_CPU";
constexpr std::size_t MASK_MAX_LEN = 255;

// Each name with the features that go when it is removed: the feature
// and every one that the library uses only together with it.
struct MASK_WORD {
  const char *name;
  std::uint32_t removes;
};
constexpr MASK_WORD MASK_WORDS[] = {
    {"ifma", CPU_FEATURE_IFMA},
    {"adx", CPU_FEATURE_ADX | CPU_FEATURE_IFMA},
    {"avx2", CPU_FEATURE_AVX2 | CPU_FEATURE_IFMA},
    {"sse2", CPU_FEATURE_SSE2 | CPU_FEATURE_AVX2 | CPU_FEATURE_IFMA},
};

bool blank(char c) noexcept { return c == ' ' || c == '\t'; }

// The features that the word [begin, end) removes: 0 for any word but
// `~name`.
std::uint32_t word_removes(const char *begin, const char *end) noexcept {
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && blank(end[-1])) --end;
  if (end - begin < 2 || *begin != '~') return 0;
  ++begin;
  const auto len = static_cast<std::size_t>(end - begin);
  for (const MASK_WORD &w : MASK_WORDS)
    if (std::strlen(w.name) == len && std::memcmp(w.name, begin, len) == 0) return w.removes;
  return 0;
}

// Reads the mask, or nothing: a missing, unreadable or overlong value
// removes no feature.
std::uint32_t read_mask() noexcept {
#if defined(_WIN32)
  char value[MASK_MAX_LEN + 1];
  const DWORD n = GetEnvironmentVariableA(MASK_VARIABLE, value, sizeof value);
  if (n == 0 || n >= sizeof value) return 0;
  return cpu_mask_parse(value);
#else
  const char *value = secure_getenv(MASK_VARIABLE);
  if (value == nullptr || std::strlen(value) > MASK_MAX_LEN) return 0;
  return cpu_mask_parse(value);
#endif
}

}  // namespace

std::uint32_t cpu_mask_parse(const char *text) noexcept {
  if (text == nullptr) return 0;
  std::uint32_t removed = 0;
  for (const char *p = text;;) {
    const char *end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    removed |= word_removes(p, end);
    if (*end == '\0') break;
    p = end + 1;
  }
  return removed;
}

bool cpu_feature_allowed(std::uint32_t feature) noexcept {
  // Read once; the first call may come from any thread, and a static's
  // initialisation is thread-safe.
  static const std::uint32_t removed = read_mask();
  return (removed & feature) == 0;
}
