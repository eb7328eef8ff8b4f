// SPDX-License-Identifier: Apache-2.0
// dec_ASN1_SEQUENCE on arbitrary bytes.  Property: a failure leaves one
// or two log lines and no list; whatever decodes re-encodes to a SEQUENCE
// that decodes to the same elements.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asn1/der.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool same_elements(const ASN1_SEQUENCE *a, const ASN1_SEQUENCE *b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    if (a->element.len != b->element.len) return false;
    if (a->element.len != 0 && std::memcmp(a->element.data, b->element.data, a->element.len) != 0) return false;
  }
  return a == nullptr && b == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > UINT32_MAX) return 0;
  const auto len = static_cast<std::uint32_t>(size);

  ASN1_SEQUENCE sentinel;
  ASN1_SEQUENCE *list = &sentinel;
  if (dec_ASN1_SEQUENCE(len, data, &list) != DER_OK) {
    require(list == &sentinel);
    require(g_err_log_count == 1 || g_err_log_count == 2);
    return 0;
  }
  require(g_err_log_count == 0);

  DATA_BUFFER der;
  require(enc_ASN1_SEQUENCE(list, &der) == DER_OK);
  ASN1_SEQUENCE *again = nullptr;
  require(dec_ASN1_SEQUENCE(der.len, der.data, &again) == DER_OK);
  require(same_elements(list, again));

  free_ASN1_SEQUENCE(again);
  free_DATA_BUFFER(&der);
  free_ASN1_SEQUENCE(list);
  return 0;
}
