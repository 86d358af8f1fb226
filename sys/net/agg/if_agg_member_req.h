#pragma once
// What the two member families share: the Ethernet member family (45,
// net/agg/if_agg_member.h) and the SONET member family (46,
// netl2/if_agg_sa.h) are configured by the same link-level address record
// (a head, then a name block naming the bundle unit) and answer the same
// operations; what tells them apart is a kind.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;
struct iff_config_req;
struct iff_procs;

inline constexpr int AGG_SDL_NAME_OFF = 12;	// the name block, after the head's s[9] bytes
inline constexpr int AGG_NAME_BLOCK = 15;	// 13 name bytes, name length, role
inline constexpr int AGG_NAME_MAX = 13;

// The engine is a replicated one, a backup's: it takes the master's
// changes and deletes without a record.
bool agg_member_replicated();

// A member record names its bundle by the bundle unit's full name,
// "<device>.<unit>" with the unit in decimal without leading zeros: the
// form of the bundle-name tree and of the bundle unit's own name, so that
// a member found by one is found by the other (the name lookup alone also
// takes "ae0" or "ae0.00" for ae0.0).
bool agg_bundle_name_valid(const uint8_t *name, uint32_t len);

// The offset of the record's name block when the block lies within the
// record and its name length is at most 13; else -1. The record's head
// was checked.
int agg_member_name_block(const uint8_t *sdl);

// One member family.
struct agg_member_kind {
	const char *who;	// names the family's requests in the log
	uint8_t sdl_type;	// the record's interface type
	uint8_t sdl_minlen;	// the record's shortest length
	// op 1 and op 3 of the family.
	int (*add)(ifl *l, const iff_config_req *rq, iff **out, void *filter);
	int (*remove)(ifl *l, iff *f);
	// After a replicated engine's change; may be null.
	void (*changed)(ifl *l);
};

// A member family request: the record's head checked (a replicated
// engine deletes without one), then op 1 add, 2 change (only on a
// replicated engine, which takes the change's flag bits), 3 delete; 22
// for a bad head or another op.
[[nodiscard]] int agg_member_iffconfig(const agg_member_kind &k, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out_iff, void *filter);
// 22, logged, when the unit has a family already; else 0.
[[nodiscard]] int agg_member_unit_free(const agg_member_kind &k, const ifl *l);
// A delete of a family that is no member family of the unit: logged, and
// the kernel stops.
[[noreturn]] void agg_member_foreign(const ifl *l);
// A new member family of the request, with its data ext.
void agg_member_iff_init(iff *f, uint8_t af, const iff_procs *procs, const iff_config_req *rq,
    const void *filter, void *ext);

} // namespace kernel
