#pragma once
// DLCI channels of frame-relay devices to the engines: the device's
// channel ioctl maps each DLCI the frame-relay layer adds to a channel
// index (and, on a device that schedules per unit, its unit to a unit
// channel), and queues an IFD ioctl substructure (kind 2) on the device's
// ifstate record for every peer. A deleted DLCI's channel index and unit
// channel are released at once but cleared only in the completion of its
// delete substructure, after every peer was handed it.

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_fr_dlci.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;

// The DLCI ioctl substructure (M_IFSTATE, freed by the ifstate layer).
struct if_pfe_dlci_subs {
	rts_ifstate_substruct head;
	dlci_node *node;
	uint16_t devindex;
	uint32_t devgen;	// a device made again under the index is another
	uint32_t iflindex;
	uint32_t unit_chan;
	uint16_t state;
	uint16_t dlci;
	uint32_t l1index;
	uint32_t chan;
	uint8_t fpc;
	uint8_t op;		// the message op (if_pfe_remap_cmd)
	uint8_t flags;		// IF_PFE_DLCI_QUEUED
};
inline constexpr uint8_t IF_PFE_DLCI_QUEUED = 0x1;

// The DLCI of a Q.922 address word (most significant byte = octet 1): the
// 10 bits of the 2-octet form, the 16 of the 3-octet form, the low 16 of
// the 4-octet form's 23. The word and the channel cell are passed back as
// the request holds them.
void if_pfe_ds0_dlci_index(const dlci_request *rq, uint32_t *dlci, uint32_t *addr,
    uint32_t **chan);

// The level-1 index of a unit: its unit channel's global index on a
// device that schedules per unit, else the device's channel number.
uint32_t if_get_dlcivlan_l1index(const ifl *l);

// The channel ioctl of frame-relay devices (the ifc_ioctl handler): op 1
// add, 2 delete, 3 the channel the frame-relay layer keeps for the DLCI
// into the request's cell, 4 update. 0; EINVAL without device or request
// or for another op; the mapping's error (nothing kept); ENOMEM for the
// substructure, with the mapping kept.
[[nodiscard]] int if_msg_dlci_ioctl(ifl *l, int op, void *unused, void *request);

// The completion of a DLCI ioctl substructure: a delete's channel index
// (and unit channel) become free.
void if_msg_dlci_ioctl_op_done(rts_ifstate_substruct *node, int op, int forced);

// One DLCI to one peer during a full update, from the frame-relay layer's
// node; 0 when the peer takes no such message.
[[nodiscard]] int if_msg_send_dlci_ioctl(ifd *d, pfe_peer *peer, dlci_node *node, int command);

// The DLCI part of a device's full update to one peer: with resync every
// DLCI of the device, the queued ioctls then only passed; otherwise the
// queued ioctls sent. The queued DLCI-0 group releases are passed after
// them. The first error.
[[nodiscard]] int if_msg_dlci_map_ifdupdate(ifd *d, pfe_peer *peer, int resync);

// The channel entry of a frame-relay unit with a DLCI of its own on a
// device with a channel ioctl: the object item {4, 2, channel} (the
// channel the ioctl finds for the DLCI, 0 when it fails), then the unit's
// scheduled-DLCI items, appended to info at offset; their length (with a
// null info only the length). 0 for any other unit.
inline constexpr uint32_t IF_OBJ_DLCI_CHAN = 2;
struct if_info;
int if_pfe_dlci_chan_info(ifl *l, if_info *info, uint32_t offset);

} // namespace kernel
