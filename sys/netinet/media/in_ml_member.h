#pragma once
// The member-link families of the multilink bundles (multilink PPP on
// PPP and ATM links, multilink frame relay): the member's link-level
// address names its bundle (link type 108, longer than 16 bytes) and the
// family keeps a copy of it; the family's table is empty, the bundle
// carries the member's packets. One core; each bundle kind gives its
// rules as data. Under the network stack's serialisation.

#include "net/if_fambind.h"
#include "net/if_var.h"

namespace kernel {

// The member families' numbers.
constexpr uint8_t AF_ML_PPP = 43, AF_ML_FR = 44;

struct in_ml_member_kind {
	const iff_procs *procs;
	uint8_t af;
	// The requested flags under the configuration's mask; else as given.
	bool masked_flags;
	// The family MTU of an add: 0, or the refusal.
	int (*mtu)(const ifl *l, const iff_config_req *rq, uint32_t overhead, uint32_t *mtu);
	// Whether the unit cannot carry members (logged); null: every unit can.
	bool (*refused)(const ifl *l);
};

// Operations 1 add (*out the family), 2 change (nothing to change), 3
// delete; others 22. Every operation but delete needs the request with
// the member's address (22). The record is size bytes (at least an
// in_iff's); overhead is the framing the MTU rule takes off the device's.
// The medium of MLFR members, told of their family: op 1 after an add,
// with the member's address record; op 3 before a delete (null record).
// Installed by that medium; null: nobody listens.
extern void (*ml_fr_member_hook)(ifl *l, const uint8_t *lladdr, int op);
// The medium of MLPPP members, likewise, with the family's copy of the
// record; an add it refuses (its error) takes the family away again.
extern int (*ml_ppp_member_hook)(ifl *l, const uint8_t *lladdr, int op);

[[nodiscard]] int in_ml_member_iffconfig(const in_ml_member_kind &k, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter, uint32_t overhead, size_t size);

} // namespace kernel
