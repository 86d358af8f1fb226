#pragma once
// IPv4, IPv6 and MPLS on services units: the families of the ports of a
// services card, the next hops through which the routing engine and the
// forwarding engines reach the card, and the services header put in
// front of every packet sent to it (and handed to the engines as the
// next hop's rewrite). Everything runs in the network stack's context
// under its serialisation; nothing here locks. The rewrite getters fill
// a static buffer per family: callers copy it before the next call.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ifa_req;
struct rnh_service_info;

// Port types the services header tells apart.
enum : uint16_t {
	SVC_PT_PLAIN = 53, SVC_PT_GGSN = 55, SVC_PT_COLLECTOR = 56, SVC_PT_AGGREGATOR = 58,
	SVC_PT_PLAIN2 = 65, SVC_PT_DFC = 71, SVC_PT_PLAIN3 = 72, SVC_PT_TESCA = 102,
};
// The internal units: the routing engine's channel to the card itself
// (and, for IPv4, a second one).
constexpr uint32_t SVC_UNIT_INTERNAL = 16383, SVC_UNIT_INTERNAL2 = 16384;
// Unit encapsulations: plain, flow collector, flow aggregator, DFC.
enum : uint8_t { SVC_ENC_PLAIN = 52, SVC_ENC_COLLECTOR = 58, SVC_ENC_AGGREGATOR = 59,
	SVC_ENC_DFC = 66 };
// Unit flag of an L2TP unit.
constexpr uint32_t SVC_IFL_L2TP = 0x80000;
// The services header: 8 bytes, or 12 when its length code is 3.
constexpr int SVC_HDR_MAX = 12;
// Word 1: the no-cookie mark and the unit index field.
constexpr uint32_t SVC_W1_NOCOOKIE = 1u << 22, SVC_W1_INDEX = 0x3fff;
// The dedicated byte of a service-set member's next hop.
constexpr uint8_t SVC_NH_DEDICATED = 4;
// The byte argument of a next-hop request: the family's own next hop
// (0, or 1 as the route layer asks), a service-set member's.
enum : uint8_t { SVC_NHREQ_SHARED = 0, SVC_NHREQ_ROUTE = 1, SVC_NHREQ_MEMBER = 5 };
// A unit configuration item: the services-options word.
constexpr uint16_t SVC_IFL_OPT_ITEM = 180;

// A services unit (M_IFLOGICAL): the unit, then what the family
// bindings read of it. The media module that makes the units fills it
// and enters each attached unit here until it detaches it.
struct svc_ifl {
	ifl base;
	uint32_t svc_options;	// the services-options word
};
static_assert(offsetof(svc_ifl, base) == 0);
// Enters an attached unit as a services unit (0, or 12 without memory)
// and takes it out again before it detaches.
[[nodiscard]] int svc_ifl_enter(svc_ifl *u);
void svc_ifl_leave(svc_ifl *u);
// Whether the unit is a services unit (the services kind).
bool svc_ifl_is(const ifl *l);
// The services-options word, 0 for a unit that is no services unit.
uint32_t svc_ifl_options(const ifl *l);
// The unit configuration item of type 180 (4-byte value): taken on
// devices named "sp..." or "rsp...", elsewhere logged and ignored.
void svc_ifl_set_options(ifl *l, uint32_t value);

// A service-set member's next hop: on the family's list until freed.
struct svc_rnh {
	rnh base;
	svc_rnh *next;
	svc_rnh **prevp;
};

// The services family record's tail, after the base of either family.
struct svc_tail {
	rnh *svc_unnum_nh;	// the family's shared next hop (kernel flag 0x8)
	svc_rnh *svc_nh_list;	// the service-set members' next hops
	rnh *svc_l2tp_nh;	// IPv4: the L2TP next hop of unit 0
};
struct in_services_iff {
	in_iff in;
	svc_tail svc;
};
struct in6_services_iff {
	iff base;
	svc_tail svc;
};
static_assert(offsetof(in_services_iff, in) == 0 && offsetof(in6_services_iff, base) == 0);
// The tail of a services family of either family (or a monitoring
// one), null for another.
svc_tail *svc_tail_of(iff *f);
// Such a family's next-hop request and
// its delete: its next hops detached, the family detached and freed.
[[nodiscard]] int svc_nexthop(iff *f, int op, int type, uint32_t index, rnh **out);
void svc_family_delete(iff *f);
extern const iff_procs in_monitor_procs;

// ----- the header (in_services_hdr.cc)

// What a header is built from.
struct svc_hdr_in {
	int af;			// 2, 28 or 37
	uint16_t port_type, card_type;
	uint32_t unit;
	uint8_t encaps;
	uint32_t ifl_flags;
	uint32_t options;	// the unit's services-options word
	bool nh;		// built for a next hop (else for the family)
	bool l2tp_nh;		// the next hop is the family's L2TP next hop
	const rnh_service_info *cookie;	// the next hop's, null for none
};
// Writes the header into hdr (12 bytes zeroed first) and returns its
// length; *flags (may be null) takes the cookie's flags byte.
int svc_hdr_build(const svc_hdr_in &in, uint8_t *hdr, uint8_t *flags);
// The rules of the GGSN and DFC ports (the general rules hand over to
// them by port type): each writes the whole 12-byte header (zeroed
// first) and returns its length; the DFC rule reports no cookie flags.
int in_ggsni_setrewrite(const svc_hdr_in &in, uint8_t *hdr, uint8_t *flags);
int in_dfc_setrewrite(const svc_hdr_in &in, uint8_t *hdr);
int in6_dfc_setrewrite(const svc_hdr_in &in, uint8_t *hdr);
// Puts the unit index into bits 13-0 of word 1.
void svc_hdr_set_index(uint8_t *hdr, uint32_t index);
// The direction code of word 1.
void svc_hdr_set_direction(uint8_t *hdr, uint32_t code);
// net.inet.svcs_mac_selector: replaces the MAC selector of IPv4 headers
// when non-zero.
extern int svcs_mac_selector;

void in_services_setrewrite(rnh *nh, iff *f, uint8_t *hdr, int *len, uint8_t *flags);
void in6_services_setrewrite(rnh *nh, iff *f, uint8_t *hdr, int *len, uint8_t *flags);
// The MPLS family's header, on unit 0 for a next hop without a cookie
// of its own: code 0x40, length 8, the selector, the no-cookie mark
// (length 0 otherwise); *flags 0.
void tag_services_setrewrite(rnh *nh, iff *f, uint8_t *hdr, int *len, uint8_t *flags);
// The IPv4 header with the family's unit index already in word 1; its
// length.
int in_services_tesca_setrewrite(rnh *nh, iff *f, uint8_t *buf);
// The forwarding engines' rewrite (kind 2): its length, *out at the
// family's static buffer; 0 where none applies.
int in_services_getrewrite(rnh *nh, int kind, void *out);
int in6_services_getrewrite(rnh *nh, int kind, void *out);
int tag_services_getrewrite(rnh *nh, int kind, void *out);

// ----- the families (in_services.cc)

extern const iff_procs in_services_procs, in6_services_procs, tag_services_procs;
[[nodiscard]] int in_services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int in6_services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// The MPLS family: the request must name it (43), unit 0 only (45), the
// MTU rule of the others; its next hop made at add; a change does
// nothing.
[[nodiscard]] int tag_services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// A media module's family dispatch by the request's family (the
// family's own on a delete) to the binding registered for it on link
// type link; 46 for a family without one.
[[nodiscard]] int svc_family_dispatch(uint8_t link, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter);
// The services media module's: 2, 28 and 37 here.
[[nodiscard]] int services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// nhrequest: type must be unicast (else 45), op 0 or 1 for the shared
// next hop or 5 for a new service-set member's (else 22).
[[nodiscard]] int in_services_unnum_nexthop(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
[[nodiscard]] int in6_services_unnum_nexthop(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
// The MPLS family's: op 0 or 5 only.
[[nodiscard]] int tag_services_unnum_nexthop(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out);
void in_services_nhfree(rnh *nh);
void in6_services_nhfree(rnh *nh);
// The IPv4 L2TP next hop of unit 0: 0, 2 without family or unit, 22 on
// another unit, 12 without memory.
[[nodiscard]] int in_l2tp_service_unnum_nexthop(iff *f);
// The service-filter check of an outgoing packet: 0 normal output, 2 the
// filter kept it, 3 for the service next hop *out, 1 freed.
int in_services_output_check(iff *f, mbuf *m, rnh **out);
int in6_services_output_check(iff *f, mbuf *m, rnh **out);

// ----- output (in_services_output.cc)

int in_services_rnhoutput(rnh *nh, mbuf *m, int flags);
int in6_services_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_services_moutput(iff *f, mbuf *m, rnh *nh);
int in6_services_moutput(iff *f, mbuf *m, rnh *nh);
// The common output: f is used only without a next hop; with use_idx the
// unit index in the header is the packet's rnhidx word.
int in_services_rnhoutput_internal(rnh *nh, mbuf *m, int flags, int use_idx, iff *f);
int in6_services_rnhoutput_internal(rnh *nh, mbuf *m, int flags, int use_idx, iff *f);

// ----- addresses (in_services_ifa.cc)

[[nodiscard]] int in_services_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
[[nodiscard]] int in6_services_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// The local next hop of an address the card redirects: local, routed
// through the family's unit, with the services output and kernel flag
// 0x10.
[[nodiscard]] int in_services_nhlocal(const net_request *req, const uint8_t *addr, iff *f,
    rnh **out);
// Whether the unit's local addresses go to the card (services options
// set, or a tesca port).
bool svc_redirects(const ifl *l);

} // namespace kernel
