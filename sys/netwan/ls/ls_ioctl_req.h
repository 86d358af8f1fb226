#pragma once
// How an IFD-ioctl request leaves: straight to one peer (a resync), in one
// message to every peer of the device's FPC slot (the error and
// redundancy requests), or queued on the bundle unit's ifstate record,
// which each engine takes in order; a queued bundle or link delete frees
// what the PIC held only once every engine has taken it.

#include "ifjournal/rtsock_ifstate.h"
#include "net/ml/if_mlsubr.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netwan/ls/ls_ioctl.h"

namespace kernel {

struct ifd;
struct pfe_peer;
struct rnh;

inline constexpr uint8_t ML_SUBS_IOCTL = IF_PFE_SUBS_ML_IOCTL;	// kind of queued requests
inline constexpr uint8_t LS_SUBS_MFR_IOCTL = IF_PFE_SUBS_MFR_IOCTL;	// and of MFR ones

struct ml_ioctl_req {
	rts_ifstate_substruct mr_head;
	rts_ifstate *mr_owner;
	uint8_t mr_fpc;
	uint16_t mr_devindex;
	uint8_t mr_code;
	uint8_t mr_body[ML_IOCTL_BODY];		// host order, as built (MFR: its first 36)
	uint32_t mr_ifl_index;
	uint32_t mr_link_nh[ML_MAX_LINKS];	// next hops the delete's completion frees
	uint8_t mr_pic;
	uint32_t mr_porttype;
	uint32_t mr_parent_index;		// 0: no redundant parent
	uint32_t mr_parent_gen;
};

// Sends or queues one request for the bundle unit of device d (bundle may
// be null for code 15 and 26, which name the device). 0, ENOENT for no
// device, ENOMEM, or the peer layer's error.
[[nodiscard]] int if_pfe_ml_ioctl_request(ifd *d, ifl *bundle, uint8_t code,
    const uint8_t *body, pfe_peer *peer);
// A pending request on the record (codes 10 and 17 with their
// completion). 0 or ENOMEM (nothing queued).
[[nodiscard]] int if_pfe_ml_ioctl_add_substruct(rts_ifstate *record, uint16_t devindex,
    uint32_t ifl_index, uint8_t fpc, uint8_t code, const uint8_t *body, uint8_t pic,
    uint32_t porttype, uint32_t parent_index, uint32_t parent_gen);
// The sender of pending requests (arg: the peer): 0, or ENOMEM.
int if_pfe_ml_ioctl_update(void *peer, rts_ifstate_substruct *node, int op);
// The completion of a pending request, once no engine has it pending.
void if_pfe_ml_ioctl_alldone(rts_ifstate_substruct *node, int attached, int owner_deleted);

// The pending requests of a bundle unit offered to one peer (only marked
// delivered for op 1, which a resync serves), the peer flushed.
[[nodiscard]] int if_pfe_ml_ioctl_offer(ifl *l, int op, pfe_peer *peer);

// An MFR request (codes 20, 21, 24) of device d: to one peer at once (the
// peer flushed), else queued: the magic number on the device's record
// (reported changed with 16), the others on the unit's (0x80). 0, ENOENT
// for no device, EINVAL for no unit, ENOMEM, or the peer layer's error.
[[nodiscard]] int if_pfe_ls_mfr_send_ioctl(ifd *d, ifl *unit, uint8_t code, const uint8_t *body,
    pfe_peer *peer);
// A pending MFR request on the record: 0 or ENOMEM.
[[nodiscard]] int if_pfe_ls_mfr_ioctl_request(rts_ifstate *record, uint8_t fpc, uint8_t pic,
    uint16_t devindex, uint8_t code, const uint8_t *body);
// The sender of pending MFR requests (arg: the peer): 0 or ENOMEM.
int if_pfe_ls_mfr_ioctl_update(void *peer, rts_ifstate_substruct *node, int op);
// The per-peer update of a bundle PIC's device: its pending MFR requests
// (the magic number, which no resync repeats) sent to the peer.
[[nodiscard]] int if_pfe_ls_mlppp_ifdupdate(ifd *d, pfe_peer *peer, int op);
// A multilink PIC's device: nothing of it is sent (0).
[[nodiscard]] int if_pfe_ml_ifdupdate(ifd *d, pfe_peer *peer, int op);

// One holder's reference to a link next hop dropped; the last releases it
// and clears it from the redundant parent's table (when given).
void ls_link_nh_release(rnh *nh, uint8_t lindex, ifl *parent);

// The bundle's channel: a services channel on port type 73 (op 1 takes,
// op 3 gives back), the bundle id elsewhere; 0 after op 3.
inline constexpr uint16_t LS_PT_SERVICES = 73;
[[nodiscard]] int if_pfe_ml_channel_op(int op, uint32_t porttype, uint16_t bid,
    uint16_t *channel);

} // namespace kernel
