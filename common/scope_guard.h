// SPDX-License-Identifier: Apache-2.0
// Runs a cleanup (release, wipe) on every path out of a scope.
#ifndef ORMVALE_COMMON_SCOPE_GUARD_H
#define ORMVALE_COMMON_SCOPE_GUARD_H

#include <utility>

template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) noexcept : f_(std::move(f)) {}
  ScopeGuard(const ScopeGuard &) = delete;
  ScopeGuard &operator=(const ScopeGuard &) = delete;
  ~ScopeGuard() { f_(); }

 private:
  F f_;
};

// Usage: auto guard = on_scope_exit([&] { secure_wipe_object(key); });
template <typename F>
[[nodiscard]] ScopeGuard<F> on_scope_exit(F f) noexcept {
  return ScopeGuard<F>(std::move(f));
}

#endif
