#pragma once
// The generic aggregate bundle core: a bundle device (SONET aggregates,
// "as", type 30) whose member devices sit in a table of slots, a bundle
// unit whose member units sit in a member table, and the state of both
// against minimum links and minimum bandwidth. Aggregated Ethernet keeps
// its members in LACP ports (net/agg/if_agg_ae.h) but decides its state with
// the same rule (agg_threshold) and reaches the same dispatchers
// (agg_link_op, agg_bundle_assoc_links, agg_num_child_links). Runs under
// the network stack's global lock; no lock of its own.

#include "net/agg/if_agg_member_req.h"
#include "net/agg/if_agg_state.h"
#include "net/if_var.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pfe_peer;
struct if_obj_entry;

inline constexpr uint32_t AGG_SLOTS = 16;
inline constexpr uint32_t AGG_DEVOPT_LEN = 20;	// TLV 70
inline constexpr uint32_t AGG_BUNDLE_NAME_LEN = AGG_NAME_MAX;

// Device flags that take a member device out of the count.
inline constexpr uint32_t AGG_IFD_DOWN_BITS = 0x01 | 0x02 | 0x08;
// A family flag: the member is refused for a speed mismatch.
inline constexpr uint64_t AGG_IFF_SPEED_MISMATCH = 0x200;
// Member-family numbers.
inline constexpr uint8_t AF_SA_MEMBER = 46;

// One member device of a bundle device.
struct agg_link_slot {
	ifd *als_ifd;		// null: free
	uint32_t als_refcnt;	// its member units in the bundle
	uint32_t als_spare;
};
static_assert(sizeof(agg_link_slot) == 12);

// The bundle device: the ifd, then the aggregate extension. ifd_agg
// points at the record.
struct agg_bundle_device {
	ifd abd_ifd;
	agg_link_slot abd_slots[AGG_SLOTS];
	agg_device_options abd_options;	// TLV 70
};
static_assert(offsetof(agg_bundle_device, abd_ifd) == 0);

// The bundle unit: the ifl, then its member table.
struct agg_bundle_ifl {
	ifl abl_ifl;
	uint16_t abl_unit;
	uint16_t abl_count;
	ifl *abl_members[AGG_SLOTS];
	uint8_t abl_up[AGG_SLOTS];	// as last told to the next-hop layer
};
static_assert(offsetof(agg_bundle_ifl, abl_ifl) == 0);

// A member unit's family (46 on SONET members): the family, then the
// bundle it names. The name block is what the next-hop layer reads at the
// family's iff_ext.
struct agg_member_family {
	iff amf_iff;
	agg_member_fam amf_name;	// bundle unit name; joined: its length
	uint8_t amf_namelen;		// at most 13
	uint8_t amf_spare;		// the block's last byte
	uint8_t amf_slot;		// in the bundle unit's member table
	ifl *amf_bundle;		// null while unbundled
	uint8_t *amf_sdl;		// copy of the configuring record
	uint16_t amf_sdl_len;
};
static_assert(offsetof(agg_member_family, amf_iff) == 0);

// The records of a device or unit of the generic core, or null.
agg_bundle_device *agg_bundle_device_of(const ifd *d);
agg_bundle_ifl *agg_bundle_ifl_of(const ifl *l);
// The family record when f is a SONET aggregate member family, or null.
agg_member_family *agg_member_family_of(const iff *f);
extern const iff_procs sa_procs;


// Bundle state (as and rlsq).
void agg_bundlestate_ifd_change(ifd *bundle);
// context: report even without a change (mask 0x10).
void agg_bundlestate_ifl_change(void *context, ifl *bundle);
bool agg_is_ifl_bandwidth_updatable(const ifl *bundle);
void agg_bundles_child_ifl_update(ifd *member);

// Member devices.
void agg_add_cifd_to_pifd(ifd *member, ifd *bundle);
void agg_delete_cifd_from_pifd(ifd *member, ifd *bundle);
bool agg_check_link_speed(const ifl *member, const ifl *bundle);
// The member device's speed is not the configured member link speed (0:
// none configured, any speed fits). Shared by every aggregate module.
inline bool
agg_speed_mismatch(uint64_t configured, const ifd *member)
{
	return configured != 0 && member->ifd_speed != configured;
}
// Marks the member unit's families as refused for a speed mismatch, or
// clears the mark.
void agg_set_speed_mismatch(ifl *member, bool on);
// A speed check's outcome for a member unit: marked and logged, ENXIO on a
// mismatch; else the mark is cleared and 0.
[[nodiscard]] int agg_speed_verdict(ifl *member, const ifl *bundle, bool mismatch);

// Member units: 0 (slot in *slot), 22 when full, 6 on a speed mismatch.
[[nodiscard]] int agg_link_add_to_bundle(ifl *member, ifl *bundle, uint8_t *slot);
int agg_link_delete_from_bundle(ifl *member, ifl *bundle, uint8_t slot);
// 22 when the bundle unit has no statistics area.
int agg_update_child_stats(ifl *bundle, uint8_t slot);

// Link operations: op 1 add, 3 delete.
[[nodiscard]] int aggr_link_op(ifl *member, int op);
// Tells the engines that hold both the bundle unit and the member's family
// that the member joined (op 1) or left (op 3); 22 for other ops. A failed
// send is logged and returned.
[[nodiscard]] int if_pfe_agg_msg(ifl *bundle, int op, ifl *member);
[[nodiscard]] int agg_link_op(ifl *member, int op, int from_bundle);
// The same for a member family already taken off its unit (a family
// delete tells the engines first, then leaves the bundle). tell: send the
// membership message; a bundle unit's own delete withdraws the members it
// told the engines of with its departure record, so its members leave it
// without one.
[[nodiscard]] int aggr_link_op_family(ifl *member, agg_member_family *f, int op,
    bool tell = true);
[[nodiscard]] int agg_link_op_family(ifl *member, agg_member_family *f, int op, int from_bundle);
void agg_bundle_assoc_links(ifd *bundle, ifl *bundle_ifl, int op);

// Member state changes. The core's member-state handlers reach the
// link-state dispatcher once (start-up, or the first aggregate module).
void agg_core_init();
void aggr_linkstate_ifd_change(ifd *member);
void agg_linkstate_nh_change(void *context, ifl *member);
// A member unit's next hops under its bundle unit follow its state: taken
// out while it is down, put in while it is up (a replicated engine only
// takes them out). A failure is logged and returned.
int agg_member_nh_follow(ifl *bundle, ifl *member, bool remove);
uint32_t agg_num_child_links(const ifl *bundle);
uint32_t aggr_num_child_links(const ifd *bundle);
// The first member device that is up with an up first unit, or null.
ifd *agg_get_an_up_link(ifd *bundle);
// Whether the engine holds one of the bundle's member devices (aggregated
// Ethernet's through its LACP ports; false for a device that is no bundle).
bool agg_bundle_held_by(pfe_peer *peer, const ifd *bundle);

// Media-module methods shared by the aggregate modules.
[[nodiscard]] int if_pfe_agg_ttp_output(ifd *bundle, mbuf *m);
int if_pfe_agg_iflinfo(ifl *l, void *buf, int op);
int if_pfe_agg_ifl_rep_info(const ifl *l, if_obj_entry *triple);
[[nodiscard]] int if_pfe_agg_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int agg_ifdconfig_delete(ifd *bundle);
// A bundle unit going: its aggregate next-hop information (index table,
// replicated child lists, multicast next hops) is freed.
void agg_ifl_nh_info_free(ifl *bundle);

// The bundle limits of a configuration request's media record: minimum
// links (u8) at byte 32 and minimum bandwidth (u64, host order) at byte
// 40, after the 32-byte head whose bytes 20-31 carry the link flags, port
// and PIC types and hold times. False when the record does not reach
// them.
inline constexpr uint32_t AGG_MEDIA_MINLINKS = 32, AGG_MEDIA_MINBW = 40;
bool agg_media_limits(const void *media, uint32_t len, uint8_t *minlinks, uint64_t *minbw);

} // namespace kernel
