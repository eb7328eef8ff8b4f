// Seals or opens one master-key envelope in a process of its own, the way
// the library would: QMCSP_Init with the Windows path (read through
// QMCSP_CONF), one call, QMCSP_End.
//
//   qmcsp_envelope_helper enc|dec PIN_FILE IN_FILE OUT_FILE
//
// Exit status: 0 done, 2 bad usage or files, 3 the device refused.
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char **argv) {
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
