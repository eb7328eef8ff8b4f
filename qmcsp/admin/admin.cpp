/*
 * Provisions and inspects a PKCS#11 token that holds a labelled AES master key, and writes the
 * settings file naming its module and labels. A new SoftHSM2 device goes through folder, token,
 * user PIN, master key and settings file in that order; an existing token joins at the master key
 * step. Each step that talks to the token loads the module, does its work and releases it through
 * scope guards, so early returns need no cleanup of their own. Operations answer 0 or 1 with a
 * text for the operator, while the status report collects lines and stops at the first stage that
 * fails.
 */
#include "admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "scope_guard.h"
#include "wipe.h"
#include "p11.h"
#include "status.h"

namespace {

// SoftHSM2 accepts PINs of 4 to 255 bytes.
constexpr std::size_t kPinMin = 4;

// Returns the failure status itself, so a caller can set the text and leave in one statement. A
// null error drops the text and keeps the status.
std::int32_t fail(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
  return 1;
}

// The labels and the module path as config_parse will read them back.
std::int32_t check_device(const AdminDevice &d, std::string *error) {
  // The settings are formatted and parsed back instead of being checked against a list of
  // forbidden characters. A value that the file format cannot carry either fails to parse, which
  // fills why, or comes back different with why still empty.
  QmcspConfig c;
  c.module = d.module;
  c.token_label = d.token_label;
  c.master_key_label = d.master_key_label;
  QmcspConfig back;
  std::string why;
  if (config_parse(config_format(c), &back, &why) != kConfigOk || back.module != d.module ||
      back.token_label != d.token_label || back.master_key_label != d.master_key_label) {
    return fail(error, "bad settings: " + (why.empty() ? std::string("a value has surrounding spaces") : why));
  }
  return 0;
}

// The length is counted in bytes, not characters, so a PIN with multi-byte characters reaches the
// limit sooner. A NUL inside the counted length is refused as well.
std::int32_t check_pin(const AdminPin &pin, const char *what, std::string *error) {
  if (pin.len < kPinMin || pin.len > kAdminPinMax || std::memchr(pin.text, '\0', pin.len) != nullptr) {
    return fail(error, std::string(what) + " must be 4 to 255 bytes long");
  }
  return 0;
}

// Cryptoki declares its PIN parameters as pointers to non-const bytes, although the calls here use
// them only as input; the cast exists for that signature.
CK_UTF8CHAR_PTR pin_ptr(const AdminPin &pin) {
  return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(pin.text));
}

std::int32_t write_file(const std::string &path, const std::string &text, std::string *error) {
  // O_EXCL makes creation fail when the path exists, even as a symbolic link, so no existing file
  // is overwritten. It also means that the unlink on the failure path removes a file this call
  // created.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error, "cannot create " + path + ": " + std::strerror(errno));
  // The umask may have taken bits away, never added; set the mode exactly.
  bool ok = fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A signal may interrupt write before any byte is taken, and a short write may take only some;
    // both continue from done. With 100 bytes to write and 60 taken, the next round offers the
    // last 40.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of
  // writing.
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(path.c_str());
    return fail(error, "cannot write " + path + ": " + std::strerror(errno));
  }
  return 0;
}

// Open module and one logged-in read-write session, closed on every path.
struct Opened {
  P11Module module;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // Set only after C_Login succeeded, so that close_opened logs out just the login that open_token
  // made.
  bool logged_in = false;
};

// Copes with an Opened that open_token filled only in part: a missing module or session skips the
// calls that need it. Logout comes before closing the session, and both before the module is
// released, because they go through its function list.
void close_opened(Opened *o) {
  if (o->module.fl != nullptr && o->session != CK_INVALID_HANDLE) {
    if (o->logged_in) o->module.fl->C_Logout(o->session);
    o->module.fl->C_CloseSession(o->session);
  }
  p11_close_module(&o->module);
  o->session = CK_INVALID_HANDLE;
  o->logged_in = false;
}

// On failure, whatever was already opened stays in o, so the caller must run close_opened whatever
// the result; make_master_key sets up its guard before calling.
std::int32_t open_token(const AdminDevice &d, const AdminPin &user_pin, Opened *o, std::string *error) {
  std::string why;
  if (p11_open_module(d.module, &o->module, &why) != kQmcspOk) return fail(error, why);
  CK_FUNCTION_LIST_PTR fl = o->module.fl;
  CK_SLOT_ID slot = 0;
  if (p11_find_token(o->module, d.token_label, &slot, &why) != kQmcspOk) return fail(error, why);
  CK_RV rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &o->session);
  if (rv != CKR_OK) return fail(error, "cannot open a session on the token: " + p11_rv_name(rv));
  rv = fl->C_Login(o->session, CKU_USER, pin_ptr(user_pin), user_pin.len);
  if (rv != CKR_OK) return fail(error, "the token refused the user PIN: " + p11_rv_name(rv));
  o->logged_in = true;
  return 0;
}

std::string softhsm_conf_text(const std::string &token_dir) {
  return "# SoftHSM2 token store of a device made by qmcsp-admin init.\n"
         "directories.tokendir = " +
         token_dir +
         "\n"
         "objectstore.backend = file\n"
         "log.level = ERROR\n"
         "slots.removable = false\n";
}

// Initialises the first uninitialised token of a freshly loaded SoftHSM2
// module and sets its user PIN.
std::int32_t make_token(const P11Module &m, const AdminDevice &d, const AdminPin &so_pin, const AdminPin &user_pin,
                        std::string *error) {
  CK_FUNCTION_LIST_PTR fl = m.fl;
  CK_SLOT_ID slots[64];
  // Goes in as the capacity of slots and comes back as the number of slots filled in.
  CK_ULONG count = 64;
  CK_RV rv = fl->C_GetSlotList(CK_TRUE, slots, &count);
  if (rv != CKR_OK) return fail(error, "C_GetSlotList failed: " + p11_rv_name(rv));
  bool found = false;
  CK_SLOT_ID slot = 0;
  for (CK_ULONG i = 0; i < count && !found; ++i) {
    CK_TOKEN_INFO info;
    if (fl->C_GetTokenInfo(slots[i], &info) == CKR_OK && (info.flags & CKF_TOKEN_INITIALIZED) == 0) {
      slot = slots[i];
      found = true;
    }
  }
  if (!found) return fail(error, "the module offers no free slot for a new token");
  // A Cryptoki token label is a fixed field of 32 bytes, padded with blanks and without a
  // terminating NUL, so the string cannot be passed as it is.
  CK_UTF8CHAR label[32];
  p11_label_field(d.token_label, label);
  rv = fl->C_InitToken(slot, pin_ptr(so_pin), so_pin.len, label);
  if (rv != CKR_OK) return fail(error, "C_InitToken failed: " + p11_rv_name(rv));

  // SoftHSM2 gives an initialised token a slot of its own: look it up again.
  std::string why;
  if (p11_find_token(m, d.token_label, &slot, &why) != kQmcspOk) return fail(error, why);
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  rv = fl->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) return fail(error, "cannot open a session on the new token: " + p11_rv_name(rv));
  auto close = on_scope_exit([&] { fl->C_CloseSession(s); });
  // C_InitPIN needs a read-write session logged in as security officer; the user cannot log in
  // before it has set the user PIN.
  rv = fl->C_Login(s, CKU_SO, pin_ptr(so_pin), so_pin.len);
  if (rv != CKR_OK) return fail(error, "logging in as security officer failed: " + p11_rv_name(rv));
  rv = fl->C_InitPIN(s, pin_ptr(user_pin), user_pin.len);
  // Logging out before looking at rv ends the security officer's login on both outcomes. rv still
  // holds the result of C_InitPIN.
  fl->C_Logout(s);
  if (rv != CKR_OK) return fail(error, "C_InitPIN failed: " + p11_rv_name(rv));
  return 0;
}

std::int32_t make_master_key(const AdminDevice &d, const AdminPin &user_pin, std::string *error) {
  Opened o;
  auto close = on_scope_exit([&] { close_opened(&o); });
  if (open_token(d, user_pin, &o, error) != 0) return 1;
  std::string why;
  // Cryptoki lets several objects share one label, so generating a key would not fail on a
  // duplicate by itself. The count must be zero before a key is made.
  CK_ULONG count = 0;
  if (p11_count_secret_keys(o.module.fl, o.session, d.master_key_label, &count, &why) != kQmcspOk) {
    return fail(error, why);
  }
  if (count != 0) {
    return fail(error, "the token already holds a key labelled '" + d.master_key_label +
                           "'; not replacing it (envelopes made under it would no longer open)");
  }
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (p11_generate_master_key(o.module.fl, o.session, d.master_key_label, &key, &why) != kQmcspOk) {
    return fail(error, why);
  }
  // Read it back the way the library will find it.
  if (p11_find_master_key(o.module.fl, o.session, d.master_key_label, &key, &why) != kQmcspOk) {
    return fail(error, "the new master key is not usable: " + why);
  }
  return 0;
}

}  // namespace

// Takes the first line of the file as the PIN, without its line end; later lines are ignored. The
// PIN is cleared first, so a failure does not leave an earlier one in place.
std::int32_t admin_read_pin_file(const std::string &path, AdminPin *pin, std::string *error) {
  secure_wipe_object(*pin);
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(error, "cannot open PIN file " + path + ": " + std::strerror(errno));
  // Has room for the longest PIN and a two-byte line end. A longer first line still puts more than
  // kAdminPinMax bytes before any line end, which is how the length check notices it.
  char buf[kAdminPinMax + 3];
  std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  auto wipe = on_scope_exit([&] { secure_wipe_object(buf); });
  std::size_t len = 0;
  while (len < n && buf[len] != '\n' && buf[len] != '\r') ++len;
  if (len > kAdminPinMax) return fail(error, "PIN file " + path + ": the PIN is longer than 255 bytes");
  if (len == 0) return fail(error, "PIN file " + path + " is empty");
  std::memcpy(pin->text, buf, len);
  pin->text[len] = '\0';
  pin->len = len;
  return 0;
}

// Talks to the controlling terminal, not standard input, so it works while input or output is
// redirected. With confirm set, the PIN is asked twice and must match in length and bytes.
std::int32_t admin_prompt_pin(const char *prompt, bool confirm, AdminPin *pin, std::string *error) {
  secure_wipe_object(*pin);
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(error, "no terminal to ask for the PIN on; give a PIN file");
  auto close_fd = on_scope_exit([&] { close(fd); });
  termios saved;
  if (tcgetattr(fd, &saved) != 0) return fail(error, "cannot switch the terminal's echo off");
  termios quiet = saved;
  // ECHO off hides the typed characters, while ECHONL still shows the final newline, so the next
  // output starts on its own line. TCSAFLUSH also discards anything typed before the switch.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return fail(error, "cannot switch the terminal's echo off");
  // Declared after close_fd, so it runs before it: the terminal settings are restored while the
  // descriptor is still open.
  auto restore = on_scope_exit([&] { tcsetattr(fd, TCSAFLUSH, &saved); });

  AdminPin again;
  auto wipe = on_scope_exit([&] { secure_wipe_object(again); });
  auto ask = [&](const std::string &text, AdminPin *out) -> bool {
    if (write(fd, text.data(), text.size()) < 0) return false;
    std::size_t len = 0;
    char c = 0;
    bool too_long = false;
    for (;;) {
      ssize_t n = read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n' || c == '\r') break;
      // Bytes past the limit are read and dropped up to the line end, so the rest of an overlong
      // line is not taken as the answer to the next prompt.
      if (len < kAdminPinMax) {
        out->text[len++] = c;
      } else {
        too_long = true;
      }
    }
    c = 0;
    out->text[len] = '\0';
    out->len = len;
    return !too_long;
  };
  if (!ask(prompt, pin)) return fail(error, "the PIN is longer than 255 bytes");
  if (pin->len == 0) return fail(error, "no PIN given");
  if (confirm) {
    if (!ask("Again: ", &again) || again.len != pin->len || std::memcmp(again.text, pin->text, pin->len) != 0) {
      secure_wipe_object(*pin);
      return fail(error, "the two PINs differ");
    }
  }
  return 0;
}

// Stricter than check_pin: the length must be exact and each byte must lie from 0x20 to 0x7E. A
// space passes; a tab (0x09) or a byte of a multi-byte character such as 0xC3 does not.
bool admin_pin_fits_library(const AdminPin &pin) {
  if (pin.len != kAdminLibraryPinLen) return false;
  for (std::size_t i = 0; i < pin.len; ++i) {
    auto u = static_cast<unsigned char>(pin.text[i]);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

// Inside single quotes a POSIX shell gives no character a special meaning except the quote itself.
// Each quote therefore closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s', and an empty text becomes ''.
std::string admin_shell_quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::int32_t admin_write_ini(const std::string &path, const AdminDevice &device, std::string *error) {
  if (check_device(device, error) != 0) return 1;
  QmcspConfig c;
  c.module = device.module;
  c.token_label = device.token_label;
  c.master_key_label = device.master_key_label;
  return write_file(path, config_format(c), error);
}

// Validates everything before touching the disk, then builds the device in a folder that may exist
// already but must not hold any of the three device entries.
std::int32_t admin_init_softhsm(const std::string &dir, const AdminDevice &device, const AdminPin &so_pin,
                                const AdminPin &user_pin, AdminInitResult *result, std::string *error) {
  namespace fs = std::filesystem;
  if (check_device(device, error) != 0) return 1;
  if (check_pin(so_pin, "the SO PIN", error) != 0) return 1;
  if (!admin_pin_fits_library(user_pin)) {
    return fail(error, "the user PIN must be exactly 8 printable ASCII characters (the library sends 8)");
  }
  if (dir.empty()) return fail(error, "no folder given");

  std::error_code ec;
  bool made_dir = false;
  if (!fs::exists(dir, ec)) {
    if (mkdir(dir.c_str(), 0700) != 0) return fail(error, "cannot create " + dir + ": " + std::strerror(errno));
    made_dir = true;
  } else if (!fs::is_directory(dir, ec)) {
    return fail(error, dir + " is not a folder");
  }
  // The resolved path is absolute, so the token folder named in the configuration does not depend
  // on the working directory of the process that later reads it.
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return fail(error, "cannot resolve " + dir + ": " + std::strerror(errno));
  const std::string root = real;
  const std::string conf = root + "/softhsm2.conf";
  const std::string tokens = root + "/tokens";
  const std::string ini = root + "/qmcrypt.ini";
  for (const std::string &p : {conf, tokens, ini}) {
    if (fs::exists(p, ec)) return fail(error, root + " already holds a device (" + p + "); choose another folder");
  }

  // From here on, a failure removes what this call made.
  bool done = false;
  auto undo = on_scope_exit([&] {
    if (done) return;
    std::error_code ignored;
    fs::remove(ini, ignored);
    fs::remove(conf, ignored);
    fs::remove_all(tokens, ignored);
    // The folder goes last because remove deletes only an empty directory. One that existed before
    // the call is kept.
    if (made_dir) fs::remove(root, ignored);
  });
  if (mkdir(tokens.c_str(), 0700) != 0) return fail(error, "cannot create " + tokens + ": " + std::strerror(errno));
  if (write_file(conf, softhsm_conf_text(tokens), error) != 0) return 1;
  // SoftHSM2 reads the file that SOFTHSM2_CONF names when it initialises.
  if (setenv("SOFTHSM2_CONF", conf.c_str(), 1) != 0) return fail(error, "cannot set SOFTHSM2_CONF");

  {
    // This scope releases the module before make_master_key opens it again for its own session.
    P11Module m;
    std::string why;
    if (p11_open_module(device.module, &m, &why) != kQmcspOk) return fail(error, why);
    auto close = on_scope_exit([&] { p11_close_module(&m); });
    // A module initialised earlier by other code has already read its configuration, so the
    // SOFTHSM2_CONF set above would come too late for it.
    if (!m.initialised_here) {
      return fail(error, "the module is already in use in this process; it would not see the new token folder");
    }
    if (make_token(m, device, so_pin, user_pin, error) != 0) return 1;
  }
  if (make_master_key(device, user_pin, error) != 0) return 1;
  if (admin_write_ini(ini, device, error) != 0) return 1;

  // Must follow the last step that can fail; until then the guard deletes the token folder and
  // both files.
  done = true;
  if (result != nullptr) {
    result->dir = root;
    result->softhsm_conf = conf;
    result->ini_path = ini;
  }
  return 0;
}

std::int32_t admin_create_master_key(const AdminDevice &device, const AdminPin &user_pin, const std::string &ini_path,
                                     std::string *error) {
  if (check_device(device, error) != 0) return 1;
  if (user_pin.len == 0) return fail(error, "no user PIN given");
  std::error_code ec;
  // Checked before the key is made because write_file refuses an existing path, and by then the
  // new key would already be in the token.
  if (std::filesystem::exists(ini_path, ec)) return fail(error, ini_path + " already exists; not overwriting it");
  if (make_master_key(device, user_pin, error) != 0) return 1;
  return admin_write_ini(ini_path, device, error);
}

// status->ok turns true in two places only: when the token has its user PIN set and no PIN was
// given to look further, or when the login worked and the master key was found.
void admin_status(const AdminDevice &device, const AdminPin *user_pin, AdminStatus *status) {
  status->lines.clear();
  status->ok = false;
  auto say = [&](const std::string &line) { status->lines.push_back(line); };

  P11Module m;
  std::string why;
  if (p11_open_module(device.module, &m, &why) != kQmcspOk) {
    say("module: FAILED: " + why);
    return;
  }
  auto close = on_scope_exit([&] { p11_close_module(&m); });
  CK_INFO info;
  if (m.fl->C_GetInfo(&info) == CKR_OK) {
    say("module: " + device.module + " loads (Cryptoki " + std::to_string(info.cryptokiVersion.major) + "." +
        std::to_string(info.cryptokiVersion.minor) + ", " + p11_label_text(info.manufacturerID) + ")");
  } else {
    say("module: " + device.module + " loads");
  }

  CK_SLOT_ID slot = 0;
  if (p11_find_token(m, device.token_label, &slot, &why) != kQmcspOk) {
    say("token: FAILED: " + why);
    return;
  }
  CK_TOKEN_INFO t;
  bool pin_set = false;
  std::string serial;
  if (m.fl->C_GetTokenInfo(slot, &t) == CKR_OK) {
    pin_set = (t.flags & CKF_USER_PIN_INITIALIZED) != 0;
    // The serial number is a fixed field padded with blanks and has no NUL, so its length is found
    // by stepping back over the padding.
    std::size_t n = sizeof t.serialNumber;
    while (n > 0 && t.serialNumber[n - 1] == ' ') --n;
    serial.assign(reinterpret_cast<const char *>(t.serialNumber), n);
  }
  say("token: '" + device.token_label + "' present in slot " + std::to_string(slot) + " (serial " + serial +
      (pin_set ? ", user PIN set)" : ", user PIN NOT set)"));
  if (!pin_set) return;

  if (user_pin == nullptr) {
    say("master key: not checked (it is a private object: give the user PIN with --pin-file)");
    status->ok = true;
    return;
  }
  CK_SESSION_HANDLE s = CK_INVALID_HANDLE;
  // Without CKF_RW_SESSION the session is read-only, which is enough to log in and search for the
  // key.
  CK_RV rv = m.fl->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) {
    say("login: FAILED: cannot open a session: " + p11_rv_name(rv));
    return;
  }
  auto close_session = on_scope_exit([&] { m.fl->C_CloseSession(s); });
  rv = m.fl->C_Login(s, CKU_USER, pin_ptr(*user_pin), user_pin->len);
  if (rv != CKR_OK) {
    say("login: FAILED: the token refused the user PIN: " + p11_rv_name(rv));
    return;
  }
  // Guards run in reverse order of declaration: logout, then closing the session, then releasing
  // the module.
  auto logout = on_scope_exit([&] { m.fl->C_Logout(s); });
  say("login: user PIN accepted");
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (p11_find_master_key(m.fl, s, device.master_key_label, &key, &why) != kQmcspOk) {
    say("master key: FAILED: " + why);
    return;
  }
  say("master key: '" + device.master_key_label + "' present (AES-128)");
  status->ok = true;
}
