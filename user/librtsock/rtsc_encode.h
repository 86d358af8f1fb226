// The client library's one request encoder, shared by its sources.
#pragma once

#include "idl/envelope_idl.h"

namespace kernel {

// Encodes one request into buf in the given form (TLV or IDR) and sets
// hdr's length; the length, or -1 when buf is too small.
int rtsc_encode(unsigned int form, rts_msg *env, rts_hdr *hdr, void *buf, int len);
// The header a request starts with: its form, message type and version,
// operation, sequence number and fixed length, the rest of it zero.
void rtsc_header(rts_hdr *h, unsigned int form, uint8_t type, uint8_t version, int op,
    uint32_t seq, uint16_t fixlen);

} // namespace kernel
