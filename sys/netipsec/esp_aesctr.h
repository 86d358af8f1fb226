#pragma once
// AES counter mode for ESP (RFC 3686), with the roles of an encryption
// row's members but no row of the table: esp_algorithm_lookup gives null
// for every AES number, so no SA reaches these; they are exported for
// loadable modules, which pass a row of their own (its padbound is the
// block length the body must be a multiple of, its key bounds the key's).
// The key is the AES key followed by a 4-byte nonce: 160, 224 or 288 bits.

#include <cstddef>

#include "crypto/rijndael.h"
#include "netipsec/esp_algorithm.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

// 0 usable; 1 (logged) when the SA's algorithm has no row or its key
// length is not 160, 224 or 288 bits within the row's bounds.
int esp_aesctr_mature(const xform_sa *sa);
// The size of the key-schedule area the schedule fills.
size_t esp_aesctr_schedlen(const esp_algorithm *row);
// The AES schedule of the key less its nonce: 0, or -1.
int esp_aesctr_schedule(const esp_algorithm *row, const xform_sa *sa, rijndael_key *sched);
// The payload after the ESP header and IV XORed in place with AES of the
// counter block (nonce, the packet's IV, a 32-bit count from 1): 0, or 22
// with a log line; as with every row member the caller keeps the packet.
// Encryption first writes the SA's IV into the packet and afterwards
// counts the SA's IV one up, so no IV repeats under the key.
int esp_aesctr_decrypt(mbuf *m, size_t off, xform_sa *sa, const esp_algorithm *row, int ivlen);
int esp_aesctr_encrypt(mbuf *m, size_t off, size_t plen, xform_sa *sa, const esp_algorithm *row,
    int ivlen);

} // namespace kernel
