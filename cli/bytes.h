// SPDX-License-Identifier: Apache-2.0
// Byte buffers of the command-line tool.
//
// Every buffer the tool holds may carry a secret (a PIN, a private key DER,
// an opened envelope), so all of them share one type whose allocator
// overwrites the storage before releasing it.  A vector that grows moves
// its bytes to new storage; the old storage goes through the same
// deallocate and is wiped too, so no stale copy is left on the heap.
#ifndef ORMVALE_CLI_BYTES_H
#define ORMVALE_CLI_BYTES_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

template <typename T>
struct WIPING_ALLOCATOR {
  using value_type = T;

  WIPING_ALLOCATOR() noexcept = default;
  template <typename U>
  WIPING_ALLOCATOR(const WIPING_ALLOCATOR<U> &)
  noexcept {}

  T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T))); }
  void deallocate(T *p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <typename U>
  bool operator==(const WIPING_ALLOCATOR<U> &) const noexcept {
    return true;
  }
};

using wiped_bytes = std::vector<std::uint8_t, WIPING_ALLOCATOR<std::uint8_t>>;

inline std::span<const std::uint8_t> as_span(const wiped_bytes &b) noexcept { return {b.data(), b.size()}; }

inline wiped_bytes bytes_of(std::string_view text) { return wiped_bytes(text.begin(), text.end()); }

#endif
