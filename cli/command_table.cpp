// SPDX-License-Identifier: Apache-2.0
#include "command_table.h"

#include <array>

#include "exit_codes.h"

#ifndef ORMVALE_VERSION
// Declares, as constant data, the commands of the tool with their options and help texts, and
// hands them out as one PROGRAM_SPEC. Options that several commands take are defined once and
// copied into each command's array; COMMANDS then ties each array to a name, a summary and a
// description. ormvale_program() joins that table with the introduction, the epilogue and the
// version, which is "unknown" unless the build defines ORMVALE_VERSION. The option names are also
// the keys that the run functions look up, so a rename here must be made there too.
#define ORMVALE_VERSION "unknown"
#endif

namespace {

// Taken by every command but demo, which has no option that names an output file. An empty second
// field marks an option without a value.
constexpr OPTION_SPEC FORCE{"force", "", false, "",
                            "replace output files that exist (else they are kept and the command fails)"};

// Shared by recover and import, the two commands that read a private key file which may be
// encrypted.
constexpr OPTION_SPEC PASSIN{"passin", "SOURCE", false, "",
                             "the passphrase of an encrypted --recipient-key: env:VAR, file:PATH or fd:N "
                             "(default: asked on the terminal)"};
constexpr OPTION_SPEC TOKEN{"token", "URI", false, "",
                            "the token to use, by PKCS#11 URI (pkcs11:token=LABEL;serial=...), instead of the "
                            "device configuration's"};
// The only entry that fills the sixth field; the others leave it at its default.
constexpr OPTION_SPEC QUIET{"quiet", "", false, "", "print no summary on success (errors still go to standard error)",
                            'q'};
constexpr OPTION_SPEC JSON{"json", "", false, "",
                           "print one JSON object summarising what was done on standard output, and nothing else"};

// std::array deduces its length from the list, so an option can be added without changing a count.
// Deduction needs every element to have the same type, which is why each entry spells out
// OPTION_SPEC. The boolean is true for options that must be given, and the field after it lists
// the accepted values separated by "|".
constexpr std::array GENKEY_OPTIONS{
    OPTION_SPEC{"public", "FILE", true, "", "write the public key (PKCS#1 RSAPublicKey) here"},
    OPTION_SPEC{"envelope", "FILE", true, "", "write the private key's master-key envelope here"},
    OPTION_SPEC{"form", "FORM", false, "der|pem", "form of the public key file (default der)"},
    TOKEN,
    FORCE,
    QUIET,
    JSON,
};

// The two outputs belong together: recover needs both the session key and the wrapped key of the
// same transfer.
constexpr std::array TRANSFER_OPTIONS{
    OPTION_SPEC{"envelope", "FILE", true, "", "the private key's master-key envelope (from genkey)"},
    OPTION_SPEC{
        "recipient", "FILE", true, "",
        "the recipient's RSA public key (512, 768, 1024 or 2048 bits): PKCS#1, SubjectPublicKeyInfo or an X.509 "
        "certificate, DER or PEM"},
    OPTION_SPEC{"session-key", "FILE", true, "", "write the session key, enciphered for the recipient, here"},
    OPTION_SPEC{"wrapped-key", "FILE", true, "", "write the private key, enciphered under the session key, here"},
    TOKEN,
    FORCE,
    QUIET,
    JSON,
};

// The "default der" in the help is only text; form_option in commands.cpp is what picks DER when
// --form is absent.
constexpr std::array RECOVER_OPTIONS{
    OPTION_SPEC{"recipient-key", "FILE", true, "",
                "the recipient's RSA private key: PKCS#1 or PKCS#8, DER or PEM, encrypted or not"},
    PASSIN,
    OPTION_SPEC{"session-key", "FILE", true, "", "the enciphered session key (from transfer)"},
    OPTION_SPEC{"wrapped-key", "FILE", true, "", "the enciphered private key (from transfer)"},
    OPTION_SPEC{"out", "FILE", true, "", "write the recovered private key (PKCS#1 RSAPrivateKey) here, mode 0600"},
    OPTION_SPEC{"form", "FORM", false, "der|pem", "form of the recovered key file (default der)"},
    TOKEN,
    FORCE,
    QUIET,
    JSON,
};

// Both paths are optional here, unlike in the key commands, so seal can stand in a pipeline. The
// limit of 4095 bytes is one less than the largest envelope, 4096.
constexpr std::array SEAL_OPTIONS{
    OPTION_SPEC{"in", "FILE", false, "", "the plaintext, at most 4095 bytes (default: standard input)"},
    OPTION_SPEC{"out", "FILE", false, "", "write the envelope here (default: standard output)"},
    TOKEN,
    FORCE,
    QUIET,
    JSON,
};

constexpr std::array OPEN_OPTIONS{
    OPTION_SPEC{"in", "FILE", false, "", "the envelope (default: standard input)"},
    OPTION_SPEC{"out", "FILE", false, "", "write the plaintext here, mode 0600 (default: standard output)"},
    TOKEN,
    FORCE,
    QUIET,
    JSON,
};

// RSA-OAEP output is as long as the modulus, so the receiver can split the file without a length
// field. For a 2048-bit key the first 256 bytes are the enciphered AES key. A PKCS#8 key of 1219
// bytes is padded to 1224 and gains 8 more under AES-KWP, giving 1232 bytes, and the file has
// 1488.
constexpr std::array EXPORT_OPTIONS{
    OPTION_SPEC{"recipient", "FILE", true, "",
                "the receiving device's RSA wrapping public key (2048 to 4096 bits): PKCS#1 or "
                "SubjectPublicKeyInfo or an X.509 certificate, DER or PEM"},
    OPTION_SPEC{"envelope", "FILE", true, "", "the private key's master-key envelope (from genkey or import)"},
    OPTION_SPEC{"out", "FILE", true, "", "write the wrapped key here: RSA-OAEP(AES key) || AES-KWP(PKCS#8 key)"},
    OPTION_SPEC{"oaep-hash", "HASH", false, "sha1|sha256", "hash of RSA-OAEP and its MGF1 (default sha256)"},
    OPTION_SPEC{"aes-bits", "BITS", false, "128|256", "size of the ephemeral AES key (default 256)"},
    TOKEN,
    FORCE,
    QUIET,
    JSON,
};

// --oaep-hash must match the one used for wrapping, or the AES key does not decipher; export and
// import share the default sha256. There is no --aes-bits because OAEP gives back the AES key with
// its length, 16 or 32 bytes.
constexpr std::array IMPORT_OPTIONS{
    OPTION_SPEC{"recipient-key", "FILE", true, "",
                "the RSA wrapping private key (2048 to 4096 bits) the key was wrapped for: PKCS#1 or "
                "PKCS#8, DER or PEM, encrypted or not"},
    PASSIN,
    OPTION_SPEC{"in", "FILE", true, "", "the wrapped key: RSA-OAEP(AES key) || AES-KWP(PKCS#8 key)"},
    OPTION_SPEC{"envelope-out", "FILE", true, "", "write the key's master-key envelope here, mode 0600"},
    OPTION_SPEC{"oaep-hash", "HASH", false, "sha1|sha256", "hash of RSA-OAEP and its MGF1 (default sha256)"},
    TOKEN,
    FORCE,
    QUIET,
    JSON,
};

// The sizes offered are those that transfer accepts for a recipient, since the demo runs a
// transfer with the key it generates.
constexpr std::array DEMO_OPTIONS{
    OPTION_SPEC{"recipient-bits", "BITS", false, "512|768|1024|2048", "size of the recipient's RSA key (default 2048)"},
    QUIET,
    JSON,
};

// Stands after the option arrays because each entry names one of them. Descriptions carry their
// own line breaks, so a changed text has to be wrapped by hand, with no newline at its end.
constexpr std::array COMMANDS{
    COMMAND_SPEC{"genkey", "generate a key pair on the device",
                 "Has the device generate a 1024-bit RSA key pair (exponent 65537) and writes\n"
                 "its public key in the clear and its private key inside a master-key\n"
                 "envelope, which only the device can open.",
                 GENKEY_OPTIONS},
    COMMAND_SPEC{"transfer", "re-wrap an envelope's private key for a recipient",
                 "Opens the envelope on the device, enciphers its private key under a fresh\n"
                 "session key and enciphers the session key with the recipient's public key.\n"
                 "Writes both; the recipient recovers the key with 'recover'.",
                 TRANSFER_OPTIONS},
    COMMAND_SPEC{"recover", "recover a transferred private key with the recipient's key",
                 "Deciphers the session key with the recipient's private key and, on the\n"
                 "device, the transferred private key with the session key.  The recovered\n"
                 "key is written with mode 0600.",
                 RECOVER_OPTIONS},
    COMMAND_SPEC{"seal", "seal up to 4095 bytes in a master-key envelope",
                 "Enciphers a file of at most 4095 bytes under the device's master key.", SEAL_OPTIONS},
    COMMAND_SPEC{"open", "open a master-key envelope", "Deciphers a master-key envelope (from seal) on the device.",
                 OPEN_OPTIONS},
    COMMAND_SPEC{"export", "wrap an envelope's private key for another device (RSA-AES key wrap)",
                 "Opens the envelope on the device and wraps its private key, as PKCS#8, for\n"
                 "the receiving device's RSA public key: a fresh AES key enciphered with\n"
                 "RSA-OAEP, followed by the key wrapped under it with AES Key Wrap with\n"
                 "Padding (RFC 5649), the layout of PKCS#11's CKM_RSA_AES_KEY_WRAP.",
                 EXPORT_OPTIONS},
    COMMAND_SPEC{"import", "seal a key that another device wrapped (RSA-AES key wrap)",
                 "Unwraps an RSA-AES wrapped private key with the wrapping private key and\n"
                 "seals it, as PKCS#1, in a master-key envelope that transfer and export\n"
                 "take.  Only a two-prime RSA key of 512, 768, 1024 or 2048 bits is taken.",
                 IMPORT_OPTIONS},
    COMMAND_SPEC{"demo", "run the whole road on a throwaway NSS softoken device",
                 "Creates an NSS softoken device in a temporary folder, generates a key pair on it,\n"
                 "generates a recipient key pair with OpenSSL, transfers the private key to\n"
                 "the recipient and recovers it, checks that the recovered key is exactly\n"
                 "the original and that OpenSSL finds it consistent, and removes the token.\n"
                 "Needs no configuration.",
                 DEMO_OPTIONS},
};

constexpr std::string_view INTRO =
    "Manages RSA key pairs with a cryptographic device: private keys leave the\n"
    "device only inside master-key envelopes, or enciphered for a recipient.";

// The epilogue joins the environment and the exit codes.
const std::string &epilogue() {
  // Joined once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The blank line that closes the environment part separates it from the exit codes.
  static const std::string text = std::string(
                                      "Environment (every command but demo):\n"
                                      "  ORMVALE_PIN_FILE  file (mode 0600) holding the 8-character device PIN\n"
                                      "  QMCSP_CONF        the device configuration (qmcrypt.ini; qmcsp-admin init\n"
                                      "                    writes one), else /etc/qmcsp/qmcrypt.ini\n"
                                      "  SOFTHSM2_CONF     SoftHSM2's own configuration, for a SoftHSM2 token\n\n") +
                                  std::string(EXIT_CODE_TABLE);
  return text;
}

}  // namespace

// Builds the description on the first call and returns the same object from then on. The arrays
// and texts it is made from have static storage, so they last as long as it does.
const PROGRAM_SPEC &ormvale_program() {
  static const PROGRAM_SPEC program{"ormvale", ORMVALE_VERSION, INTRO, COMMANDS, epilogue()};
  return program;
}
