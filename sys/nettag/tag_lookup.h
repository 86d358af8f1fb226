#pragma once
// Label routes: the 8-byte key is the receiving unit's index (big-endian;
// 0 for the platform label space) and a label stack entry, of which the
// 20 label bits take part in the match (52 bits in all).

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rt;
struct rtb;

constexpr int TAG_KEY_BYTES = 8;

void tag_encodekey(uint8_t *key, uint32_t ifl_index, uint32_t label);
void tag_encodekey_fromtag(uint8_t *key, uint32_t ifl_index, const uint8_t *entry);
rt *tag_lookup_table(const uint8_t *key, rtb *t);
// The label route of the unit's MPLS table; the key's unit part may be
// cleared for the platform-space retry.
rt *tag_lookup(uint8_t *key, uint32_t ifl_index);
// Looks the packet up and queues it for its next hop, or delivers a VRF
// packet; takes the packet.
void tag_rtlookup(uint8_t *key, mbuf *m);
void process_vrf_packet(rt *r, mbuf *m);

} // namespace kernel
