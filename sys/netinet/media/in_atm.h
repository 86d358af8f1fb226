#pragma once
// IPv4 over ATM logical interfaces and Ethernet over ATM. A point-to-point
// unit is one VC: its family keeps the VC's link header ("rewrite") and
// one family next hop. A multipoint unit reaches many VCs, each a host
// route of a static VC map whose next hop carries its own rewrite.
// Ethernet-over-ATM units (encapsulation 41) learn their next hops by ARP
// behind the family's ATM header. Two card generations differ in the
// per-packet ATM header: 4 bytes on brisa cards, 8 on corra cards.
// Everything here runs under Giant.

#include "net/route/route.h"
#include "netinet/in_procs.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct ifvc;

extern const iff_procs in_atm_procs;
extern const in_link_procs in_atm_eoa_linkprocs;
extern const in_link_procs in_corra_eoa_linkprocs;
extern const in_link_procs in_corradsl_eoa_linkprocs;

// Logical-interface encapsulations the binding frames.
enum : uint8_t {
	ATM_ENCAP_SNAP = 2,		// LLC/SNAP routed IPv4
	ATM_ENCAP_NLPID_LLC = 3,	// LLC NLPID IPv4
	ATM_ENCAP_VCMUX = 4,		// VC multiplexed, null
	ATM_ENCAP_PPP_VCMUX = 6,
	ATM_ENCAP_PPP_LLC = 7,
	ATM_ENCAP_NLPID = 26,
	ATM_ENCAP_ETHER = 41,		// bridged Ethernet, LLC
	ATM_ENCAP_PPP_OTHER = 55,
	ATM_ENCAP_CORRA_PAD = 61,	// corra only: 32 zero bytes
};
constexpr uint32_t ATM_IFL_MULTIPOINT = 0x40;	// unit flag
constexpr int atm_max_linkhdr_len = 12;		// spare room the ATM layer keeps
constexpr size_t IN_ATM_LLADDR_MAX = 172;	// a VC map's link-level address copy
constexpr size_t IN_ATM_PARAMS_MAX = 148;	// a VC's shaping parameters

// What the ATM layer tells of a unit and its device.
struct in_atm_unit {
	bool corra;		// the device's generation flag: 8-byte headers
	bool dsl;		// a corra DSL device (types 63, 75, 76)
	bool hdrflag;		// corra: the unit keeps its whole first header word
	uint32_t hdr[2];	// the unit's VC header words
	uint32_t devmtu;	// the device MTU
	const uint8_t *lladdr;	// the device's six-byte link address, or null
};

// The ATM layer's services to the binding; it fills in_atm_module when
// it loads. Until then no unit is an ATM unit (the family requests are
// refused with 19) and VC maps register no VC.
struct in_atm_module_ops {
	// The unit's ATM view; false when it is not an ATM unit.
	bool (*unit)(const ifl *l, in_atm_unit *out);
	// Registers a VC (VPI bits 16-27, VCI bits 0-15) with its header
	// word (read and written) and shaping parameters (null, or
	// IN_ATM_PARAMS_MAX bytes); 0 with the circuit (may be null).
	int (*vpci_add)(ifl *l, ifvc **out, uint32_t vc, uint32_t *cookie, const uint8_t *params);
	int (*vpci_delete)(ifl *l, uint32_t key);
	int (*vpci_info_change)(ifl *l, uint32_t key, uint32_t vc, const uint8_t *params);
	void (*set_ifvc_state)(ifd *d, uint16_t vci, ifvc *vc);
	void (*incr_local_output_stats)(ifl *l, uint32_t key, uint32_t bytes, uint32_t packets);
	// The device's VC hook: 6 a VC map was added, 7 removed; null
	// without one. A refusal undoes the add.
	int (*vc_hook)(ifl *l, int op, uint32_t key);
	// The VC's next hop, as the forwarding engine's confirmation finds it.
	void (*ifvc_set_nh)(ifvc *vc, rnh *nh);
};
extern const in_atm_module_ops *in_atm_module;

// The rewrite record: the ATM header and the encapsulation's prefix.
struct in_atm_rw {
	uint8_t rw_hdr[40];
	uint8_t rw_len;
	uint8_t rw_spare;
};
static_assert(sizeof(in_atm_rw) == 42);

// The family record: the IPv4 record (with the family next hop of a
// point-to-point unit), then the ATM tail.
struct in_atm_iff {
	in_iff base;
	in_atm_rw ai_rw;	// point to point and Ethernet over ATM
	uint32_t ai_vckey;
	uint8_t ai_repl[76];	// Ethernet over ATM: the replication record given out
};

// An ATM next hop.
struct in_atm_nh {
	rnh base;
	uint8_t an_sin[16];		// the destination, family byte of the family
	uint8_t an_lladdr[IN_ATM_LLADDR_MAX];	// a static VC map's address, zeroed
	list_entry<in_atm_nh> an_link;	// in_atmnh_list
	in_atm_rw an_rw;
	uint32_t an_vckey;
	ifl *an_ifl;
};

// The pure parts, on a unit's view and encapsulation.
// The header and prefix of the unit into rw; the length stays 0 for an
// encapsulation the generation does not frame (logged).
void in_atm_rewrite_build(const in_atm_unit *u, uint8_t encaps, in_atm_rw *rw);
// The rewrite length of the encapsulation (41: with the Ethernet header);
// the bare ATM header's after either message.
int in_atm_rewrite_len(const in_atm_unit *u, uint8_t encaps);
// The family MTU for a request (mtu 0: default); 7 when an explicit MTU
// does not fit.
[[nodiscard]] int atm_check_inet_mtu(const in_atm_unit *u, uint8_t encaps, const char *name,
    uint32_t mtu, uint64_t flags, uint32_t *out);
// The length of the ATM header alone: 4, 8, or 40 on encapsulation 61.
int in_atm_hdr_len(const in_atm_unit *u, uint8_t encaps);
// Ethernet over ATM: the length of the ATM header and prefix in front of
// the Ethernet header (14, 18, or 8).
int in_atm_eoa_prefix_len(const in_atm_unit *u);

// The binding.
[[nodiscard]] int in_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
void in_atm_setrewrite(ifl *l, in_atm_rw *rw);
int in_atm_getrewrite_len(ifl *l);
in_atm_nh *in_atm_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index);
int in_atm_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// The family's delete: its shared next hop detached with its labelled
// derivatives, the family's own reference on it dropped.
void in_atm_family_nh_drop(iff *f);
[[nodiscard]] int in_atm_nhchange(rnh *nh, int kind);
void in_atm_nhfree(rnh *nh);
int in_atm_getrewrite(rnh *nh, int kind, void *out);
int in_atm_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int in_atm_output(rnh *nh, mbuf *m, int flags);
int in_atm_moutput(iff *f, mbuf *m, rnh *nh);
int in_atm_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
// A static VC map's host route under a going subnet: the route, its next
// hop and its VC go (arg: the family). For route-table walks.
int in_atm_rtdelete(void *arg, rt *r);
// The walk step giving a route under a multipoint subnet its new owner.
inline constexpr auto in_atm_rtchange = rt_owner_change;
int in_atm_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// The family's ATM view (false without a module or on another unit).
bool in_atm_unit_of(const ifl *l, in_atm_unit *out);
// The circuit key the ATM layer counts a unicast next hop's frames under
// (0 off an ATM unit), and the count: the unit's output and the circuit's
// (the device's unknown-circuit counter for a key that names none).
uint32_t in_atm_nh_key(rnh *nh);
void in_atm_count_output(ifl *l, uint32_t key, uint32_t bytes, uint32_t packets);

// Ethernet over ATM.
int in_atm_eoa_moutput(iff *f, mbuf *m, rnh *nh);
int in_atm_eoa_arpoutput(iff *f, mbuf *m, int len, const uint8_t *target);
int in_atm_eoa_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *d);
void in_atm_eoa_setlocal(rnh *nh, const uint8_t *lladdr);
uint16_t in_atm_eoa_arpoffset(iff *f, mbuf *m);
int in_atm_eoa_driver_nh(int op, rnh *nh);
const uint8_t *in_atm_eoa_getenaddr(iff *f);
int in_atm_eoa_getrewrite(rnh *nh, int kind, void *out);
int in_atm_eoa_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// A new VC header: every unicast or unresolved ARP next hop under the
// routes of the family's primary addresses takes it (a route walk).
void in_atm_eoa_iffnhrewriteupdate(iff *f, const in_atm_unit &u);
int in_atm_eoa_nhrewriteupdate(void *arg, rt *r);

} // namespace kernel
