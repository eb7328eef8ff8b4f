// SPDX-License-Identifier: Apache-2.0
// Runs a cleanup (release, wipe) on every path out of a scope.
#ifndef ORMVALE_COMMON_SCOPE_GUARD_H
#define ORMVALE_COMMON_SCOPE_GUARD_H

#include <utility>

template <typename F>
class SCOPE_GUARD {
 public:
  explicit SCOPE_GUARD(F f) noexcept : f_(std::move(f)) {}
  SCOPE_GUARD(const SCOPE_GUARD &) = delete;
  SCOPE_GUARD &operator=(const SCOPE_GUARD &) = delete;
  ~SCOPE_GUARD() { f_(); }

 private:
  F f_;
};

// Usage: auto guard = on_scope_exit([&] { secure_wipe_object(key); });
template <typename F>
[[nodiscard]] SCOPE_GUARD<F> on_scope_exit(F f) noexcept {
  return SCOPE_GUARD<F>(std::move(f));
}

#endif
