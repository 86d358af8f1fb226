#pragma once
// The IPv4 family-and-link procedure tables: the link table of links whose
// next hops ARP learns, the IPv4 family record, and the rule every IPv4
// binding applies to the family flags a configuration asks for. A media
// binding fills an in_link_procs (or a plain iff_procs), allocates its
// in_iff records from M_IFFAMILY and registers its family configuration
// with iff_binding_register(link, 2, fn).

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "net/rnh/rnh.h"

namespace kernel {

struct mbuf;
struct rnh;
struct ifd;

// iff_procs followed by the slots of ARP links.
struct in_link_procs {
	iff_procs base;
	// Installed in a next hop when ARP resolves it (hold becomes unicast).
	rnh_output_t output;
	// Prepends a link header of ethertype 0x0806 and sends the ARP
	// message; a null target or a zero length broadcasts.
	int (*arpoutput)(iff *f, mbuf *m, int prepend, const uint8_t *target);
	// 1 when the next hop's link header was (re)written, 0 when equal.
	int (*setrewrite)(iff *f, rnh *nh, const uint8_t *lladdr, ifd *d);
	// Overwrites the source inside an existing link header.
	void (*setlocal)(rnh *nh, const uint8_t *lladdr);
	// Length of the link header in front of a received ARP message.
	uint16_t (*arpoffset)(iff *f, mbuf *m);
	// Tells the link of a next hop ARP made (1), looks up (2), removed (3).
	int (*driver_nh)(int op, rnh *nh);
	// The six-byte local link address ARP uses.
	const uint8_t *(*getenaddr)(iff *f);
	// Largest link header a next hop of the link carries.
	uint32_t linkhdr_bound;
};
static_assert(offsetof(in_link_procs, output) == 10 * sizeof(void *));
static_assert(offsetof(in_link_procs, linkhdr_bound) == 17 * sizeof(void *));

// The link table a family hangs through its base: ARP and the bindings
// of ARP links only call it on families they gave one.
inline const in_link_procs *
in_iff_linkprocs(const iff *f)
{
	return reinterpret_cast<const in_link_procs *>(f->iff_proc);
}

// The IPv4 family record: the base record, then the tail of the medium.
struct in_iff {
	iff base;
	uint32_t ii_donor;		// unnumbered: the donor unit's index
	uint8_t ii_unnum_opt;		// unnumbered option byte
	itable32 *iff_un_nhs_itable;	// next hops of a donor or unnumbered family
	rnh *ii_nh;			// the family's own next hop (point to point)
	void *ii_media;			// the medium's own state
	uint32_t ii_slash32;		// ARP links: addresses configured /32
};

// Family flag words a configuration may set; the rest belong to the kernel.
constexpr uint32_t IN_IFF_CFG_LOW = 0x29fff93b;
constexpr uint32_t IN_IFF_CFG_LOW_REPLICA = 0x29fff93f;
constexpr uint32_t IN_IFF_CFG_HIGH = 0xfe;
constexpr uint64_t IFFF_HARDDOWN = 0x4;
constexpr uint64_t IFFF_MTU_SET = 0x800;
constexpr uint64_t IFFF_UNNUMBERED = 0x20000000;

// The mask of the requested flags a configuration takes (the replica's
// own engine also takes the hard-down flag).
uint64_t in_iff_config_mask();
// The flags a configuration leaves: on add (old 0) the masked request;
// on change the masked request with the kernel's bits of the old flags.
uint64_t in_iff_config_flags(uint64_t requested, uint64_t old);
// Whether a change request repeats the family's MTU and flags (the
// binding compares its filter settings itself): then it does nothing.
bool in_iff_config_unchanged(const iff *f, const iff_config_req *rq);
// The add and change steps the bindings without a medium of their own
// share: a new IPv4 family on the unit with its table, its procedures,
// the given MTU and the request's flags and filters (22, 12, or what the
// attach refused; nothing is left behind); and a change to the MTU, the
// flags and the filters, reported only when one of them differs.
// A binding with a longer tail gives its record's size; another family
// on the same rule (MPLS) gives its own and the size of a bare iff.
[[nodiscard]] int in_iff_config_add(ifl *l, const iff_procs *procs, const iff_config_req *rq,
    uint32_t mtu, const void *filter, iff **out, size_t size = sizeof(in_iff),
    int af = AF_INET_RT);
void in_iff_config_change(iff *f, const iff_config_req *rq, uint32_t mtu, const void *filter);
// Takes a change request's filter settings (none: the family's stay);
// whether they were the family's already.
bool in_iff_config_filters(iff *f, const void *filter);
// Stores a family's MTU and its two flag words (low, high) and reports
// the change; always 0. The media bindings call it once they have kept
// the kernel's bits.
int in_iffchange(iff *f, uint32_t mtu, uint32_t flags, uint32_t flags2);

} // namespace kernel
