// SPDX-License-Identifier: Apache-2.0
// The codec's error log, its buffers and list nodes, and the size of a DER
// length field.
#include <cstdio>

#include "asn1/der.h"
#include "common/heap.h"
#include "common/wipe.h"

thread_local char g_err_log[ERR_LOG_LINES][ERR_LOG_LINE_LEN];
thread_local std::uint16_t g_err_log_count = 0;

DER_STATUS err_log_add(std::int32_t func_no, std::int32_t err_no, const char *err_msg) noexcept {
  if (g_err_log_count >= ERR_LOG_LINES) return DER_OK;  // full: the line is dropped
  // The longest line the codec writes has 59 characters, so snprintf never
  // truncates; it would still stop at the entry's end if it had to.
  std::snprintf(g_err_log[g_err_log_count], ERR_LOG_LINE_LEN, "func_no = %d err_no = %d err_msg = %s\n",
                static_cast<int>(func_no), static_cast<int>(err_no), err_msg);
  ++g_err_log_count;
  return DER_OK;
}

DER_STATUS err_log_reset() noexcept {
  g_err_log_count = 0;
  return DER_OK;
}

DER_STATUS ini_DATA_BUFFER(DATA_BUFFER *buf) noexcept {
  buf->len = 0;
  buf->data = nullptr;
  return DER_OK;
}

DER_STATUS free_DATA_BUFFER(DATA_BUFFER *buf) noexcept {
  if (buf->data != nullptr) {
    // Buffers carry key numbers, private ones included: wipe every byte.
    secure_wipe(buf->data, buf->len);
    heap_free(buf->data);
  }
  return ini_DATA_BUFFER(buf);
}

DER_STATUS new_ASN1_SEQUENCE(ASN1_SEQUENCE **out) noexcept {
  err_log_reset();
  ASN1_SEQUENCE *node = static_cast<ASN1_SEQUENCE *>(heap_alloc(sizeof(ASN1_SEQUENCE)));
  *out = node;
  if (node == nullptr) {
    err_log_add(DER_FUNC_NEW_SEQUENCE, 1, "malloc");
    return DER_FAILED;
  }
  node->next = nullptr;
  ini_DATA_BUFFER(&node->element);
  return DER_OK;
}

DER_STATUS free_ASN1_SEQUENCE(ASN1_SEQUENCE *list) noexcept {
  DER_STATUS status = DER_OK;
  while (list != nullptr) {
    if (free_DATA_BUFFER(&list->element) != DER_OK) status = DER_FAILED;
    ASN1_SEQUENCE *next = list->next;
    heap_free(list);
    list = next;
  }
  return status;
}

std::uint32_t der_length_octets(std::uint32_t len) noexcept {
  if (len < 0x80u) return 1;
  if (len <= 0xFFu) return 2;
  if (len <= 0xFFFFu) return 3;
  if (len <= 0xFFFFFFu) return 4;
  return 5;
}
