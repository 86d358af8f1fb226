#pragma once
// Labelled twins of neighbour entries: the ARP and ND families make the
// labelled next hops of their neighbours themselves and keep them in the
// label table that the label layer lends them (rnh_derived). A twin holds
// one reference on the neighbour it rides on; the neighbour's release
// walks its twins first.

#include "net/rnh/rnh.h"

namespace kernel {

// The label key of a twin. Requests carry no key of their own yet: every
// twin of a parent and label is the one of key 0.
constexpr uint16_t RNH_TWIN_KEY = 0;

// The twin of (tag, parent) already made, or null.
rnh *rnh_twin_find(const uint8_t *tag, const rnh *parent);
// Whether a twin may be made on parent: a pop toward the customer needs
// the parent's unit still in the interface table with its label family,
// any other label only a family of the parent.
bool rnh_twin_parent_usable(const uint8_t *tag, const rnh *parent);
// The twin rides on parent: a reference taken, *slot set, the twin
// registered under the parent's index. ENOMEM leaves nothing taken.
[[nodiscard]] int rnh_twin_ride(rnh *twin, rnh **slot, rnh *parent);
// The twin lets go of the entry in *slot (then null): the last reference
// of a reference-counted entry releases it.
void rnh_twin_let_go(rnh **slot);
// A twin released on its own leaves the label table (when the entry
// there is still its own) and lets go of its entry.
void rnh_twin_leave(rnh *twin, rnh **slot);
// Every twin riding on nh goes through fn (their table entries removed
// first). nh is held for the walk, so the last twin cannot release it
// under the walk.
void rnh_twins_release(rnh *nh, void (*fn)(rnh *twin));

} // namespace kernel
