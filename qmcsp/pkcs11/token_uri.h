// SPDX-License-Identifier: Apache-2.0
// Tokens named by PKCS#11 URI (RFC 7512), parsed and matched by libp11-kit.
//
// A token URI names a token by its fields (token, serial, manufacturer,
// model), its slot (slot-id, slot-description, slot-manufacturer) and its
// module (library-manufacturer, library-description, library-version),
// each percent-encoded.  What the stand-in takes is narrower than what
// RFC 7512 allows: a URI that names an object or an attribute p11-kit does
// not know, or that carries a PIN (pin-value, pin-source; the PIN is
// Ormvale's setting, never the file's), is refused.
#ifndef QMCSP_PKCS11_TOKEN_URI_H
#define QMCSP_PKCS11_TOKEN_URI_H

#include <p11-kit/pkcs11.h>

#include <string>
#include <string_view>

constexpr std::size_t QMCSP_TOKEN_URI_MAX = 1024;

// True when uri is a token URI the stand-in takes; else *why (when not
// null) says what is wrong with it.
[[nodiscard]] bool token_uri_check(std::string_view uri, std::string *why);

// True when the token in slot matches every field the URI names.  The
// URI must have passed token_uri_check.
[[nodiscard]] bool token_uri_matches(std::string_view uri, const CK_INFO &module, CK_SLOT_ID slot,
                                     const CK_SLOT_INFO &slot_info, const CK_TOKEN_INFO &token);

// The URI of the token by its label and serial, as p11-kit formats it
// ("pkcs11:serial=...;token=..."); empty when formatting fails.
[[nodiscard]] std::string token_uri_format(const CK_TOKEN_INFO &token);

#endif
