#pragma once
// Substructures a unit's or device's ifstate record carries to the
// engines: multipoint entries (kind 5) and channels (kind 11) of a unit,
// physical-option pass-through (kind 8) of a device. Each is allocated
// under M_IFSTATE by whoever queues it and freed by the ifstate layer when
// every client has seen it.

#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/malloc.h"

namespace kernel {

struct ifd;
struct ifl;
struct ifvc;

enum : uint8_t { IF_PFE_SUBS_MPT = 5, IF_PFE_SUBS_PASS_THRU = 8, IF_PFE_SUBS_CHANNEL = 11 };
enum : uint32_t { IF_PFE_SUBS_ADD = 1, IF_PFE_SUBS_DEL = 3 };

// A bundle unit's pending IFD-ioctl requests (kind 6) and an MFR unit's
// own (kind 7). The link-services media queues them and installs their
// senders here, so that an engine which meets only the unit's removal
// still takes what waits on its record, the bundle delete among it.
enum : uint8_t { IF_PFE_SUBS_ML_IOCTL = 6, IF_PFE_SUBS_MFR_IOCTL = 7 };
extern rts_subs_update_t if_pfe_ml_ioctl_sender;
extern rts_subs_update_t if_pfe_mfr_ioctl_sender;

// A zeroed substructure S (its rts_ifstate_substruct head first) of the
// kind, which the ifstate layer frees once every client has seen it; null
// without memory.
template <class S>
S *
if_pfe_subs_alloc(uint8_t kind)
{
	auto *s = static_cast<S *>(malloc(sizeof(S), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (s != nullptr) {
		s->head.subtype = kind;
		s->head.free_on_release = 1;
	}
	return s;
}

struct if_pfe_mpt_subs {
	rts_ifstate_substruct head;
	uint8_t fpc;
	uint32_t iflindex;
	uint32_t action;	// IF_PFE_SUBS_*
	uint32_t vpci;
};

struct if_pfe_chan_subs {
	rts_ifstate_substruct head;
	uint32_t action;
	uint32_t iflindex;
	uint32_t channel;
	uint32_t target;	// the channel's unit index, 0 none
	uint16_t key;
	uint16_t devindex;
};

struct if_pfe_pass_thru_subs {
	rts_ifstate_substruct head;
	uint32_t option;
	uint8_t value;
	uint16_t word;
};

// A circuit's multipoint entry, kept in *slot while it travels: made
// (size bytes, the entry first, zeroed, with the done callback) when
// there is none, then filled for the unit and queued on its record as an
// add or a delete (action IF_PFE_SUBS_*), the unit's change (128)
// reported. 0 with the entry in *out, or ENOMEM with nothing queued.
[[nodiscard]] int if_pfe_mpt_subs_queue(ifl *l, rts_ifstate_substruct **slot, uint32_t size,
    void (*done)(rts_ifstate_substruct *node, int op, int forced), uint32_t action,
    uint32_t vpci, if_pfe_mpt_subs **out);

// The key the engines know a frame-relay circuit of a multipoint unit by:
// the channel its device's channel context gave it when the device has a
// channel operation, else its DLCI number.
uint32_t if_pfe_mpt_dlci_chan(const ifd *d, const ifvc *vc);
// Every multipoint entry of a frame-relay multipoint unit sent to a peer
// that meets the unit for the first time (multipoint add, subtype 80), in
// circuit order; a send error is logged (traced) and ends the walk.
void ifl_pfe_resync_multipoint_ifl(ifl *l, pfe_peer *peer);
// A frame-relay unit that is not point-to-point: its circuits are its
// multipoint entries.
bool if_pfe_ifl_fr_multipoint(const ifl *l);

// The substructure callbacks (arg is the peer): the multipoint add or
// delete, the channel add or delete of the record.
int if_msg_ifl_multipoint_update(void *peer, rts_ifstate_substruct *node, int op);
int if_msg_ifl_channel_update(void *peer, rts_ifstate_substruct *node, int op);

// The device's ifstate record when it carries substructures, else null.
// A substructure queued on it is reported as a change of the device (16).
rts_ifstate *if_pfe_subs_record(const ifd *d);
void if_pfe_subs_queue(ifd *d, rts_ifstate_substruct *s);

// Queues a pass-through of a physical option on the device's record and
// reports the device change (16); ENOMEM, EINVAL without a record.
[[nodiscard]] int if_msg_set_pass_thru(ifd *d, uint32_t option, uint8_t value, uint16_t word);

// Opaque records a medium carries to the engines as they came (kind 21),
// sent as an IFD ioctl of their op with the data unconverted: queued on
// the device's record (0 without one, ENOMEM; at most 64 bytes taken,
// the rest zero) and delivered to a peer (arg) that takes IFD ioctls of
// the device's slot, whose queue is flushed after it.
enum : uint8_t { IF_PFE_SUBS_INPUT_IOCTL = 21 };
inline constexpr uint32_t IF_INPUT_IOCTL_DATA = 64;
struct if_pfe_input_ioctl_subs {
	rts_ifstate_substruct head;
	uint8_t fpc;
	uint16_t devindex;
	uint8_t op;
	uint8_t data[IF_INPUT_IOCTL_DATA];
};
[[nodiscard]] int if_msg_input_if_ioctl_request(ifd *d, uint8_t op, const uint8_t *data,
    uint32_t len);
int if_msg_input_if_ioctl_update(void *peer, rts_ifstate_substruct *node, int op);

// A device's DLCI-ioctl changes (kind 2): the sender of one to a peer
// (arg), and their delivery to the peer before the device's removal; 0
// without peer or record.
enum : uint8_t { IF_PFE_SUBS_DLCI_IOCTL = 2 };
// DLCI 0's group released by a device whose per-unit scheduling went off.
enum : uint8_t { IF_PFE_SUBS_DLCI0 = 12 };
int if_msg_dlci_ioctl_update(void *peer, rts_ifstate_substruct *node, int op);
[[nodiscard]] int if_pfe_send_ifd_delete_subs(pfe_peer *peer, rts_ifstate *record);

// Delivers the record's pending substructures of one kind to the peer
// through the callback; the first error.
[[nodiscard]] int if_pfe_subs_deliver(pfe_peer *peer, rts_ifstate *record, uint8_t kind,
    rts_subs_update_t fn);

} // namespace kernel
