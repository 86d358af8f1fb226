#pragma once
// Labelled next hops of ATM and frame-relay units, with the link rewrite
// each derives from its parent's, and their output.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct mbuf;
struct rnh;
struct tag_raw_desc;

// The longest rewrite a labelled next hop keeps (plain IP takes its
// parent's whole ATM rewrite).
constexpr int TAG_RW_MAX = 40;

enum tag_rw_medium : uint8_t {
	TAG_RW_NONE,
	TAG_RW_ATM,		// 4-byte circuit header
	TAG_RW_ATM_WIDE,	// 8-byte circuit header (the second card generation)
	TAG_RW_FR,		// RFC 2427 SNAP behind the address
	TAG_RW_FR_ETHERTYPE,	// Ethertype-style frame relay (unit encapsulation 70)
};

// Whether a device encapsulation is one of frame relay's.
bool tag_fr_encap(uint16_t e);
// The medium a unit's labelled next hops frame for.
tag_rw_medium tag_rw_medium_of(const ifl *l);
// The rewrite of a labelled next hop of operation op from its parent's
// (plen bytes) into out (TAG_RW_MAX): ATM, the circuit header and
// aa aa 03 00 00 00 88 47; frame relay, the 4- or 6-byte parent header
// with its IPv4 NLPID (cc) cleared, and its pad with it, then 80 00 00 00
// 88 47, or on Ethertype-style units the parent's with 88 47 for its type;
// plain IP, the parent's. Its length, or -1 when the parent's cannot be
// used.
int tag_rw_build(tag_rw_medium md, uint8_t op, const uint8_t *prw, int plen, uint8_t *out);
// The member allocation of these units (as tag_p2p_nhalloc, the rewrite
// built first: 22 when it cannot be).
[[nodiscard]] int tag_rw_nhalloc(rnh *parent, const uint8_t *tag, const uint8_t *gw,
    uint32_t index, rnh **out);
// Whether nh is one of these next hops (made by tag_rw_nhalloc).
bool tag_rw_nh_is(const rnh *nh);
// Output: 42 without an MPLS family, 50 with the device or unit down, the
// label work (a raw send's own instructions with raw), then the rewrite
// (the parent's after a last pop: none, 22) in front, 55 without room,
// else the device's result. Takes m.
int tag_rw_raw_output(rnh *nh, const tag_raw_desc *raw, mbuf *m, int flags);
int tag_rw_output(rnh *nh, mbuf *m, int flags);
// Those of each medium (raw null for plain output). ATM counts the frame on
// the unit and on its circuit (the device's unknown-circuit counter when
// none is found); frame relay on the unit, three bytes beyond the frame.
int tag_atm_send(rnh *nh, mbuf *m, int flags, const tag_raw_desc *raw);
int tag_frame_send(rnh *nh, mbuf *m, int flags, const tag_raw_desc *raw);
// The names the two media's members go by.
inline constexpr auto tag_atm_nhalloc = tag_rw_nhalloc, tag_frame_nhalloc = tag_rw_nhalloc;
inline constexpr auto tag_atm_output = tag_rw_output, tag_frame_output = tag_rw_output;
inline constexpr auto tag_atm_raw_output = tag_rw_raw_output,
    tag_frame_raw_output = tag_rw_raw_output;

} // namespace kernel
