// ATM ioctls on the device's ifstate record: each engine and PIC peer
// takes them in the order they were asked.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFSTATE);

const char *
atm_ioctl_name(uint8_t op)
{
	static const char *const names[] = {
		nullptr, "IFD_IOCTL_ATM_CREATE_VPI", "IFD_IOCTL_ATM_OPEN_VC",
		"IFD_IOCTL_ATM_CLOSE_VC", "IFD_IOCTL_ATM_SETRATE", "IFD_IOCTL_ATM_RESET_VPI",
		"IFD_IOCTL_ATM_VC_STATS", "IFD_IOCTL_CORRA_OPEN_VC", "IFD_IOCTL_CORRA_OPEN_VP",
		"IFD_IOCTL_CORRA_CLOSE_VP", "IFD_IOCTL_CORRA_VP_STATS", "IFD_IOCTL_CORRA_RED_PROFILE",
	};
	return op >= 1 && op < sizeof(names) / sizeof(names[0]) ? names[op]
	    : "<IFD_IOCTL_ATM_UNKNOWN>";
}

int
if_msg_atm_ioctl_request(ifd *d, uint16_t devindex, uint8_t fpc, uint8_t op,
    const uint8_t *payload)
{
	if (d->ifd_ifstate == nullptr)
		return 0;
	auto *r = static_cast<atm_ioctl_rec *>(
	    malloc(sizeof(atm_ioctl_rec), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return ENOMEM;
	r->ai_head.subtype = ATM_SUBS_IOCTL;
	r->ai_head.free_on_release = 1;
	r->ai_owner = d->ifd_ifstate;
	r->ai_fpc = fpc;
	r->ai_devindex = devindex;
	r->ai_op = op;
	if (payload != nullptr)
		memcpy(r->ai_payload, payload, ATM_IOCTL_PAYLOAD);
	ifd_change(d, 16);
	rts_ifstate_substruct_request(d->ifd_ifstate, &r->ai_head, IFS_OP_ADD);
	return 0;
}

int
if_msg_atm_ioctl(ifd *d, uint8_t op, const uint8_t *payload)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	return if_msg_atm_ioctl_request(d, d->ifd_index, d->ifd_fpc, op, payload);
}

} // namespace kernel
