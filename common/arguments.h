// SPDX-License-Identifier: Apache-2.0
// The one null-pointer rule of the exports, applied by each flow (the key
// flows of api/ and the master-key envelope of device/) before it
// allocates, writes or calls the device: a null output buffer or a null
// length pointer is refused; a null input with a nonzero length is
// refused; a null input with length 0 is the empty input.
#ifndef ORMVALE_COMMON_ARGUMENTS_H
#define ORMVALE_COMMON_ARGUMENTS_H

#include <cstdint>

// An input byte string.  A null pointer with length 0 becomes a pointer to
// an empty string, so that the layers below never see a null pointer;
// false when bytes is null and len is not 0.
[[nodiscard]] inline bool take_input(const std::uint8_t *&bytes, std::uint32_t len) noexcept {
  static const std::uint8_t empty[1] = {0};
  if (bytes != nullptr) return true;
  if (len != 0) return false;
  bytes = empty;
  return true;
}

// Output buffers and length pointers: none may be null.
template <typename... P>
[[nodiscard]] constexpr bool outputs_present(P *...outputs) noexcept {
  return ((outputs != nullptr) && ...);
}

#endif
