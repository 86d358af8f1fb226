#pragma once
// Channel maps of devices whose units are told apart by a DLCI or a VLAN
// id: each id maps to a channel index of the device, so that the engines
// keep per-channel state in tables of bounded size. A released index stays
// taken until its deletion has reached every engine (two phases: release,
// then clear). The record also carries the unit channels and scheduler
// groups of devices that schedule per unit.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

// The device's channel control record (M_DEVBUF).
struct ifc_group {
	uint8_t grp;		// scheduler group number, 255 for none
	uint16_t units;		// unit channels of the slot in use
};
inline constexpr uint32_t IFC_GROUP_SLOTS = 48;
inline constexpr uint8_t IFC_NO_GROUP = 255;

using ifc_ioctl_fn = int (*)(ifl *l, int op, void *unused, void *request);

struct ifc {
	uint16_t ifc_reserved;	// reserved by the owning module (limit message only)
	uint16_t ifc_nchans;	// channel indexes allocated
	uint8_t *ifc_bitstr;	// channel map; port type 50: the map in use
	uint8_t *ifc_unsched_bitstr;	// port type 50: 1024 channels
	uint8_t *ifc_sched_bitstr;	// port type 50: 768 channels
	uint16_t ifc_flags;
	ifc_ioctl_fn ifc_ioctl;
	uint16_t ifc_units;	// unit channels in use
	uint8_t *ifc_unit_bitstr;	// max_chan + 1 bits while scheduling per unit
	ifc_group ifc_groups[IFC_GROUP_SLOTS];
};

enum : uint16_t {
	IFC_F_MAPPED = 0x8000,	// channel mapping on
	IFC_F_ZERO_UNMAPPED = 0x4000,	// id 0 uses index 0 outside the map
	IFC_F_ALLOC_4 = 0x2000,
	IFC_F_ALLOC_1 = 0x1000,
};
// Allocation flags of if_pfe_alloc_ifc.
enum : int { IFC_ALLOC_1 = 0x1, IFC_ALLOC_MAP = 0x2, IFC_ALLOC_4 = 0x4 };

// Map kinds of if_pfe_chan_map.
enum : int { IFC_CHAN_ALLOC = 1, IFC_CHAN_CLEAR = 2, IFC_CHAN_RELEASE = 255 };

// Frame-relay encapsulations (the device's link encapsulation).
enum : uint8_t {
	IFML_FRAMERELAY = 5, IFML_FRAMERELAY_CCC = 10, IFML_MLFR = 18, IFML_FRAMERELAY_TCC = 28,
	IFML_FRAMERELAY_EXT_CCC = 48, IFML_FRAMERELAY_EXT_TCC = 49, IFML_FRAMERELAY_FLEX = 50,
	IFML_FR_ETHER = 65, IFML_FR_ETHER_TCC = 66, IFML_FR_ETHER_EXT_TCC = 67,
};
bool if_pfe_fr_encaps(uint8_t link);

// The record of a device, or null.
ifc *if_pfe_ifc_of(const ifd *d);
// The device keeps a channel table with entries: the engines know its
// circuits by the channels the table gave them, not by their numbers.
bool if_pfe_ifc_has_chans(const ifd *d);
// 0, ENOMEM (nothing is left behind) or EINVAL for a device without
// its PFE context.
[[nodiscard]] int if_pfe_alloc_ifc(ifd *d, int flags, ifc_ioctl_fn handler);
// Frees the record and its maps; a device without one is left alone.
int if_pfe_free_ifc(ifd *d);

// Bit strings (bit i is bit i % 8 of byte i / 8).
// 0 with the lowest clear bit set and returned, ENOSPC with -1 for none.
int if_pfe_get_bindex(uint8_t *bits, uint32_t nbits, int *bindex);
// 0, or ENOMEM for a bit already set.
int if_pfe_set_bindex(uint8_t *bits, uint32_t t_maxchan, uint32_t bindex);
// ERANGE past the string, ENOENT for a clear bit, else 0 (clearing it
// only when clear is set).
int if_pfe_del_bindex(uint8_t *bits, uint32_t nbits, uint32_t bindex, int clear);
uint32_t if_pfe_get_set_bits_count(const uint8_t *bits, uint32_t nbits);

// Channel indexes a device has (0 for none), and the largest id it takes.
uint32_t if_pfe_max_chan(const ifd *d);
uint32_t if_pfe_max_range(const ifd *d);
// Port type 50: 768 channels when scheduling per unit, else 1024.
uint32_t if_pfe_hge_max_channel(const ifd *d);

// Maps an id to a channel index (kind 1 allocate, 255 release, 2 clear in
// the given bit string): 0, ENOENT, ENOMEM, EINVAL, ENOSPC or ERANGE.
[[nodiscard]] int if_pfe_chan_map(ifd *d, int kind, uint32_t id, uint32_t *chan,
    uint8_t *del_ifc_bitstr, uint32_t del_bits);

// Per-unit, shared or hierarchical scheduling on the device.
bool if_pfe_ifl_queued(const ifd *d);
uint16_t if_pfe_get_global_index(const ifd *d, uint32_t unit_chan);
// VLAN and DLCI commands as the engines take them (1 add, 2 delete, 4
// update), and whether an op uses the queued layout.
int if_pfe_remap_cmd(const ifd *d, int cmd);

// Unit channels of a queued device below a root controller (op 1 add, 255
// release, 2 clear): 0; EINVAL for another port type, no unit map, a slot
// past the 48th or a replicated engine; ENOENT without root maps or for a
// unit channel not taken; ENOSPC at the limits; ENOMEM when groups run out
// below the root's count; EPERM for an unexpected bit-string error.
[[nodiscard]] int if_pfe_ctlr_chan_op(ifd *d, int op, uint32_t *unit);
// The same for queued E3 ports (port type 42), whose groups come from the
// global channel map of their PIC: ENOENT for a PIC without one, EINVAL
// for a PIC without channel limits or a device without a unit map, ENOSPC
// when the PIC's groups run out; a replica follows the master as above.
[[nodiscard]] int if_pfe_non_ctlr_chan_op(ifd *d, int op, uint32_t *unit);
inline constexpr uint16_t IFD_PORT_QE3 = 42;
// The unit channel of an E3 port's unit that went on without one.
inline constexpr uint16_t IFL_NO_UNIT_CHAN = 0xFFFF;
// The unit-channel op of the device's kind (the two above).
[[nodiscard]] int if_pfe_unit_chan_op(ifd *d, int op, uint32_t *unit);

// Per-unit, shared or hierarchical scheduling switched on or off for a
// channelised frame-relay device: 0; 1 while units other than DLCI 0's
// keep the change pending (unless forced); EINVAL for scheduling the port
// cannot do, another encapsulation or no PFE context; ENOMEM; or the
// error of DLCI 0's unit channel, with nothing switched on.
inline constexpr uint16_t IFC_QUEUED_FLAGS = 0x4410;
[[nodiscard]] int if_pfe_change_scheduler(ifd *d, uint16_t flags, bool force);
bool if_pfe_need_qifl_ipc(int op);

} // namespace kernel
