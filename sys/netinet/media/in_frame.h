#pragma once
// IPv4 on frame-relay units. A point-to-point unit (flag 0x10) talks to
// its one DLCI: its family keeps that DLCI's header and one family next
// hop. A multipoint unit reaches many: each remote address is a host
// route made by a static DLCI map, whose next hop carries its own header.
// The member links of multilink frame-relay bundles get their family
// here too.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_procs.h"
#include "sys/queue.h"

namespace kernel {

// A DLCI's link header: up to 14 bytes, its length, and 1 once written.
struct fr_rewrite {
	uint8_t hdr[14];
	uint8_t len;
	uint8_t set;
};
static_assert(sizeof(fr_rewrite) == 16);

// The family record's tail: the point-to-point DLCI's header and how many
// of the family's next hops carry a 6-byte header (the bundle input of
// the link-services card reads it).
struct in_frame_iff {
	in_iff in;
	fr_rewrite fi_rw;
	uint32_t fi_six;
};

// A frame-relay next hop: its destination's socket address inside it, its
// place on the binding's list and its DLCI's header.
struct inframe_rnh {
	rnh base;
	uint8_t fn_sin[16];
	list_entry<inframe_rnh> fn_link;	// inframenh_list
	fr_rewrite fn_rw;
};
inline inframe_rnh *inframe_of(rnh *nh) { return reinterpret_cast<inframe_rnh *>(nh); }
inline in_frame_iff *in_frame_of(iff *f) { return reinterpret_cast<in_frame_iff *>(f); }

extern const iff_procs in_frame_procs;
extern const iff_procs ml_fr_procs;

// The Q.922 address word with the command/response bit and the FECN,
// BECN and DE bits cleared.
uint32_t inframe_normalize(uint32_t addr);
// The header bytes a unit of this encapsulation sends to the DLCI.
void inframe_setrewrite(const ifl *l, fr_rewrite *rw, uint32_t addr);
// 4 bytes for no DLCI or a 2-byte address, else 6; 2 more for PPP.
uint32_t inframe_overhead(const ifl *l, uint32_t addr);

[[nodiscard]] int in_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// A family just attached to a unit whose DLCI address word is addr (the
// first Q.922 byte lowest): a point-to-point unit's header written, the
// binding ready. And a family going: its own next hop let go. Every
// frame-relay family, the logical tunnels' too, comes and goes so.
void inframe_iff_ready(iff *f, uint32_t addr);
void inframe_iff_release(iff *f);
[[nodiscard]] int ml_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// kind 1 reject, 2 unicast (discarding until the caller installs
// inframe_output), 9 receive, 11 broadcast; attached and on the list.
// Null for another kind or without memory.
rnh *inframe_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index);
// The same, not yet attached (the caller attaches it once routed).
rnh *inframe_nhmake(int kind, iff *f, const uint8_t *dst, uint32_t index);
// The Q.922 address word at the head of a written header.
uint32_t inframe_rewrite_addr(const fr_rewrite &rw);
// The family's count of 6-byte headers, for a next hop made or gone.
void inframe_count_six(iff *f, const fr_rewrite &rw, int delta);
int inframe_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// The nhfree slot: the core releasing a next hop of the binding.
void inframe_nhfree(rnh *nh);
// The binding letting go of one: off its list and counts, detached (the
// core frees it once no route holds it).
void inframe_nhdrop(rnh *nh);
int inframe_output(rnh *nh, mbuf *m, int flags);
int inframe_moutput(iff *f, mbuf *m, rnh *nh);
// The kind's header of a unicast next hop: 0 the header bytes, 2 the
// address bytes (out required), 3 the replication record. The record
// lies in one buffer of the binding, valid until the next call: callers
// copy it at once, all of them under the network stack's serialisation.
int inframe_getrewrite(rnh *nh, int kind, void *out);
int in_fr_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int inframe_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
int inframe_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
// The DLCI of a map's link-level address (its own length in byte 0):
// present, family 18 and at least 14 bytes (39), a 2 to 4 byte address
// inside the record whose own length is the address length (22). The
// word is normalised. Pure: the fuzz target calls it directly.
[[nodiscard]] int inframe_map_dlci(const uint8_t *gw, uint32_t *addr);
// Deletes a DLCI-mapped host route: the route, the DLCI and the next hop.
void inframe_rtdelete(ifl *l, rtb *t, rt *r);
// The walk step giving a route under a multipoint subnet its new owner.
inline constexpr auto inframe_rtchange = rt_owner_change;

// The frame-relay next hops, each on the binding's one list.
using inframe_nh_list = list_head<inframe_rnh, &inframe_rnh::fn_link>;
extern inframe_nh_list inframenh_list;
// The list made ready once, at the first family add (inframeinit_done).
extern int inframeinit_done;
void inframe_ifinit();
uint32_t inframe_nh_count();

} // namespace kernel
