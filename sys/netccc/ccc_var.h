#pragma once
// The circuit cross-connect family (family 40; 47 for the translational
// cross-connect on the media whose variant needs nothing more). A unit's
// frames go, unchanged, to the next hop of its cross-connect route in the
// MPLS table (key: the unit's index x 4 as 16 bits big-endian, prefix
// length 16), which the routing daemon installs; the family's own next
// hop sends frames out of the unit. Everything here runs under the
// network stack's global lock.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;

constexpr uint8_t AF_CCC_RT = 40, AF_TCC_RT = 47;
constexpr uint16_t CCC_ROUTE_PLEN = 16;
constexpr size_t CCC_ADDR_BLOCK = 28;	// a family address block, its own length first

// The family record. Owner: the unit (iff_attach); freed by the delete.
struct ccc_iff {
	iff base;
	rnh *ccc_nh;		// the family's one next hop, attached; null until asked
	bool ccc_has_addr;
	uint8_t ccc_addr[CCC_ADDR_BLOCK];
};
inline ccc_iff *ccc_of(iff *f) { return reinterpret_cast<ccc_iff *>(f); }

// The cross-connect route's key of a unit (2 bytes).
void ccc_route_key(uint32_t ifl_index, uint8_t key[2]);
// The next hop of the unit's cross-connect route, or null: an exact route
// of prefix length 16 in the MPLS table of the unit's logical router.
rnh *ccc_findnh(uint32_t ifl_index);
// Gives the family's next hop and the circuit's next hops the family's
// byte and the unit's index: 22 for a family that is not a cross-connect
// family on a unit, or a walk that cannot pass.
[[nodiscard]] int ccc_nhchange(iff *f, rnh *nh);

// The family's next hop (every medium's nhrequest slot): a unicast next
// hop with the tag output when a label descriptor comes, else the plain
// output; the same one again for the same output and descriptor, else the
// old one detached. 22 for another type or operation, 12 without memory.
[[nodiscard]] int ccc_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// No rewrite: the circuit carries frames as they are.
int ccc_getrewrite(rnh *nh, int kind, void *out);
// Out of the family's unit: 50 (the packet freed) with the device down;
// the tag output first drops the leading label word. Takes m.
int ccc_output(rnh *nh, mbuf *m, int flags);
int ccc_tag_output(rnh *nh, mbuf *m, int flags);
// A frame of a cross-connect unit to its circuit's next hop, dropped
// without one. Takes m; always 0.
int ccc_input(ifl *l, mbuf *m);

// A medium's own steps around the common configuration, each optional.
// added: after the attach; its error detaches and frees the family.
// changing: before the common change; its error ends the change, *done
// ends it with 0, *force stores the flags even when they look the same.
// removing: before the next hop and the family go.
struct ccc_medium_steps {
	int (*added)(ifl *l, iff *f, const iff_config_req *rq);
	int (*changing)(ifl *l, iff *f, const iff_config_req *rq, bool *done, bool *force);
	void (*removing)(ifl *l, iff *f);
};

// A medium's family configuration: its procedures, family byte and MTU,
// whether a request's address block is kept, and whether a flag change is
// pushed into the circuit.
struct ccc_medium {
	const iff_procs *procs;
	uint8_t (*afbyte)(const ifl *l, const iff_config_req *rq);
	uint32_t (*mtu)(const ifl *l, uint8_t af);
	bool addr_block;
	bool push_changes;
	size_t record_size = sizeof(ccc_iff);	// a medium's longer record
	const ccc_medium_steps *steps = nullptr;
};
// Operation 1 add (12, 22 for an address block not of 28 bytes, or the
// attach's error, nothing left behind), 2 change, 3 delete; others 45.
[[nodiscard]] int ccc_iffconfig(const ccc_medium &md, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter);

} // namespace kernel
