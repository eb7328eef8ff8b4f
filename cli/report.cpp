// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <cstdio>

#include "files.h"

namespace {

ReportMode g_mode = ReportMode::text;

}  // namespace

void set_report_mode(ReportMode mode) { g_mode = mode; }

ReportMode report_mode() { return g_mode; }

std::string json_string(std::string_view text) {
  std::string s = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\n') {
      s += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      s += buf;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

JsonSummary::JsonSummary(std::string_view command) { fields_ = "\"command\": " + json_string(command); }

JsonSummary &JsonSummary::text(std::string_view key, std::string_view value) {
  fields_ += ", " + json_string(key) + ": " + json_string(value);
  return *this;
}

JsonSummary &JsonSummary::number(std::string_view key, long long value) {
  fields_ += ", " + json_string(key) + ": " + std::to_string(value);
  return *this;
}

JsonSummary &JsonSummary::output(std::string_view option, const std::string &path, std::size_t bytes,
                                 std::string_view form, bool secret) {
  if (!outputs_.empty()) outputs_ += ", ";
  outputs_ += "{\"option\": " + json_string(option) + ", \"path\": " + json_string(path) +
              ", \"bytes\": " + std::to_string(bytes);
  if (!form.empty()) outputs_ += ", \"form\": " + json_string(form);
  if (secret && !is_standard_stream(path)) outputs_ += ", \"mode\": \"0600\"";
  outputs_ += "}";
  return *this;
}

std::string JsonSummary::str() const { return "{" + fields_ + ", \"outputs\": [" + outputs_ + "]}\n"; }

void report_json(const JsonSummary &summary) {
  if (g_mode == ReportMode::json) std::fputs(summary.str().c_str(), stdout);
}
