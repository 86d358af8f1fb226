#pragma once
// IPv6 on the circuit media (ATM, frame relay): one set of family
// procedures; each medium gives its rules as data. The medium's record
// starts with the family's procedure table, so a family (and its next
// hops) find their medium through the table the family was made with.
// Under the network lock; the outputs run in the sender's thread.

#include "net/if_var.h"
#include "netinet6/media/in6_media_iff.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_media_out.h"
#include "netinet6/media/in6_nbr_req.h"
#include "netinet6/media/in6_vc_ifa.h"

namespace kernel {

// A circuit's link header as a packet carries it, and the key its
// output is counted under.
struct in6_vc_hdr {
	const uint8_t *bytes;
	int len;
	uint32_t key;
};

struct in6_vc_medium {
	iff_procs procs;
	in6_media_member member;
	in6_vc_ops vc;
	int reserve;	// room kept free in front of a whole packet's header
	in6_vc_hdr (*nh_hdr)(rnh *nh);		// a destination's circuit
	in6_vc_hdr (*family_hdr)(iff *f);	// a point-to-point unit's
	// Builds that header in a new family of a unit that is not multipoint.
	void (*unit_hdr)(ifl *l, iff *f);
	// A next hop's size, and its tail filled in a new one: a unicast one
	// takes the unit's header.
	size_t nhsize;
	void (*nh_made)(rnh *nh, iff *f, bool unicast);
	// The rewrite kinds past the header: 2 the bytes the engines take
	// of it, 3 (replication) the next hop's record into *o (null: only
	// the length) or 0.
	int (*engine_len)(rnh *nh);
	int (*replication)(rnh *nh, const uint8_t **o);
	// The medium's static neighbours.
	const in6_nbr_medium *nbr;
	// Counts what left on the circuit; null: nothing counted.
	void (*count)(iff *f, const in6_vc_hdr &h, const in6_media_sent &s);
};
static_assert(offsetof(in6_vc_medium, procs) == 0);

// The procedures of every circuit medium: the point-to-point unit's own
// next hop (in6_vc_nhrequest), the address request (in6_vc_ifarequest),
// and the outputs behind the destination's and the unit's header (a
// multipoint unit refuses multicast: 43).
// A next hop of the medium (in6_vc_ops nhalloc): output in6_vc_output,
// a unicast one with the unit's header and marked for forwarding;
// attached. Null without memory or for a type in6_media_nhalloc refuses.
rnh *in6_vc_nhalloc(int type, iff *f, const uint8_t *dst, uint16_t plen, uint32_t index);
// The getrewrite slot: kind 0 a unicast next hop's header, 2 its engine
// part, 3 the medium's replication record; *out (may be null) the bytes,
// valid until the next call. 0 for a next hop of no family.
int in6_vc_getrewrite(rnh *nh, int kind, void *out);
// The rtdelete step (in6_vc_ops) of every circuit medium: a static
// neighbour's route goes with its next hop and circuit.
int in6_vc_rtdelete(void *ifl, rt *r);
int in6_vc_added(ifl *l, iff *f, const iff_config_req *rq);	// the member's added step
int in6_vc_nh_proc(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
int in6_vc_ifa_proc(iff *f, int op, const ifa_req *rq, ifa **out);
int in6_vc_output(rnh *nh, mbuf *m, int flags);
int in6_vc_moutput(iff *f, mbuf *m, rnh *nh);

// The names the circuit bindings' procedures go by.
inline constexpr auto in6_atm_output = in6_vc_output, in6frame_output = in6_vc_output;
inline constexpr auto in6_atm_moutput = in6_vc_moutput, in6frame_moutput = in6_vc_moutput;
inline constexpr auto in6_atm_nhrequest = in6_vc_nh_proc, in6frame_nhrequest = in6_vc_nh_proc;
inline constexpr auto in6_atm_ifarequest = in6_vc_ifa_proc, in6frame_ifarequest = in6_vc_ifa_proc;
inline constexpr auto in6_atm_getrewrite = in6_vc_getrewrite,
		      in6frame_getrewrite = in6_vc_getrewrite;
inline constexpr auto in6_atm_nhalloc = in6_vc_nhalloc, in6frame_nhalloc = in6_vc_nhalloc;
inline constexpr auto in6_atm_nhfree = in6_media_nhfree, in6frame_nhfree = in6_media_nhfree;
inline constexpr auto in6_atm_rtdelete = in6_vc_rtdelete, in6frame_rtdelete = in6_vc_rtdelete;

} // namespace kernel
