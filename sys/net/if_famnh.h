#pragma once
// A family's one shared next hop, for links without neighbour addresses
// (point-to-point units, bundles, tunnels): made on the first request and
// kept in the family's slot, the family holding a reference of its own so
// that requesters letting go never free it under the family; each request
// takes one more. The family's delete detaches it (a discard while still
// held) and drops its own reference: the last holder frees it. Family
// neutral: the member says what the next hop is made as.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/types.h"

namespace kernel {

struct iff_nh_kind {
	uint8_t af;		// the next hop's family
	uint16_t kflags;	// kernel flags besides "requested"
	// Makes a larger record, not attached (null without memory), maybe
	// with flags of its own; null: a plain next hop of the unit's
	// private range.
	rnh *(*make)(iff *f, uint32_t index);
	// Told before the family lets go of it (may be null).
	void (*forget)(rnh *nh);
};

// The family next hop in *slot, made on first use as kind k with output
// (unicast, refcounted, index `index`, attached). 0 with *out holding a
// reference for the caller; 12 without memory, nothing changed.
[[nodiscard]] int iff_nh_get(iff *f, rnh **slot, const iff_nh_kind &k, uint32_t index,
    rnh_output_t output, rnh **out);
// The family's delete: the slot cleared, the next hop's labelled
// derivatives and the next hop detached, the family's reference dropped.
void iff_nh_drop(rnh **slot, const iff_nh_kind &k);

// A family's own unicast next hop that the engines may label: the one in
// *slot when it has the output wanted (tagged with a label descriptor
// tag, else plain) and, tagged, the same descriptor; otherwise the old one
// detached and a new one of index (and family af) made, attached and
// stored. 0 with *out, or 12 without memory (the slot then empty).
[[nodiscard]] int iff_tagged_nh_get(iff *f, rnh **slot, uint32_t index, const void *tag,
    rnh_output_t plain, rnh_output_t tagged, uint8_t af, rnh **out);

} // namespace kernel
