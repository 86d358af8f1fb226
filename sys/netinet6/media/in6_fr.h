#pragma once
// IPv6 over frame-relay units (DLCIs). A point-to-point unit sends on its
// own DLCI through one shared next hop; a multipoint unit refuses packets
// to neighbours it was not told of, and each neighbour is a static /128
// route naming its DLCI, for which the binding adds the DLCI and a next
// hop with the neighbour's header.

#include "net/if_fambind.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_vc_medium.h"
#include "netinet6/media/in6_wan_hdr.h"

namespace kernel {

// A unit's or neighbour's header.
struct in6frame_hdr_area {
	uint8_t fh_hdr[IN6_FR_HDR_BYTES];
	uint8_t fh_len;
	uint8_t fh_valid;	// 1 once built
};
static_assert(sizeof(in6frame_hdr_area) == 16);

struct in6_fr_iff {
	in6_iff i6;
	in6frame_hdr_area fi_hdr;
};

// The replication record of a neighbour: a link-level address of type 32
// with the header's address and, when known, the DLCI's channel.
constexpr int IN6_FR_REPL_BYTES = 20;

struct in6_fr_nh {
	in6_media_nh mn;
	in6frame_hdr_area fn_hdr;
	uint32_t fn_addr;			// the Q.922 address word
	uint8_t fn_repl[IN6_FR_REPL_BYTES];	// each next hop's own
};

inline in6_fr_iff *in6_fr_iff_of(iff *f) { return reinterpret_cast<in6_fr_iff *>(f); }
inline in6_fr_nh *in6_fr_nh_of(rnh *nh) { return reinterpret_cast<in6_fr_nh *>(nh); }

extern const in6_nbr_medium in6_fr_nbr;
extern const iff_procs &in6_frame_procs;

[[nodiscard]] int in6_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
void in6frame_setrewrite(ifl *l, in6frame_hdr_area *area, uint32_t addr);
// A family attached to a point-to-point logical-tunnel unit whose DLCI
// address word is addr (the first Q.922 byte lowest): its header written,
// as the medium's own added step writes a frame-relay unit's.
void in6frame_iff_ready(iff *f, uint32_t addr);
int in6frame_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
int in6_fr_ifchange(iff *f, uint32_t mask, uint32_t mask2);

} // namespace kernel
