// SPDX-License-Identifier: Apache-2.0
#include "device/master_envelope.h"

#include <cstring>

#include "common/arguments.h"
#include "common/scope_guard.h"
#include "common/wipe.h"
#include "device/block_padding.h"
#include "device/device_handle.h"
#include "qmcsp.h"

MASTER_STATUS master_encrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                             std::uint32_t in_len) noexcept {
  // Refuse before anything is copied, so out and *out_len stay untouched.
  // (The padded length is at most 4096 exactly when in_len is below 4096.)
  // A null input of length 0 is the empty plaintext.
  if (!outputs_present(out, out_len) || !take_input(in, in_len)) return MASTER_FAILED;
  if (in_len > MASTER_MAX_PLAINTEXT_LEN) return MASTER_FAILED;
  const std::uint32_t padded_len = in_len + pad_fill(in_len);

  // The padded plaintext: the caller's bytes, then their padding.
  std::uint8_t area[MASTER_AREA_LEN];
  auto wipe_area = on_scope_exit([&] { secure_wipe_object(area); });
  pad_copy(area, in, in_len);

  // The device writes the envelope and its length straight into the
  // caller's storage; the length is not preset.
  {
    const auto device = hold_device_lock();
    if (QMCSP_EncMsgSystemMasterKeyCur(g_device_session, area, padded_len, out, out_len) != 0) return MASTER_FAILED;
  }
  if (*out_len != padded_len) return MASTER_LENGTH_DIFFERS;
  return MASTER_OK;
}

MASTER_STATUS master_decrypt(std::uint8_t *out, std::uint32_t *out_len, const std::uint8_t *in,
                             std::uint32_t in_len) noexcept {
  // Public lengths only: these checks need no device call.  An empty
  // envelope has no last byte to read a padding count from, and
  // master_encrypt never makes one, so it is refused here.
  if (!outputs_present(out, out_len) || !take_input(in, in_len)) return MASTER_FAILED;
  if (in_len == 0 || in_len % QMCSP_BLOCK_LEN != 0 || in_len > MASTER_AREA_LEN) return MASTER_FAILED;

  // The device writes the in_len deciphered bytes (and, should it report
  // another length, no more than the reported one): only they are wiped.
  std::uint8_t area[MASTER_AREA_LEN];
  std::uint32_t deciphered_len = 0;
  auto wipe_area = on_scope_exit([&] {
    const std::uint32_t written = deciphered_len > in_len ? deciphered_len : in_len;
    secure_wipe(area, written < sizeof area ? written : sizeof area);
  });
  {
    const auto device = hold_device_lock();
    if (QMCSP_DecMsgSystemMasterKeyCur(g_device_session, in, in_len, area, &deciphered_len) != 0) return MASTER_FAILED;
  }
  if (deciphered_len != in_len) return MASTER_FAILED;

  std::uint32_t plain_len = 0;
  if (!unpadded_len(area, deciphered_len, &plain_len)) return MASTER_FAILED;
  *out_len = plain_len;
  if (plain_len > 0) std::memcpy(out, area, plain_len);
  return MASTER_OK;
}
