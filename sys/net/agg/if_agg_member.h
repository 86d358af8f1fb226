#pragma once
// The aggregated Ethernet member family (45): the family of an Ethernet
// logical unit that makes the unit's device a member link of a bundle. It
// is configured from the routing socket with a link-level address record
// of interface type 161 that names the bundle, gives the member's link
// protection role and its 72-byte LACP options; the family has no
// procedures of its own (its empty table marks a member family).

#include "net/agg/if_agg_member_req.h"
#include "sys/types.h"

namespace kernel {

constexpr uint8_t AF_AE_MEMBER = 45;
constexpr uint8_t IFT_IEEE8023ADLAG = 161;
constexpr int AE_SDL_MINLEN = 87;

extern const iff_procs ae_ether_procs;

// What the bundle module does beyond the ports when a member unit joins
// its bundle unit or leaves it: record it under the bundle's name and make
// or drop its next hops. A refused join is undone.
// A joined member's next hops follow its state through nh: remove or add
// the member's children of the bundle unit, then report the bundle's
// membership; the remove or add error is returned.
struct ae_member_ops {
	int (*joined)(ifl *bundle, ifl *member, iff *f);
	void (*left)(ifl *bundle, ifl *member);
	int (*nh)(ifl *bundle, ifl *member, bool remove);
};
extern const ae_member_ops *ae_member_hooks;

// The family's data (its iff_ext). Begins with the bundle name block as
// the aggregate next-hop layer reads it.
struct ae_member_ext {
	char amf_bundle[16];		// the bundle's unit name, NUL-terminated
	uint8_t amf_joined;
	uint8_t role;			// 1 primary, 2 backup
	uint8_t lacp[72];		// the member's LACP options record
	uint8_t *sdl;			// copy of the configuring record (M_IFFAMILY)
	uint16_t sdl_len;
	uint8_t in_bundle;		// its device counts this unit in the bundle's port
};

// The Ethernet family binding of family 45: op 1 add, 2 change (only on a
// replicated engine), 3 delete. 22 for a missing or malformed record or a
// second family on the unit, 45 for an untagged member on a port type
// that takes only tagged ones, 12 without memory.
[[nodiscard]] int ae_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out_iff,
    void *filter);
// The bundle unit came (op 1) or is going (op 3): the member units that
// name it join it or give their ports back, keeping their families so
// that they join again when it returns. A member that cannot take a port
// is logged and keeps waiting. The members moved.
uint32_t ae_bundle_assoc_links(ifl *bundle, int op);
// The member units in the bundle unit.
uint32_t ae_bundle_members(ifl *bundle);
// Calls fn for each member unit in the bundle unit, until one fails; that
// error, else 0.
using ae_member_fn = int (*)(ifl *member, void *arg);
[[nodiscard]] int ae_bundle_member_each(ifl *bundle, ae_member_fn fn, void *arg);
// The bundle unit a member family (45) names, or null when it is none or
// not configured yet.
ifl *ae_member_bundle(const iff *member);
// The unit is a member that joined that bundle unit.
bool ae_member_of_bundle(const ifl *member, const ifl *bundle);
// The bundle unit a member unit joined, or null.
ifl *ae_member_bundle_unit(const ifl *member);
// Registers the binding; once.
void ae_member_init();

} // namespace kernel
