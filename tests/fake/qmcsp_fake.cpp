// SPDX-License-Identifier: Apache-2.0
// The programmable fake device library (see qmcsp_fake.h for its rules).
//
// All state is process-wide and unguarded (the device calls are serialised
// by their caller, the control API is the test's), but for the holds of
// hanging calls, which have a lock of their own.  Nothing here is secret,
// so nothing is wiped.
#include "qmcsp_fake.h"

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "qmcsp_key_records.h"
#include "fixture_key.h"

namespace {

// Plays a cryptographic device in memory, with session handles, one stored RSA key pair and a
// reversible toy cipher, while a control API scripts its faults and reads back its call log. A
// device call first goes through begin_call, which blocks while the function is held, then counts
// the call and opens its log entry. Next comes the scripted failure, then the checks on session
// and arguments, then the work, and finish records the result. Scripts, sessions, log and key pair
// share one state that is set up on first use, while holds and the handle counter live outside it
// and so survive its replacement.
constexpr std::uint32_t BLOCK = 16;
// An inclusive limit: 4096 bytes, or 256 blocks, still pass.
constexpr std::uint32_t MASTER_MAX_LEN = 4096;
constexpr std::uint32_t SSF33_MAX_LEN = 15040;
constexpr std::uint32_t SSF33_KEY_LEN = 16;
constexpr std::uint32_t SSF33_MODE = 1;
// Size of the session table. With 64 sessions open, the next QMCSP_Init fails until one is closed.
constexpr std::size_t MAX_SESSIONS = 64;
constexpr std::size_t FUNCTIONS = FAKE_FUNCTION_COUNT;

// The fixed key of the master-key calls.
constexpr std::uint8_t MASTER_KEY[BLOCK] = {0x4d, 0x61, 0x73, 0x74, 0x65, 0x72, 0x2d, 0x6b,
                                            0x65, 0x79, 0x21, 0x07, 0x3c, 0xe1, 0x90, 0x5a};

// Faults planned for one function. The *_at fields hold absolute call numbers, compared with calls
// after begin_call has raised it, so each of them hits a single call.
struct SCRIPT {
  std::uint32_t calls = 0;    // calls of this function since fake_reset
  std::uint32_t fail_at = 0;  // the call number that fails, 0 = none
  bool fail_always = false;
  std::uint32_t misreport_at = 0;  // the call number that misreports, 0 = none
  bool misreport_always = false;
  std::int32_t delta = 0;
  std::uint32_t unreported_at = 0;  // the call number that leaves the length unreported, 0 = none
  bool unreported_always = false;
};

struct STATE {
  SCRIPT scripts[FUNCTIONS];
  // Handles of the open sessions; 0 marks a free slot.
  std::uint32_t open[MAX_SESSIONS] = {};
  FAKE_CALL log[FAKE_LOG_CAPACITY] = {};
  // Counts calls beyond the log's capacity too, so it can exceed FAKE_LOG_CAPACITY and must be
  // checked before it is used as an index.
  std::uint32_t log_count = 0;
  // Kept apart from SCRIPT::calls because fake_clear_log zeroes these, while the script counters
  // must run on for planned faults to hit the right call.
  std::uint32_t calls_of[FUNCTIONS] = {};
  std::int32_t failure_code = FAKE_DEFAULT_FAILURE_CODE;
  char expected_path[FAKE_LOG_TEXT_BYTES] = {};
  char expected_pin[FAKE_LOG_TEXT_BYTES] = {};
  RSA_PUBLIC_KEY public_key = {};
  RSA_PRIVATE_KEY private_key = {};
};

STATE g_state;
bool g_ready = false;

// The hanging calls: which functions hold their calls, and how many calls
// wait now.
struct HOLDS {
  // Guards held and waiting; the condition variable is used with this lock.
  std::mutex lock;
  std::condition_variable changed;
  bool held[FUNCTIONS] = {};
  std::uint32_t waiting = 0;
};

// Built on first use, which the language makes thread-safe, so it is ready whichever thread comes
// first.
HOLDS &holds() {
  static HOLDS h;
  return h;
}

void wait_while_held(fake_function f) {
  HOLDS &h = holds();
  std::unique_lock<std::mutex> guard(h.lock);
  if (!h.held[f]) return;
  ++h.waiting;
  // Waiting gives up the lock, so the test can still read the count or lift the hold. The
  // condition is checked again on each wake-up, because one variable serves all functions and a
  // wake-up may be meant for another.
  h.changed.wait(guard, [&] { return !h.held[f]; });
  --h.waiting;
}

void release_all_holds() {
  HOLDS &h = holds();
  {
    const std::lock_guard<std::mutex> guard(h.lock);
    for (bool &held : h.held) held = false;
  }
  // Notifies after the lock is dropped, so that woken threads need not queue for it, and wakes all
  // of them since they may wait for different functions.
  h.changed.notify_all();
}
// Handles keep counting across fake_reset so that a stale one never
// becomes valid again.
std::uint32_t g_next_handle = 0x51a70001;

void copy_text(char (&dst)[FAKE_LOG_TEXT_BYTES], const char *src) {
  std::memset(dst, 0, sizeof dst);
  if (src == nullptr) return;
  std::size_t n = std::strlen(src);
  // Cuts a long text to leave room for the final zero: a text of exactly sizeof dst characters
  // loses its last one.
  if (n >= sizeof dst) n = sizeof dst - 1;
  std::memcpy(dst, src, n);
}

// Replacing the state closes all sessions, empties the log and drops all scripts in one step. The
// defaults must follow the assignment, which would otherwise erase them.
void reset_state() {
  g_state = STATE{};
  copy_text(g_state.expected_path, FAKE_DEFAULT_CONFIG_PATH);
  copy_text(g_state.expected_pin, FAKE_DEFAULT_PIN);
  fake_default_keypair(&g_state.public_key, &g_state.private_key);
  g_ready = true;
}

// The way to reach g_state: it fills in the defaults before the first use, so a test may call the
// device without fake_reset.
STATE &state() {
  if (!g_ready) reset_state();
  return g_state;
}

bool session_open(std::uint32_t handle) {
  // Without this test, handle 0 would match any free slot and count as open.
  if (handle == 0) return false;
  for (std::uint32_t h : state().open)
    if (h == handle) return true;
  return false;
}

// Waits while calls of f are held, then starts a log entry for the call
// and counts it.
FAKE_CALL &begin_call(fake_function f) {
  // Comes before any access to the state, so a hanging call is neither counted nor logged until it
  // is released, and it meets the scripts as they stand then.
  wait_while_held(f);
  STATE &s = state();
  ++s.calls_of[f];
  ++s.scripts[f].calls;
  // Calls past the log's capacity share this scratch entry, so callers always have somewhere to
  // write; fake_call_at never returns it.
  static FAKE_CALL overflow;
  FAKE_CALL &c = s.log_count < FAKE_LOG_CAPACITY ? s.log[s.log_count] : overflow;
  ++s.log_count;
  // Slots are used again after fake_clear_log, so old contents must go before the new call fills
  // in its fields.
  c = FAKE_CALL{};
  c.function = f;
  return c;
}

// Valid only after begin_call has counted the current call.
bool scripted_failure(fake_function f) {
  const SCRIPT &sc = state().scripts[f];
  return sc.fail_always || (sc.fail_at != 0 && sc.calls == sc.fail_at);
}

std::int32_t scripted_delta(fake_function f) {
  const SCRIPT &sc = state().scripts[f];
  if (sc.misreport_always || (sc.misreport_at != 0 && sc.calls == sc.misreport_at)) return sc.delta;
  return 0;
}

bool scripted_unreported(fake_function f) {
  const SCRIPT &sc = state().scripts[f];
  return sc.unreported_always || (sc.unreported_at != 0 && sc.calls == sc.unreported_at);
}

// Puts the same value in the log and in the caller's hands; each device call returns through here.
std::int32_t finish(FAKE_CALL &c, std::int32_t result) {
  c.result = result;
  return result;
}

// Runs before the arguments are checked, so refused calls are logged with what they were given.
// The stored input is cut to FAKE_LOG_INPUT_BYTES, while in_len keeps the full length.
void log_input(FAKE_CALL &c, const std::uint8_t *in, std::uint32_t in_len, std::uint8_t *out, std::uint32_t *out_len) {
  c.in = in;
  c.in_len = in_len;
  if (in != nullptr) {
    std::uint32_t n = in_len < FAKE_LOG_INPUT_BYTES ? in_len : FAKE_LOG_INPUT_BYTES;
    std::memcpy(c.input, in, n);
  }
  c.out = out;
  c.out_len = out_len;
  // Must be read before the call overwrites it.
  if (out_len != nullptr) c.out_len_on_entry = *out_len;
}

// The keystream of one 16-byte block under a 16-byte key: every byte
// depends on two key bytes and its position, so that a wrong key or a
// shifted block gives a different result.
void keystream(const std::uint8_t key[BLOCK], std::uint8_t ks[BLOCK]) {
  for (std::uint32_t i = 0; i < BLOCK; ++i) {
    // Folding in the high byte lets the carry count as well. With key[0] = 2 and key[7] = 3, byte
    // 0 has v = 314 + 3 + 59 = 376 = 0x178, and 0x178 ^ 0x01 leaves 0x79.
    std::uint32_t v = key[i] * 0x9dU + key[(i + 7) % BLOCK] + 0x3bU * (i + 1);
    ks[i] = static_cast<std::uint8_t>(v ^ (v >> 8));
  }
}

// out[i] = in[i] +/- ks[i mod 16] (mod 256), a whole block at a time in a
// 16-byte vector (lane-wise, so no carry crosses a byte), so that the
// fake's cipher costs next to nothing beside the library's work; a tail
// of fewer than 16 bytes byte by byte.
void apply(const std::uint8_t key[BLOCK], std::uint8_t *out, const std::uint8_t *in, std::uint32_t len, bool encipher) {
  typedef std::uint8_t bytes16 __attribute__((vector_size(BLOCK)));
  std::uint8_t ks[BLOCK];
  keystream(key, ks);
  bytes16 k;
  std::memcpy(&k, ks, sizeof k);
  // Negating each lane lets one adding loop serve both directions: 0x10 + 0x79 = 0x89 enciphers,
  // and 0x89 + 0x87 = 0x110 gives 0x10 back.
  if (!encipher) k = -k;
  std::uint32_t i = 0;
  for (; i + BLOCK <= len; i += BLOCK) {
    bytes16 v;
    // Copying through a local vector allows unaligned buffers, and loading the block before
    // storing it lets out be the same buffer as in.
    std::memcpy(&v, in + i, sizeof v);
    v += k;
    std::memcpy(out + i, &v, sizeof v);
  }
  // Uses ks, since k may have been negated. With len 20 the vector loop covers bytes 0 to 15 and
  // this one bytes 16 to 19 with ks[0] to ks[3].
  for (; i < len; ++i) {
    const std::uint8_t kb = ks[i % BLOCK];
    out[i] = static_cast<std::uint8_t>(encipher ? in[i] + kb : in[i] - kb);
  }
}

// The body shared by the four cipher calls.
std::int32_t cipher_call(fake_function f, std::uint32_t session, std::uint32_t mode, const std::uint8_t *key,
                         std::uint32_t key_len, const std::uint8_t *in, std::uint32_t in_len, std::uint8_t *out,
                         std::uint32_t *out_len) {
  const bool ssf33 = f == FAKE_SSF33_ENCRYPT || f == FAKE_SSF33_DECRYPT;
  const bool encipher = f == FAKE_ENC_MASTER || f == FAKE_SSF33_ENCRYPT;
  FAKE_CALL &c = begin_call(f);
  c.session = session;
  log_input(c, in, in_len, out, out_len);
  if (ssf33) {
    c.mode = mode;
    c.key_len = key_len;
    if (key != nullptr) std::memcpy(c.key, key, key_len < BLOCK ? key_len : BLOCK);
  }
  const std::int32_t fail = state().failure_code;
  // A scripted failure comes before the checks and leaves out and *out_len untouched.
  if (scripted_failure(f)) return finish(c, fail);
  if (!session_open(session)) return finish(c, fail);
  if (out_len == nullptr || in_len % BLOCK != 0) return finish(c, fail);
  // An empty input is valid and may come with null buffers; it succeeds with length 0 unless a
  // script alters the report.
  if (in_len > 0 && (in == nullptr || out == nullptr)) return finish(c, fail);
  if (ssf33) {
    if (mode != SSF33_MODE || key_len != SSF33_KEY_LEN || key == nullptr || in_len > SSF33_MAX_LEN)
      return finish(c, fail);
  } else if (in_len > MASTER_MAX_LEN) {
    return finish(c, fail);
  }
  if (in_len > 0) apply(ssf33 ? key : MASTER_KEY, out, in, in_len, encipher);
  // A script changes just the reported length: the output is still in_len bytes and the call still
  // returns 0. With in_len 32 and delta -1, the caller reads 31. When unreported, *out_len keeps
  // the value it had on entry.
  if (!scripted_unreported(f))
    *out_len = static_cast<std::uint32_t>(static_cast<std::int64_t>(in_len) + scripted_delta(f));
  c.out_len_reported = *out_len;
  return finish(c, 0);
}

// Reads a right-aligned big-endian field as a number, if it fits 64 bits.
bool field_value(const std::uint8_t *field, std::size_t len, std::uint64_t *value) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) {
    // All but the last 8 bytes must be zero. In a 10-byte field, bytes 0 and 1 are checked and
    // bytes 2 to 9 form the number.
    if (i + 8 < len) {
      if (field[i] != 0) return false;
      continue;
    }
    v = (v << 8) | field[i];
  }
  *value = v;
  return true;
}

}  // namespace

extern "C" {

// ---- device functions ----------------------------------------------------

QMCSP_API int32_t QMCSP_Init(uint32_t *session, const char *config_path, const char *pin) {
  FAKE_CALL &c = begin_call(FAKE_INIT);
  c.session_address = session;
  if (session != nullptr) c.session = *session;
  copy_text(c.config_path, config_path);
  copy_text(c.pin, pin);
  // The full length is logged because the stored text may have been cut.
  c.config_path_len = config_path != nullptr ? static_cast<uint32_t>(std::strlen(config_path)) : 0;
  c.pin_len = pin != nullptr ? static_cast<uint32_t>(std::strlen(pin)) : 0;
  STATE &s = state();
  // Each exit goes through this, so the log shows the handle as the caller finds it afterwards.
  auto done = [&](int32_t r) {
    if (session != nullptr) c.session_after = *session;
    return finish(c, r);
  };
  if (scripted_failure(FAKE_INIT)) return done(s.failure_code);
  if (session == nullptr || config_path == nullptr || pin == nullptr) return done(s.failure_code);
  if (std::strcmp(config_path, s.expected_path) != 0 || std::strcmp(pin, s.expected_pin) != 0)
    return done(s.failure_code);
  // Takes the first free slot but a fresh handle, so a reused slot does not revive the handle it
  // held before.
  for (std::uint32_t &slot : s.open) {
    if (slot == 0) {
      slot = g_next_handle++;
      *session = slot;
      return done(0);
    }
  }
  return done(s.failure_code);
}

QMCSP_API int32_t QMCSP_End(uint32_t *session) {
  FAKE_CALL &c = begin_call(FAKE_END);
  c.session_address = session;
  if (session != nullptr) c.session = *session;
  STATE &s = state();
  auto done = [&](int32_t r) {
    if (session != nullptr) c.session_after = *session;
    return finish(c, r);
  };
  if (scripted_failure(FAKE_END)) return done(s.failure_code);
  // A refused or scripted failure returns before the table changes, so the session stays open.
  // Ending twice through the same variable fails, since the first success sets it to 0.
  if (session == nullptr || !session_open(*session)) return done(s.failure_code);
  for (std::uint32_t &slot : s.open)
    if (slot == *session) slot = 0;
  *session = 0;
  return done(0);
}

QMCSP_API int32_t QMCSP_GenerateRSAKeyPair(uint32_t session, uint32_t reserved, uint32_t modulus_bits,
                                           const uint8_t *public_exponent, uint32_t public_exponent_len,
                                           void *public_key, void *private_key) {
  FAKE_CALL &c = begin_call(FAKE_GENERATE_RSA_KEY_PAIR);
  c.session = session;
  c.reserved = reserved;
  c.modulus_bits = modulus_bits;
  c.exponent_len = public_exponent_len;
  // At most 8 bytes are logged, and this precedes the length check, so the copy has to be bounded
  // here.
  if (public_exponent != nullptr)
    std::memcpy(c.exponent, public_exponent, public_exponent_len < 8 ? public_exponent_len : 8);
  c.public_key = public_key;
  c.private_key = private_key;
  STATE &s = state();
  if (scripted_failure(FAKE_GENERATE_RSA_KEY_PAIR)) return finish(c, s.failure_code);
  if (!session_open(session)) return finish(c, s.failure_code);
  if (public_exponent == nullptr || public_key == nullptr || private_key == nullptr) return finish(c, s.failure_code);
  // Nothing is generated: the request must match the stored pair in size and exponent, and then
  // gets a copy of it.
  if (modulus_bits != s.public_key.bits) return finish(c, s.failure_code);
  if (public_exponent_len == 0 || public_exponent_len > 8) return finish(c, s.failure_code);
  std::uint64_t asked = 0;
  // The caller's exponent is little-endian, unlike the record's field, so it is read from its last
  // byte down: 01 00 01 00 gives 0, 1, 0x100, then 0x10001.
  for (std::uint32_t i = public_exponent_len; i-- > 0;) asked = (asked << 8) | public_exponent[i];
  std::uint64_t fixture_e = 0;
  if (!field_value(s.public_key.publicExponent, RSA_MODULUS_LEN, &fixture_e) || asked != fixture_e)
    return finish(c, s.failure_code);
  std::memcpy(public_key, &s.public_key, sizeof s.public_key);
  std::memcpy(private_key, &s.private_key, sizeof s.private_key);
  return finish(c, 0);
}

QMCSP_API int32_t QMCSP_EncMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  return cipher_call(FAKE_ENC_MASTER, session, 0, nullptr, 0, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_DecMsgSystemMasterKeyCur(uint32_t session, const uint8_t *in, uint32_t in_len, uint8_t *out,
                                                 uint32_t *out_len) {
  return cipher_call(FAKE_DEC_MASTER, session, 0, nullptr, 0, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Encrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  return cipher_call(FAKE_SSF33_ENCRYPT, session, mode, key, key_len, in, in_len, out, out_len);
}

QMCSP_API int32_t QMCSP_SSF33Decrypt(uint32_t session, uint32_t mode, const uint8_t *key, uint32_t key_len,
                                     const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
  return cipher_call(FAKE_SSF33_DECRYPT, session, mode, key, key_len, in, in_len, out, out_len);
}

// ---- control API ---------------------------------------------------------

void fake_reset(void) {
  // Holds are not part of STATE, so they need their own release; otherwise a hanging call would
  // stay blocked after the reset.
  release_all_holds();
  reset_state();
}

void fake_hold_calls(fake_function f, int on) {
  if (f >= FAKE_FUNCTION_COUNT) return;
  HOLDS &h = holds();
  {
    const std::lock_guard<std::mutex> guard(h.lock);
    h.held[f] = on != 0;
  }
  h.changed.notify_all();
}

// Lets a test wait until a call in another thread is really blocked before it goes on.
uint32_t fake_held_calls(void) {
  HOLDS &h = holds();
  const std::lock_guard<std::mutex> guard(h.lock);
  return h.waiting;
}

// Sessions, scripts and their call counters stay as they are; old entries remain in memory but
// fake_call_at no longer hands them out.
void fake_clear_log(void) {
  STATE &s = state();
  s.log_count = 0;
  for (std::uint32_t &n : s.calls_of) n = 0;
}

void fake_fail_call(fake_function f, uint32_t nth) {
  if (f >= FAKE_FUNCTION_COUNT) return;
  SCRIPT &sc = state().scripts[f];
  // nth counts from now: after 5 calls, nth 2 stores 7, so the second call from here fails. Zero
  // cancels the plan.
  sc.fail_at = nth == 0 ? 0 : sc.calls + nth;
}

void fake_fail_every_call(fake_function f, int on) {
  if (f >= FAKE_FUNCTION_COUNT) return;
  state().scripts[f].fail_always = on != 0;
}

void fake_set_failure_code(int32_t code) { state().failure_code = code; }

void fake_misreport_length(fake_function f, uint32_t nth, int32_t delta) {
  if (f >= FAKE_FUNCTION_COUNT) return;
  SCRIPT &sc = state().scripts[f];
  sc.delta = delta;
  // A nonzero delta with nth 0 applies to each call, and with a positive nth to that one alone.
  // Delta 0 cancels both, and a new plan replaces the earlier one.
  sc.misreport_always = delta != 0 && nth == 0;
  sc.misreport_at = delta != 0 && nth != 0 ? sc.calls + nth : 0;
}

void fake_leave_length_unreported(fake_function f, uint32_t nth, int on) {
  if (f >= FAKE_FUNCTION_COUNT) return;
  SCRIPT &sc = state().scripts[f];
  sc.unreported_always = on != 0 && nth == 0;
  sc.unreported_at = on != 0 && nth != 0 ? sc.calls + nth : 0;
}

// Replaces both expected values at once. QMCSP_Init compares whole strings with these copies, so
// texts must fit in FAKE_LOG_TEXT_BYTES - 1 characters to match.
void fake_expect_init(const char *config_path, const char *pin) {
  STATE &s = state();
  copy_text(s.expected_path, config_path);
  copy_text(s.expected_pin, pin);
}

// Both pointers must reach complete records. The new pair also decides which modulus size and
// exponent key generation accepts, until fake_reset restores the default.
void fake_set_keypair(const void *public_key, const void *private_key) {
  STATE &s = state();
  std::memcpy(&s.public_key, public_key, sizeof s.public_key);
  std::memcpy(&s.private_key, private_key, sizeof s.private_key);
}

// Must not use state(): reset_state calls this before g_ready is set, and would be entered again.
void fake_default_keypair(void *public_key, void *private_key) {
  RSA_PUBLIC_KEY pub{};
  RSA_PRIVATE_KEY priv{};
  fixture_keypair(&pub, &priv);
  std::memcpy(public_key, &pub, sizeof pub);
  std::memcpy(private_key, &priv, sizeof priv);
}

uint32_t fake_call_count(void) { return state().log_count; }

// The pointer leads into the live log, so the entry may change once the log is cleared or reset
// and new calls arrive.
const FAKE_CALL *fake_call_at(uint32_t index) {
  const STATE &s = state();
  if (index >= s.log_count || index >= FAKE_LOG_CAPACITY) return nullptr;
  return &s.log[index];
}

uint32_t fake_calls_of(fake_function f) { return f < FAKE_FUNCTION_COUNT ? state().calls_of[f] : 0; }

uint32_t fake_open_sessions(void) {
  uint32_t n = 0;
  for (std::uint32_t h : state().open) n += h != 0 ? 1U : 0U;
  return n;
}

// These helpers apply the device's cipher without a session, script or log entry, so a test can
// work out expected bytes. They accept any length, not just whole blocks.
void fake_master_encipher(uint8_t *out, const uint8_t *in, uint32_t len) { apply(MASTER_KEY, out, in, len, true); }
void fake_master_decipher(uint8_t *out, const uint8_t *in, uint32_t len) { apply(MASTER_KEY, out, in, len, false); }
void fake_ssf33_encipher(const uint8_t key[16], uint8_t *out, const uint8_t *in, uint32_t len) {
  apply(key, out, in, len, true);
}
void fake_ssf33_decipher(const uint8_t key[16], uint8_t *out, const uint8_t *in, uint32_t len) {
  apply(key, out, in, len, false);
}

}  // extern "C"
