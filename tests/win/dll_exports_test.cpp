// SPDX-License-Identifier: Apache-2.0
// Ormvale.dll as a host sees it: loaded with LoadLibrary, its functions
// found by ordinal and by name with GetProcAddress, and driven through
// those pointers only.  The fake device library (qmcsp.dll) sits beside
// the test executable, where the loader finds Ormvale.dll's import of it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ormvale.h"

namespace {

// The exports by ordinal, as the export list gives them.
struct Export {
  WORD ordinal;
  const char *name;
};
constexpr Export EXPORTS[] = {
    {1, "C_InitDevice"},
    {2, "C_EndDevice"},
    {3, "C_GenKeyPair"},
    {4, "C_Ormvale"},
    {5, "C_GetPriKey"},
    {6, "C_EncMsgAppMasterKeyCur"},
    {7, "C_DecMsgAppMasterKeyCur"},
};

// The fake device accepts this PIN unless a test says otherwise.
constexpr char FAKE_PIN[] = "QmPin#42";

std::string exe_dir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

// Sets the PIN setting for both the CRT (getenv) and the process
// environment block.
void set_pin_file_variable(const std::string &value) {
  _putenv_s("ORMVALE_PIN_FILE", value.c_str());
  SetEnvironmentVariableA("ORMVALE_PIN_FILE", value.c_str());
}

DWORD WINAPI idle_thread(LPVOID) { return 0; }

class OrmvaleDll : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = LoadLibraryA((exe_dir() + "Ormvale.dll").c_str());
    ASSERT_NE(dll_, nullptr) << "LoadLibrary failed: " << GetLastError();

    char dir[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
    pin_file_ = std::string(dir) + "ormvale_dll_test_pin_" + std::to_string(GetCurrentProcessId());
    FILE *f = std::fopen(pin_file_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(FAKE_PIN, f);
    std::fclose(f);
    set_pin_file_variable(pin_file_);
  }

  void TearDown() override {
    if (dll_ != nullptr) FreeLibrary(dll_);
    if (!pin_file_.empty()) DeleteFileA(pin_file_.c_str());
  }

  // The export at `ordinal`, typed like the declaration in ormvale.h.
  template <typename F>
  F by_ordinal(WORD ordinal) {
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll_, MAKEINTRESOURCEA(ordinal))));
  }

  HMODULE dll_ = nullptr;
  std::string pin_file_;
};

using InitFn = decltype(&C_InitDevice);
using EndFn = decltype(&C_EndDevice);
using GenFn = decltype(&C_GenKeyPair);
using WrapFn = decltype(&C_Ormvale);
using UnwrapFn = decltype(&C_GetPriKey);
using EncFn = decltype(&C_EncMsgAppMasterKeyCur);
using DecFn = decltype(&C_DecMsgAppMasterKeyCur);

}  // namespace

TEST_F(OrmvaleDll, FindsEachExportByOrdinalAndByNameAtTheSameAddress) {
  for (const Export &e : EXPORTS) {
    FARPROC by_name = GetProcAddress(dll_, e.name);
    FARPROC by_number = GetProcAddress(dll_, MAKEINTRESOURCEA(e.ordinal));
    EXPECT_NE(by_name, nullptr) << e.name;
    EXPECT_EQ(by_name, by_number) << e.name << " @" << e.ordinal;
  }
  // Nothing beyond the seven ordinals; no decorated or internal names.
  EXPECT_EQ(GetProcAddress(dll_, MAKEINTRESOURCEA(8)), nullptr);
  for (const char *name : {"_C_InitDevice", "C_InitDevice@0", "DllMain", "device_open", "master_encrypt",
                           "g_device_session", "secure_wipe"})
    EXPECT_EQ(GetProcAddress(dll_, name), nullptr) << name;
}

TEST_F(OrmvaleDll, ImportsTheDeviceLibraryByName) { EXPECT_NE(GetModuleHandleA("qmcsp.dll"), nullptr); }

TEST_F(OrmvaleDll, LoadingOpensNoSessionAndSurvivesThreadsAndReloads) {
  // The entry routine does nothing of its own: without C_InitDevice the
  // handle is still zero, which the device refuses to close.
  auto end = by_ordinal<EndFn>(2);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end(), 1);

  // Thread attach and detach notifications, then a second load and unload.
  HANDLE t = CreateThread(nullptr, 0, idle_thread, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  CloseHandle(t);
  HMODULE again = LoadLibraryA((exe_dir() + "Ormvale.dll").c_str());
  EXPECT_EQ(again, dll_);
  EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(OrmvaleDll, SealsAndOpensMessagesThroughTheOrdinals) {
  auto init = by_ordinal<InitFn>(1);
  auto end = by_ordinal<EndFn>(2);
  auto enc = by_ordinal<EncFn>(6);
  auto dec = by_ordinal<DecFn>(7);
  ASSERT_TRUE(init && end && enc && dec);
  ASSERT_EQ(init(), 0);

  // Padding takes every length up to the next multiple of 16, a whole
  // block when it already is one; 4095 bytes is the longest message.
  for (std::uint32_t len : {0u, 1u, 15u, 16u, 17u, 1000u, 4095u}) {
    std::vector<std::uint8_t> msg(len);
    for (std::uint32_t i = 0; i < len; ++i) msg[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::vector<std::uint8_t> env(4096, 0), back(4096, 0);
    std::uint32_t env_len = 0, back_len = 0;
    ASSERT_EQ(enc(env.data(), &env_len, msg.data(), len), 0) << len;
    EXPECT_EQ(env_len, (len / 16 + 1) * 16) << len;
    ASSERT_EQ(dec(back.data(), &back_len, env.data(), env_len), 0) << len;
    ASSERT_EQ(back_len, len);
    back.resize(back_len);
    EXPECT_EQ(back, msg) << len;
  }

  // 4096 bytes does not fit an envelope; a ragged envelope does not open.
  std::vector<std::uint8_t> big(4096, 0x41), out(4112, 0);
  std::uint32_t out_len = 12345;
  EXPECT_EQ(enc(out.data(), &out_len, big.data(), 4096), 1);
  EXPECT_EQ(out_len, 12345u);
  EXPECT_EQ(dec(out.data(), &out_len, big.data(), 17), 1);

  EXPECT_EQ(end(), 0);
  // The session is closed: the device refuses to seal.
  std::uint8_t small[1] = {1};
  EXPECT_EQ(enc(out.data(), &out_len, small, 1), 1);
}

TEST_F(OrmvaleDll, RefusesToOpenTheSessionWithoutAValidPinSetting) {
  auto init = by_ordinal<InitFn>(1);
  ASSERT_NE(init, nullptr);
  set_pin_file_variable(pin_file_ + ".missing");
  EXPECT_EQ(init(), 1);
}

// The whole road through the ordinals: a key pair made on the device, its
// private key re-wrapped for a recipient and recovered on the recipient's
// side.  The recipient is the generated key itself, its private key DER
// taken out of the envelope with C_DecMsgAppMasterKeyCur, so no library
// but Ormvale.dll is needed.
TEST_F(OrmvaleDll, GeneratesTransfersAndRecoversAKeyPairThroughTheOrdinals) {
  auto init = by_ordinal<InitFn>(1);
  auto end = by_ordinal<EndFn>(2);
  auto gen = by_ordinal<GenFn>(3);
  auto wrap = by_ordinal<WrapFn>(4);
  auto unwrap = by_ordinal<UnwrapFn>(5);
  auto dec = by_ordinal<DecFn>(7);
  ASSERT_TRUE(init && end && gen && wrap && unwrap && dec);
  ASSERT_EQ(init(), 0);

  std::vector<std::uint8_t> pub(140), env(624), priv(4096);
  std::uint32_t pub_len = 0, env_len = 0, priv_len = 0;
  ASSERT_EQ(gen(0xDEADBEEFu, 7u, 1024, pub.data(), &pub_len, env.data(), &env_len), 0);
  EXPECT_EQ(pub_len, 140u);
  ASSERT_TRUE(env_len >= 16 && env_len <= 624 && env_len % 16 == 0) << env_len;
  ASSERT_EQ(dec(priv.data(), &priv_len, env.data(), env_len), 0);
  ASSERT_GT(priv_len, 0u);
  EXPECT_EQ(priv[0], 0x30);  // an RSAPrivateKey SEQUENCE
  priv.resize(priv_len);

  std::vector<std::uint8_t> wrapped_key(256), wrapped_priv(4112);
  std::uint32_t wrapped_key_len = 0, wrapped_priv_len = 0;
  ASSERT_EQ(wrap(0xFFFFFFFFu, pub.data(), pub_len, env.data(), env_len, wrapped_key.data(), &wrapped_key_len,
                 wrapped_priv.data(), &wrapped_priv_len),
            0);
  EXPECT_EQ(wrapped_key_len, 128u);  // one block of the 1024-bit recipient key
  EXPECT_EQ(wrapped_priv_len, (priv_len / 16 + 1) * 16);

  std::vector<std::uint8_t> out(wrapped_priv_len);
  std::uint32_t out_len = 0;
  ASSERT_EQ(unwrap(12345u, priv.data(), priv_len, wrapped_key.data(), wrapped_key_len, wrapped_priv.data(),
                   wrapped_priv_len, out.data(), &out_len),
            0);
  ASSERT_EQ(out_len, priv_len);
  out.resize(out_len);
  EXPECT_EQ(out, priv);

  // C_GetPriKey answers by the stage that failed.
  struct CASE {
    const char *what;
    std::uint32_t priv_len, key_len, data_len;
    std::int32_t status;
  } cases[] = {
      {"recipient key DER cut short", priv_len - 1, wrapped_key_len, wrapped_priv_len, 1},
      {"enciphered session key not one block", priv_len, wrapped_key_len - 1, wrapped_priv_len, 2},
      {"enciphered private key not whole blocks", priv_len, wrapped_key_len, wrapped_priv_len - 1, 3},
  };
  for (const CASE &c : cases) {
    std::vector<std::uint8_t> sink(4112);
    std::uint32_t sink_len = 0;
    EXPECT_EQ(unwrap(0, priv.data(), c.priv_len, wrapped_key.data(), c.key_len, wrapped_priv.data(), c.data_len,
                     sink.data(), &sink_len),
              c.status)
        << c.what;
  }

  EXPECT_EQ(end(), 0);
}
