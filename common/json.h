// SPDX-License-Identifier: Apache-2.0
// The JSON string form of a text, for the --json output of both tools.
#ifndef ORMVALE_COMMON_JSON_H
#define ORMVALE_COMMON_JSON_H

#include <string>
#include <string_view>

// text as a JSON string, quotes included: the quote and the backslash
// escaped, a newline as \n, every other control character as \u00XX; the
// other bytes (UTF-8 included) as they are.
[[nodiscard]] std::string json_string(std::string_view text);

#endif
