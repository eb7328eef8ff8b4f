// SPDX-License-Identifier: Apache-2.0
// ormvale demo: the whole road of a key pair on a throwaway NSS softoken
// device.
//
// Nothing outside a fresh temporary folder is touched: the token's
// database, its configuration and the PIN file live there, the settings that point the
// library at them are set in this process only, and the folder is removed
// on every way out (Ctrl-C included: the usual signals are held back until
// the cleanup is done).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "bytes.h"
#include "command_steps.h"
#include "commands.h"
#include "device.h"
#include "openssl_rsa.h"
#include "report.h"
#include "scope_guard.h"
#include "ormvale.h"
#include "admin.h"

namespace {

namespace fs = std::filesystem;
using demo_clock = std::chrono::steady_clock;

constexpr int STEPS = 7;

double ms_since(demo_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(demo_clock::now() - start).count();
}

// "[3/7] genkey     HEADLINE                                     15.5 ms"
// followed by the details, one per line, under the headline.
void step(int n, const char *name, const std::string &headline, std::initializer_list<std::string> details, double ms) {
  if (!report_text()) return;
  std::printf("[%d/%d] %-10s %-58s %8.1f ms\n", n, STEPS, name, headline.c_str(), ms);
  for (const std::string &d : details) std::printf("      %-10s %s\n", "", d.c_str());
  std::fflush(stdout);
}

void note(const char *name, const std::string &what) {
  if (!report_text()) return;
  std::printf("      %-10s %s\n", name, what.c_str());
  std::fflush(stdout);
}

std::string bytes_text(std::size_t n) { return std::to_string(n) + " bytes"; }

// A PIN of 8 random letters and digits.
bool random_pin(ADMIN_PIN &pin) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[ADMIN_LIBRARY_PIN_LEN];
  auto wipe = on_scope_exit([&] { OPENSSL_cleanse(raw, sizeof raw); });
  if (RAND_bytes(raw, sizeof raw) != 1) return false;
  OPENSSL_cleanse(&pin, sizeof pin);
  for (std::size_t i = 0; i < ADMIN_LIBRARY_PIN_LEN; ++i) pin.text[i] = ALPHABET[raw[i] % (sizeof ALPHABET - 1)];
  pin.len = ADMIN_LIBRARY_PIN_LEN;
  return true;
}

// Restores an environment variable to what it was when this was made.
class SAVED_VARIABLE {
 public:
  explicit SAVED_VARIABLE(const char *name) : name_(name) {
    if (const char *v = std::getenv(name)) value_ = v;
  }
  SAVED_VARIABLE(const SAVED_VARIABLE &) = delete;
  SAVED_VARIABLE &operator=(const SAVED_VARIABLE &) = delete;
  ~SAVED_VARIABLE() {
    if (value_) {
      ::setenv(name_, value_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char *name_;
  std::optional<std::string> value_;
};

// The signals that would end the demo before its cleanup; held back while
// it runs and delivered afterwards.
class HELD_SIGNALS {
 public:
  HELD_SIGNALS() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &old_);
  }
  HELD_SIGNALS(const HELD_SIGNALS &) = delete;
  HELD_SIGNALS &operator=(const HELD_SIGNALS &) = delete;
  ~HELD_SIGNALS() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_{};
};

FAILURE write_pin_file(const std::string &path, const ADMIN_PIN &pin) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(EXIT_INTERNAL, "device", "cannot create the PIN file in the temporary folder");
  auto closer = on_scope_exit([&] { ::close(fd); });
  if (::fchmod(fd, 0600) != 0 || ::write(fd, pin.text, pin.len) != static_cast<ssize_t>(pin.len)) {
    return fail(EXIT_INTERNAL, "device", "cannot write the PIN file in the temporary folder");
  }
  return {};
}

// What the steps of the demo hand on to each other.
struct DEMO_KEYS {
  wiped_bytes public_der;         // step 3: the generated public key
  wiped_bytes envelope;           // step 3: the generated private key, sealed
  wiped_bytes recipient_public;   // step 4
  wiped_bytes recipient_private;  // step 4
  TRANSFER_OUTPUT transfer;       // step 5: session key block and wrapped key
  wiped_bytes recovered;          // step 6
};

// Step 3: a key pair generated on the device.
FAILURE generate_step(DEMO_KEYS &k) {
  const auto t = demo_clock::now();
  k.public_der.assign(PUBLIC_KEY_DER_SIZE, 0);
  k.envelope.assign(KEY_ENVELOPE_SIZE, 0);
  std::uint32_t public_len = 0;
  std::uint32_t envelope_len = 0;
  if (C_GenKeyPair(0, 0, 1024, k.public_der.data(), &public_len, k.envelope.data(), &envelope_len) != 0) {
    return fail(EXIT_REFUSED, "key generation", "the device did not generate a key pair (C_GenKeyPair status 1)");
  }
  if (public_len > k.public_der.size() || envelope_len > k.envelope.size()) {
    return library_length_fault("C_GenKeyPair");
  }
  k.public_der.resize(public_len);
  k.envelope.resize(envelope_len);
  step(3, "genkey", "1024-bit RSA key pair generated on the device",
       {"C_GenKeyPair: public key " + bytes_text(public_len) + " (PKCS#1 RSAPublicKey DER)",
        "private key only inside a master-key envelope of " + bytes_text(envelope_len)},
       ms_since(t));
  return {};
}

// Step 4: the recipient's key pair, made by OpenSSL.
FAILURE recipient_step(int recipient_bits, DEMO_KEYS &k) {
  const auto t = demo_clock::now();
  std::string why;
  if (!generate_rsa_key(recipient_bits, k.recipient_public, k.recipient_private, why)) {
    return fail(EXIT_INTERNAL, "recipient key", why);
  }
  step(4, "recipient", std::to_string(recipient_bits) + "-bit RSA recipient key pair made by OpenSSL",
       {"public key " + bytes_text(k.recipient_public.size()) + ", private key " +
        bytes_text(k.recipient_private.size()) + " (PKCS#1 DER)"},
       ms_since(t));
  return {};
}

// Step 5: the private key re-wrapped for the recipient.
FAILURE transfer_step(DEMO_KEYS &k) {
  const auto t = demo_clock::now();
  const FAILURE length_fault = transfer_envelope(as_span(k.recipient_public), as_span(k.envelope), k.transfer);
  if (k.transfer.status != 0) {
    return fail(EXIT_REFUSED, "transfer", "the library refused the transfer (C_Ormvale status 1)");
  }
  if (length_fault.failed()) return length_fault;
  step(5, "transfer", "private key re-wrapped for the recipient",
       {"C_Ormvale: the envelope opened on the device; a fresh 16-byte session key",
        "session key enciphered with the recipient's public key: " + bytes_text(k.transfer.session_key.size()),
        "private key enciphered under the session key on the device: " + bytes_text(k.transfer.wrapped_key.size())},
       ms_since(t));
  return {};
}

// Step 6: the private key recovered with the recipient's private key.
FAILURE recover_step(DEMO_KEYS &k) {
  const auto t = demo_clock::now();
  const wiped_bytes &session_key = k.transfer.session_key;
  const wiped_bytes &wrapped_key = k.transfer.wrapped_key;
  k.recovered.assign(wrapped_key.size(), 0);
  std::uint32_t recovered_len = 0;
  const std::int32_t status =
      C_GetPriKey(0, k.recipient_private.data(), static_cast<std::uint32_t>(k.recipient_private.size()),
                  session_key.data(), static_cast<std::uint32_t>(session_key.size()), wrapped_key.data(),
                  static_cast<std::uint32_t>(wrapped_key.size()), k.recovered.data(), &recovered_len);
  if (status != 0) {
    return fail(EXIT_DEMO_CHECK, "recover", "C_GetPriKey returned status " + std::to_string(status));
  }
  if (recovered_len > k.recovered.size()) return library_length_fault("C_GetPriKey");
  k.recovered.resize(recovered_len);
  step(6, "recover", "private key recovered with the recipient's private key",
       {"C_GetPriKey: session key deciphered in software, private key on the device",
        "recovered private key: " + bytes_text(recovered_len) + " (PKCS#1 RSAPrivateKey DER)"},
       ms_since(t));
  return {};
}

// Step 7: the recovered key is the one in the envelope, a consistent key
// of the generated public key, and OpenSSL opens the session key block.
FAILURE check_step(const DEMO_KEYS &k) {
  const auto t = demo_clock::now();
  // The original, as the envelope holds it.
  wiped_bytes original(MAX_ENVELOPE_SIZE);
  std::uint32_t original_len = 0;
  if (C_DecMsgAppMasterKeyCur(original.data(), &original_len, k.envelope.data(),
                              static_cast<std::uint32_t>(k.envelope.size())) != 0 ||
      original_len > original.size()) {
    return fail(EXIT_DEMO_CHECK, "check", "the envelope did not open (C_DecMsgAppMasterKeyCur status 1)");
  }
  original.resize(original_len);
  if (k.recovered != original) {
    return fail(EXIT_DEMO_CHECK, "check",
                "the recovered private key (" + bytes_text(k.recovered.size()) +
                    ") differs from the one in the envelope (" + bytes_text(original.size()) + ")");
  }
  int bits = 0;
  std::string why;
  if (!check_private_key(as_span(k.recovered), bits, why))
    return fail(EXIT_DEMO_CHECK, "check", "the recovered key " + why);
  if (bits != 1024 || !keys_match(as_span(k.recovered), as_span(k.public_der))) {
    return fail(EXIT_DEMO_CHECK, "check", "the recovered private key does not belong to the generated public key");
  }
  wiped_bytes message;
  if (!rsa_pkcs1_decrypt(as_span(k.recipient_private), as_span(k.transfer.session_key), message) ||
      message.size() != 16) {
    return fail(EXIT_DEMO_CHECK, "check", "OpenSSL did not find a 16-byte session key in the enciphered session key");
  }
  step(7, "check", "the recovered key is exactly the original",
       {"byte for byte the key inside the envelope (opened with C_DecMsgAppMasterKeyCur)",
        "OpenSSL: a consistent 1024-bit RSA key (EVP_PKEY_check) of the generated public key",
        "OpenSSL deciphers the enciphered session key: a PKCS#1 v1.5 block of 16 bytes"},
       ms_since(t));
  return {};
}

// Steps 2 to 7, with the device configured and the session still to open:
// a key pair generated, re-wrapped for a recipient, recovered and checked.
FAILURE generate_transfer_recover(int recipient_bits) {
  const auto t = demo_clock::now();
  if (FAILURE f = open_device_session(); f.failed()) return f;
  auto session = on_scope_exit([] {
    const bool closed = C_EndDevice() == 0;
    note("session", closed ? "C_EndDevice: session closed" : "C_EndDevice: the session did not close (status 1)");
  });
  step(2, "session", "device session opened", {"C_InitDevice, with the PIN from a mode-0600 file"}, ms_since(t));

  DEMO_KEYS k;
  if (FAILURE f = generate_step(k); f.failed()) return f;
  if (FAILURE f = recipient_step(recipient_bits, k); f.failed()) return f;
  if (FAILURE f = transfer_step(k); f.failed()) return f;
  if (FAILURE f = recover_step(k); f.failed()) return f;
  return check_step(k);
}

// Step 1 and then generate_transfer_recover, in a temporary folder that is gone when this
// returns.
FAILURE demo_in_temporary_folder(int recipient_bits) {
  ADMIN_DEVICE device;
  device.module = QMCSP_NSS_MODULE;
  std::error_code ec;
  if (!fs::exists(device.module, ec)) {
    return fail(EXIT_DEVICE, "device",
                "NSS softoken is not installed (no " + device.module + "); install it: apt-get install libnss3");
  }

  std::string folder = (fs::temp_directory_path(ec) / "ormvale-demo-XXXXXX").string();
  if (ec || ::mkdtemp(folder.data()) == nullptr) {
    return fail(EXIT_INTERNAL, "device", "cannot create a temporary folder");
  }
  auto cleanup = on_scope_exit([&] {
    std::error_code rm;
    fs::remove_all(folder, rm);
    note("cleanup", rm ? "could not remove " + folder + ": " + rm.message() : "removed " + folder);
  });

  auto t = demo_clock::now();
  ADMIN_PIN user_pin{};
  auto wipe_pins = on_scope_exit([&] { OPENSSL_cleanse(&user_pin, sizeof user_pin); });
  if (!random_pin(user_pin)) return fail(EXIT_INTERNAL, "device", "OpenSSL could not draw the token's PIN");
  const std::string pin_file = folder + "/user.pin";
  if (FAILURE f = write_pin_file(pin_file, user_pin); f.failed()) return f;
  ADMIN_INIT_RESULT made;
  std::string why;
  if (admin_init_nss(folder + "/device", device, user_pin, &made, &why) != 0) {
    return fail(EXIT_DEVICE, "device", "the NSS softoken database was not created: " + why);
  }
  // The settings of the stand-in, for this process only.
  ::setenv("QMCSP_CONF", made.ini_path.c_str(), 1);
  ::setenv("ORMVALE_PIN_FILE", pin_file.c_str(), 1);
  step(1, "device", "throwaway NSS softoken device with a master key",
       {std::string("token '") + QMCSP_NSS_TOKEN_LABEL + "' of the database in " + made.nss_db,
        "QMCSP_CONF and ORMVALE_PIN_FILE set for this process only"},
       ms_since(t));

  return generate_transfer_recover(recipient_bits);
}

}  // namespace

FAILURE run_demo(const GIVEN_OPTIONS &options) {
  // One of the choices of the option, which the parser has checked.
  const int recipient_bits = std::atoi(options.value_or("recipient-bits", "2048").c_str());

  HELD_SIGNALS held;
  SAVED_VARIABLE saved_pin("ORMVALE_PIN_FILE");
  SAVED_VARIABLE saved_conf("QMCSP_CONF");

  const auto start = demo_clock::now();
  if (report_text()) {
    std::printf("ormvale demo: the whole road of a key pair on a throwaway NSS softoken device\n");
    std::fflush(stdout);
  }
  if (FAILURE f = demo_in_temporary_folder(recipient_bits); f.failed()) return f;
  report_json(JSON_SUMMARY("demo").number("recipient_bits", recipient_bits).text("result", "passed"));
  if (!report_text()) return {};
  std::printf("demo: passed: the recovered private key is exactly the generated one (%.1f ms in all)\n",
              ms_since(start));
  return {};
}
