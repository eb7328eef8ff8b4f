// C_EncMsgAppMasterKeyCur and C_DecMsgAppMasterKeyCur: the master-key
// envelope offered to the host.  Every nonzero status of the envelope
// (1, or 2 for a misreported length) becomes 1.
#include "device/master_envelope.h"
#include "include/ormvale.h"

extern "C" {

ORMVALE_API int32_t C_EncMsgAppMasterKeyCur(uint8_t *envelope, uint32_t *envelope_len, const uint8_t *plaintext,
                                            uint32_t plaintext_len) {
  return master_encrypt(envelope, envelope_len, plaintext, plaintext_len) == MASTER_OK ? 0 : 1;
}

ORMVALE_API int32_t C_DecMsgAppMasterKeyCur(uint8_t *plaintext, uint32_t *plaintext_len, const uint8_t *envelope,
                                            uint32_t envelope_len) {
  return master_decrypt(plaintext, plaintext_len, envelope, envelope_len) == MASTER_OK ? 0 : 1;
}

}  // extern "C"
