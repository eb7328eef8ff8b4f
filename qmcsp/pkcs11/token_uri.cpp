// SPDX-License-Identifier: Apache-2.0
#include "token_uri.h"

#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>

#include <cstdlib>
#include <cstring>

#include "scope_guard.h"

namespace {

// The URI parts a token URI may name.
constexpr auto TOKEN_URI_PARTS =
    static_cast<P11KitUriType>(P11_KIT_URI_FOR_TOKEN | P11_KIT_URI_FOR_SLOT | P11_KIT_URI_FOR_MODULE_WITH_VERSION);

// A parsed URI, or null with *why set.  The caller frees it.
P11KitUri *parse(std::string_view text, std::string *why) {
  auto set = [&](const std::string &s) {
    if (why != nullptr) *why = s;
  };
  if (text.size() > QMCSP_TOKEN_URI_MAX) {
    set("longer than 1024 characters");
    return nullptr;
  }
  P11KitUri *uri = p11_kit_uri_new();
  if (uri == nullptr) {
    set("out of memory");
    return nullptr;
  }
  // A string_view need not end in a null byte, which p11_kit_uri_parse relies on, hence the copy.
  std::string copy(text);
  int rc = p11_kit_uri_parse(copy.c_str(), TOKEN_URI_PARTS, uri);
  if (rc != P11_KIT_URI_OK) {
    const char *msg = p11_kit_uri_message(rc);
    set(msg != nullptr ? msg : "not a PKCS#11 URI");
    // Callers own the URI only when they get one, so a failed parse frees it here.
    p11_kit_uri_free(uri);
    return nullptr;
  }
  return uri;
}

}  // namespace

// Parses the text, then refuses what parses but does not belong in a configuration. *why may be
// null and is written only on refusal.
bool token_uri_check(std::string_view text, std::string *why) {
  P11KitUri *uri = parse(text, why);
  if (uri == nullptr) return false;
  auto free_uri = on_scope_exit([&] { p11_kit_uri_free(uri); });
  // p11-kit parses a URI with parts it does not recognise and merely flags them, so a successful
  // parse is not enough.
  if (p11_kit_uri_any_unrecognized(uri) != 0) {
    if (why != nullptr) *why = "it names an object or a part p11-kit does not know; a token URI names a token only";
    return false;
  }
  // Either form is refused: pin-value holds the PIN itself, pin-source says where to read it.
  if (p11_kit_uri_get_pin_value(uri) != nullptr || p11_kit_uri_get_pin_source(uri) != nullptr) {
    if (why != nullptr) *why = "it carries a PIN; the PIN is never part of the configuration";
    return false;
  }
  return true;
}

// Parses the text anew at each call; text that does not parse matches no token.
bool token_uri_matches(std::string_view text, const CK_INFO &module, CK_SLOT_ID slot, const CK_SLOT_INFO &slot_info,
                       const CK_TOKEN_INFO &token) {
  P11KitUri *uri = parse(text, nullptr);
  if (uri == nullptr) return false;
  auto free_uri = on_scope_exit([&] { p11_kit_uri_free(uri); });
  // p11-kit answers (CK_SLOT_ID)-1 when the URI names no slot-id.
  CK_SLOT_ID wanted_slot = p11_kit_uri_get_slot_id(uri);
  // With slot-id=3 in the URI, slot 5 stops here; without a slot-id every slot goes on to the
  // checks below.
  if (wanted_slot != static_cast<CK_SLOT_ID>(-1) && wanted_slot != slot) return false;
  // Attributes the URI leaves out match anything, so one that names just a token label is decided
  // by the label alone.
  return p11_kit_uri_match_module_info(uri, &module) == 1 && p11_kit_uri_match_slot_info(uri, &slot_info) == 1 &&
         p11_kit_uri_match_token_info(uri, &token) == 1;
}

std::string token_uri_format(const CK_TOKEN_INFO &token) {
  P11KitUri *uri = p11_kit_uri_new();
  if (uri == nullptr) return "";
  auto free_uri = on_scope_exit([&] { p11_kit_uri_free(uri); });
  // Only the label and the serial: enough to tell tokens apart, and both
  // survive a token's move to another slot or module version.
  CK_TOKEN_INFO *want = p11_kit_uri_get_token_info(uri);
  // Both fields are fixed-size, blank-padded arrays without a null terminator, so they are copied
  // whole by size, not as strings.
  std::memcpy(want->label, token.label, sizeof want->label);
  std::memcpy(want->serialNumber, token.serialNumber, sizeof want->serialNumber);
  char *text = nullptr;
  if (p11_kit_uri_format(uri, P11_KIT_URI_FOR_TOKEN, &text) != P11_KIT_URI_OK || text == nullptr) return "";
  // p11-kit allocated the text for the caller, so it is copied and then freed.
  std::string out = text;
  std::free(text);
  return out;
}
