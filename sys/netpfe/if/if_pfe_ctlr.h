#pragma once
// Channelised controllers as the interface core sees them: a root
// controller (encapsulation 38, IFH level 0) holds the channel and device
// maps from which every channel device below it takes a global channel
// index and a device slot; a controller's media up or down reaches the
// devices below it. The maps hang off the root's PFE context (its
// controller media record), a channel's assignment off its own (its
// channel control record).

#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/if/if_pfe_ctx.h"

namespace kernel {

struct pfe_peer;

inline constexpr uint16_t IFD_ENCAPS_CONTROLLER = 38;
inline constexpr uint32_t IF_PFE_CTLR_CHANNELS = 768;
inline constexpr uint32_t IF_PFE_CTLR_GROUPS = 48;
// Marks a device below a controller that went down by its own report.
inline constexpr uint16_t IFD_HW_CTLR_DOWN = 0x4000;

// The root controller's maps (M_PFECTX, with the record).
struct if_pfe_ctlr_media {
	uint8_t ctlr_chan_bitstr[IF_PFE_CTLR_CHANNELS / 8];	// also 48 group words
	uint8_t *ctlr_ifd_bitstr;	// (maximum devices + 7) / 8 bytes
	uint16_t num_channels_in_use;
	uint16_t ifds_in_use;
	uint16_t max_ifds;
	uint16_t holders;	// root controllers sharing the maps
};
static_assert(sizeof(if_pfe_ctlr_media::ctlr_chan_bitstr) == 96);

// A channel device's place in its root (M_PFECTX).
struct if_pfe_ifc {
	uint16_t ifc_flags;	// 0x10 per-unit scheduling
	uint16_t ifc_channel;	// global channel index
	uint16_t ifc_devbit;	// device slot in the root
	uint8_t ifc_subslot;	// the parent's second slot byte
	uint16_t ifc_root;	// the root's device index
	bool ifc_counted_out;	// counted out of the root; the bits wait for the free
};

// Child devices a root controller of the port type may hold (0: it
// holds none).
uint32_t if_pfe_ctlr_maxifd(uint16_t porttype);
// Scheduler groups a root controller of the port type may hand out.
uint32_t if_pfe_ctlr_maxgroup(uint16_t porttype);
// The root maps of a root controller, by name (namelen bytes of it):
// op 1 attaches those of the first root controller of the same PIC (a
// name equal but for its last two characters, the T1/E1 card's ports
// 91-95 excepted), else fresh ones of chan_bits channels (at most 768)
// and dev_bits device slots; op 3 lets go of them, freeing them when no
// other root controller holds them. 0; EINVAL for a null root, one
// without a context or bits out of range; ENOMEM; EOPNOTSUPP for another
// op. The maps also go with their last holder's context.
inline constexpr int IF_PFE_CTLR_MAPS_ATTACH = 1, IF_PFE_CTLR_MAPS_RELEASE = 3;
[[nodiscard]] int if_pfe_ctrl_ifd_bitstr_op(const char *name, int namelen, int op,
    uint32_t chan_bits, uint32_t dev_bits, ifd *root);
// Op 1 for a root controller with its own name, 768 channels and its
// port type's device slots.
[[nodiscard]] int if_pfe_ctlr_root_maps_alloc(ifd *root);
// Channel adds refused although fewer than 768 channels were counted in
// (every bit still held by devices on their way out).
extern uint32_t if_pfe_ctlr_chan_add_proxy_fail;
// The root of a channel device: up the parent links to IFH level 0, or
// null when the chain ends before one.
ifd *if_pfe_get_root_ctlr(ifd *d);

// Reserves a channel index and a device slot in the root: 0; ENOENT
// without a root (or root maps); ENOSPC (28) at the maps' limits; EINVAL
// for a replicated index out of range; ENOMEM for one already taken.
[[nodiscard]] int if_pfe_ctlr_ifd_chan_add(ifd *d, uint16_t *channel, uint16_t *devbit);

// The scheduler group of a unit channel of a device that schedules per
// unit: 0 with it; EINVAL (group 255) for a device without per-unit
// scheduling, channel record or unit map; ENOENT for a unit channel not
// taken or a group slot without group.
[[nodiscard]] int if_pfe_get_sched_grp_num(const ifd *d, uint32_t unit_chan, uint8_t *grp);
// The master's unit channel and scheduler group of a unit, as the object
// items {4, 0, unit channel} and {4, 1, group} appended to info at
// offset (their length with a null info); 0 for other units and on a
// backup.
struct if_info;
int if_pfe_scheduled_dlci_info(const ifl *l, if_info *info, uint32_t offset);

// A queued unit's unit channel and scheduler group as the master chose
// them, from the replication information of the request served: a unit
// request's entries {4, 0, unit channel} and {4, 1, group}, a device
// request's {8, 0, group} (unit channel 0). Without a request, or on a
// master: 0 and 255; a request without the entries: 0 and 0. A request
// whose information is marked present but missing, or a request of
// another kind, is logged and refused with EINVAL.
inline constexpr uint32_t IF_OBJ_SCHED_DLCI = 4, IF_OBJ_SCHED_IFD = 8;
[[nodiscard]] int if_pfe_queued_ifl_rep_info(uint32_t *chan, uint8_t *grp);
// Links a channel device under the controller of parent_index before it
// is attached: parent, level, root reservation, and the channel written
// into the three-byte header template. EINVAL for a port type that is no
// channel or a parent that does not exist.
[[nodiscard]] int if_pfe_ifh_setup(ifd *d, uint8_t *header, uint32_t parent_index);
// The channel a device was given, or -1 for none.
int if_pfe_ifd_ifc_channel(const ifd *d);

// A unit on a channelised frame-relay device (port types 39-49, 54, 66,
// 74, 85 with a frame-relay encapsulation).
bool if_pfe_qpic_fr(const ifl *l);
// The unit's rewrite word: its device's global channel index g as
// g << 6 (modulo 1024), plus 0x18 with loss priority.
uint16_t if_pfe_getrewrite(const ifl *l, int loss_priority);

// The APS group event of a root controller (2: its state changed), set
// when the groups are started; null before.
extern void (*if_pfe_ctlr_apsg_event)(ifd *d, int op);

// Media up or down of a device, carried to the devices below it when it
// is a controller; a root channelised OC-12, OC-3 or STM-1 controller's
// media down and family down also reach its APS group.
void if_pfe_ctlr_mup(ifd *d, pfe_peer *peer);
void if_pfe_ctlr_mdown(ifd *d, pfe_peer *peer);
// One device of a controller's walk (peer: the pfe_peer told). Up: not a
// device that went down by its own report or whose parent is hard down;
// down: not one already hard down. Each change is stamped, told to the
// peer and reported.
void if_pfe_ctlr_do_mup(void *peer, ifd *d);
void if_pfe_ctlr_do_mdown(void *peer, ifd *d);
// Family down of a controller and of every device below it.
int if_pfe_ctlr_ifd_iffdown(ifd *d, int flag);

// DLCI 0's unit channel of a device whose per-unit scheduling goes off:
// released, and its group handed back to the root once every peer was
// handed the release (a substructure of kind 12 on the device's record).
// 0; ENOENT without a root or its maps; ENOMEM; the release's error.
[[nodiscard]] int if_pfe_ctlr_sched_dlci0_delete(ifd *d);
// What a peer does with such a release: it owes an acknowledgement.
int if_pfe_ctlr_dlci0_dummy_delete(void *peer, rts_ifstate_substruct *node, int op);
void if_pfe_ctlr_dlci0_op_done(rts_ifstate_substruct *node, int op, int forced);

// Releases of a deleted device's context: the controller media record
// (the root maps) and the channel control record.
void if_pfe_ctlr_media_delete(if_pfe_context *c);
void if_pfe_free_ifc(if_pfe_context *c);

// A channel device's release in two steps, so that its channel index and
// device slot are not reused while an engine may still name them. At the
// ifstate detach: counted out of the root, bits kept; 0 with the channel
// index, device slot and root index; ENOENT for a device that holds no
// channel; ENOENT (logged) when the root has no such channel.
[[nodiscard]] int if_pfe_ctlr_chan_invalidate(ifd *d, uint16_t *channel, uint16_t *devbit,
    uint16_t *root);
// At the ifstate free: the two bits cleared; ENOENT (logged) for a null
// root or a channel bit that is not set.
int if_pfe_ctlr_chan_clear_bit(ifd *root, uint16_t channel, uint16_t devbit);
// The same two steps for the scheduler groups of a device that schedules
// per unit: at the detach each group slot's group is copied out (255 for
// none), taken from the device and its 16 channels counted out of the
// root; at the free each listed group still taken in the root is freed.
// The clear answers ENOENT (logged) for a null root, ENOENT for no list.
void if_pfe_ctlr_sched_chans_invalidate(ifd *d, uint8_t grps[IF_PFE_CTLR_GROUPS]);
int if_pfe_ctlr_sched_chans_clear(ifd *root, const uint8_t *grps);
// Both steps at once for a deleted channel device that never reached the
// ifstate queue (no engine can name its channel or groups).
void if_pfe_ctlr_chan_release_unpublished(ifd *d);

} // namespace kernel
