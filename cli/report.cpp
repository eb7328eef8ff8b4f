// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <cstdio>

#include "files.h"

namespace {

// One mode for the whole process; TEXT applies until set_report_mode is called.
REPORT_MODE g_mode = REPORT_MODE::TEXT;

}  // namespace

void set_report_mode(REPORT_MODE mode) { g_mode = mode; }

REPORT_MODE report_mode() { return g_mode; }

// The command is stored first, so text and number can put a comma before their field without
// testing for an empty list.
JSON_SUMMARY::JSON_SUMMARY(std::string_view command) { fields_ = "\"command\": " + json_string(command); }

JSON_SUMMARY &JSON_SUMMARY::text(std::string_view key, std::string_view value) {
  fields_ += ", " + json_string(key) + ": " + json_string(value);
  return *this;
}

JSON_SUMMARY &JSON_SUMMARY::number(std::string_view key, long long value) {
  fields_ += ", " + json_string(key) + ": " + std::to_string(value);
  return *this;
}

JSON_SUMMARY &JSON_SUMMARY::output(std::string_view option, const std::string &path, std::size_t bytes,
                                   std::string_view form, bool secret) {
  // Unlike fields_, this list starts empty, so the first entry takes no comma.
  if (!outputs_.empty()) outputs_ += ", ";
  outputs_ += "{\"option\": " + json_string(option) + ", \"path\": " + json_string(path) +
              ", \"bytes\": " + std::to_string(bytes);
  if (!form.empty()) outputs_ += ", \"form\": " + json_string(form);
  // This only reports the mode; no permission is set here.
  if (secret && !is_standard_stream(path)) outputs_ += ", \"mode\": \"0600\"";
  outputs_ += "}";
  return *this;
}

// Fields added after an output still print before "outputs". For "genkey" with number("bits",
// 2048) the line is {"command": "genkey", "bits": 2048, "outputs": []}.
std::string JSON_SUMMARY::str() const { return "{" + fields_ + ", \"outputs\": [" + outputs_ + "]}\n"; }

void report_json(const JSON_SUMMARY &summary) {
  if (g_mode == REPORT_MODE::JSON) std::fputs(summary.str().c_str(), stdout);
}
