// SPDX-License-Identifier: Apache-2.0
// Seals or opens one master-key envelope in a process of its own, the way
// the library would: QMCSP_Init with the Windows path (read through
// QMCSP_CONF), one call, QMCSP_End.
//
//   qmcsp_envelope_helper enc|dec PIN_FILE IN_FILE OUT_FILE
//
// Or many envelopes in one session, beside other processes doing the same:
//
//   qmcsp_envelope_helper many PIN_FILE READY_FILE GO_FILE OUT_PREFIX COUNT
//
// opens the session, creates READY_FILE, waits for GO_FILE to appear, then
// seals COUNT plaintexts of 16 to 4095 bytes (OUT_PREFIX.N.plain and
// OUT_PREFIX.N.env), opens each again in the same session and compares.
//
// Exit status: 0 done, 2 bad usage or files, 3 the device refused, 4 an
// envelope did not open to its plaintext.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qmcsp.h"

namespace {

bool read_file(const char *path, std::vector<uint8_t> *out) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

std::string read_pin(const char *path) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, &bytes)) return "";
  std::string pin(bytes.begin(), bytes.end());
  return pin.substr(0, pin.find('\n'));
}

int many(char **argv) {
  const std::string pin = read_pin(argv[2]);
  const int count = std::atoi(argv[6]);
  if (pin.empty() || count <= 0) return 2;
  uint32_t session = 0;
  if (QMCSP_Init(&session, "C:\\WINNT\\system32\\qmcrypt.ini", pin.c_str()) != 0) return 3;
  if (!write_file(argv[3], {})) return 2;
  for (int i = 0; i < 3000 && access(argv[4], F_OK) != 0; ++i) usleep(10000);
  std::mt19937 gen(static_cast<unsigned>(getpid()));
  int rc = 0;
  for (int i = 0; i < count && rc == 0; ++i) {
    // Padded as the library pads: n bytes, then 16 - n % 16 bytes of that value.
    std::vector<uint8_t> plain(16 + gen() % 4080);
    for (auto &b : plain) b = static_cast<uint8_t>(gen());
    const auto fill = static_cast<uint8_t>(16 - plain.size() % 16);
    plain.insert(plain.end(), fill, fill);
    const auto len = static_cast<uint32_t>(plain.size());
    std::vector<uint8_t> env(len), back(len);
    uint32_t n = 0;
    if (QMCSP_EncMsgSystemMasterKeyCur(session, plain.data(), len, env.data(), &n) != 0 || n != len ||
        QMCSP_DecMsgSystemMasterKeyCur(session, env.data(), len, back.data(), &n) != 0 || n != len) {
      rc = 3;
    } else if (back != plain) {
      rc = 4;
    } else {
      const std::string base = std::string(argv[5]) + "." + std::to_string(i);
      if (!write_file(base + ".plain", plain) || !write_file(base + ".env", env)) rc = 2;
    }
  }
  if (QMCSP_End(&session) != 0 && rc == 0) rc = 3;
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 7 && std::strcmp(argv[1], "many") == 0) return many(argv);
  if (argc != 5) return 2;
  bool enc = std::strcmp(argv[1], "enc") == 0;
  if (!enc && std::strcmp(argv[1], "dec") != 0) return 2;
  std::vector<uint8_t> pin_bytes;
  std::vector<uint8_t> in;
  if (!read_file(argv[2], &pin_bytes) || !read_file(argv[3], &in)) return 2;
  std::string pin(pin_bytes.begin(), pin_bytes.end());
  pin = pin.substr(0, pin.find('\n'));

  uint32_t session = 0;
  if (QMCSP_Init(&session, "C:\\WINNT\\system32\\qmcrypt.ini", pin.c_str()) != 0) return 3;
  std::vector<uint8_t> out(in.size());
  uint32_t out_len = 0;
  const auto len = static_cast<uint32_t>(in.size());
  int32_t rc = enc ? QMCSP_EncMsgSystemMasterKeyCur(session, in.data(), len, out.data(), &out_len)
                   : QMCSP_DecMsgSystemMasterKeyCur(session, in.data(), len, out.data(), &out_len);
  if (QMCSP_End(&session) != 0 || rc != 0 || out_len != len) return 3;
  std::FILE *f = std::fopen(argv[4], "wb");
  if (f == nullptr) return 2;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok ? 0 : 2;
}
