// SPDX-License-Identifier: Apache-2.0
// dec_ASN1_INTEGER on arbitrary bytes.  Property: a failure leaves one log
// line and a buffer that owns nothing; whatever decodes re-encodes (as its
// minimal magnitude) to an INTEGER that decodes to the same number.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asn1/der.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// The magnitude without leading zeros; zero (also the empty value) is the
// one byte 0x00.
struct MAGNITUDE {
  const std::uint8_t *p;
  std::uint32_t len;
};

MAGNITUDE minimal(const DATA_BUFFER &v) {
  static const std::uint8_t zero = 0x00;
  std::uint32_t skip = 0;
  while (skip < v.len && v.data[skip] == 0x00) ++skip;
  if (skip == v.len) return {&zero, 1};
  return {v.data + skip, v.len - skip};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > UINT32_MAX) return 0;
  const auto len = static_cast<std::uint32_t>(size);

  DATA_BUFFER value;
  if (dec_ASN1_INTEGER(len, data, &value) != DER_OK) {
    require(value.data == nullptr);
    require(g_err_log_count == 1);
    return 0;
  }
  require(g_err_log_count == 0);
  require(value.len <= len - 2);

  const MAGNITUDE m = minimal(value);
  DATA_BUFFER der;
  require(enc_ASN1_INTEGER(m.len, m.p, &der) == DER_OK);
  DATA_BUFFER again;
  require(dec_ASN1_INTEGER(der.len, der.data, &again) == DER_OK);
  // The minimal magnitude comes back exactly: a sign octet that the
  // encoder added is the one octet that the decoder drops.
  require(again.len == m.len && std::memcmp(again.data, m.p, m.len) == 0);

  free_DATA_BUFFER(&again);
  free_DATA_BUFFER(&der);
  free_DATA_BUFFER(&value);
  return 0;
}
