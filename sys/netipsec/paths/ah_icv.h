#pragma once
// The AH integrity check value (RFC 4302 section 3.3.3): the authentication
// row run over the whole IPv4 or IPv6 packet with the fields routers may
// change treated as zero and the first AH's own ICV field zeroed. The
// packet is never modified; the headers that need zeroing are hashed from
// a private copy. Input recomputes and compares, output fills the field.

#include <cstddef>

#include "netipsec/ah_algorithm.h"
#include "netipsec/xform.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

constexpr int AH_HDRLEN = 12;		// next header, length, reserved, SPI, sequence
constexpr int AH_MAXSUMSIZE = 16;

// The ICV of the IPv4 (IPv6) packet into icv, the row's sumsiz bytes: 0,
// or 22 (malformed header, option or AH; icv_len short), 40 (an AH or
// IPv6 option header past the packet or over 2048 bytes), 55 (no buffer),
// or the row's init error. The IPv4 one is the computation module's slot 1.
int ah4_calccksum(mbuf *m, uint8_t *icv, size_t icv_len, const ah_algorithm *row,
    const xform_sa *sa);
int ah6_calccksum(mbuf *m, uint8_t *icv, size_t icv_len, const ah_algorithm *row,
    const xform_sa *sa);

// Feeds len bytes of the chain from off to the row's update, a buffer
// piece at a time.
void ah_update_mbuf(const mbuf *m, int off, int len, const ah_algorithm *row,
    ah_algorithm_state *state);

// The SA's authentication row for AH: AH_ROW_OK with *row and *alg set,
// AH_ROW_NO_KEY when the SA has no key blob, AH_ROW_UNKNOWN when its
// algorithm is not in the table or is one AH cannot use (no ICV, or a key
// the row refuses).
enum : int { AH_ROW_OK = 0, AH_ROW_NO_KEY = 1, AH_ROW_UNKNOWN = 2 };
int ah_sa_row(const xform_sa *sa, const ah_algorithm **row, int *alg);

// The final destination of a loose or strict source route in the IPv4
// header of the first buffer (4 bytes inside the packet), or null.
uint8_t *ah4_finaldst(mbuf *m);

} // namespace kernel
