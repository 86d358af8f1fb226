#pragma once
// The shape every IPv6 binding of a WAN medium shares: the family record
// with the family's own next hop, and the family configuration (add,
// change, delete) that each medium parameterises with its MTU rule, its
// start-up state and its extras. A request's MTU from 1 to 63 is refused
// on every member.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "netinet6/media/in6_wan_unit.h"

namespace kernel {

struct rnh;

// The IPv6 family record of the WAN media: the base, the family's own
// next hop (point-to-point unit or shared), then the medium's tail.
struct in6_iff {
	iff base;
	rnh *i6_nh;
};
static_assert(offsetof(in6_iff, base) == 0);

inline in6_iff *in6_iff_of(iff *f) { return reinterpret_cast<in6_iff *>(f); }

struct in6_media_member {
	const iff_procs *procs;
	size_t recsize;			// the record with its tail
	// The family MTU for a request: f null on add. 0, or the refusal.
	int (*mtu)(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu);
	// Whether a new family starts hard-down (its PPP negotiation has not
	// opened it); kernels with mirrored state take the mark from the
	// request instead.
	bool (*starts_down)(ifl *l);
	// After the attach (the medium's rewrites); an error undoes the add.
	int (*added)(ifl *l, iff *f, const iff_config_req *rq);
	// Whether the unit is PPP-controlled: the PPP layer then takes the
	// request's PPP data before a change (a request that is only that
	// is done then) and forgets the family on delete; with ppp_tlvs it
	// takes the request's PPP data on add too. Null: no unit is.
	bool (*ppp)(const ifl *l);
	bool ppp_tlvs;
	// The repeat test compares the stored flag words whole (a family
	// with bits of its own set always publishes), or only the bits a
	// configuration owns.
	bool compare_whole;
	// Before the delete's detach (the medium's routes); may be null.
	void (*removing)(ifl *l, iff *f);
	// A change replaces the flag words with the masked request whole,
	// the family's own bits not kept.
	bool replace_flags;
};

// Operation 1 add (*out the record), 2 change (*out the family), 3
// delete; 45 for others. Nothing of a refused request is left behind.
[[nodiscard]] int in6_media_iffconfig(const in6_media_member *m, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter);

// Releases the family's own next hop: the family's count goes and the
// next hop is detached (freed at once when nothing else holds it).
void in6_media_release_nh(iff *f);

} // namespace kernel
