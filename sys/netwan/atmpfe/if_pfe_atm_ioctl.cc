// ATM ioctls on the device's ifstate record: each engine and PIC peer
// takes them in the order they were asked.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/peer/pfe_proxy.h"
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

namespace {

// The multi-byte fields of each operation's payload: offset and width.
struct field {
	uint8_t off, width;
};
const field create_vpi[] = {{0, 2}};
const field open_vc[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 2}, {26, 2},
    {28, 2}};
const field close_vc[] = {{0, 4}, {4, 2}, {6, 2}};
// The cell-bundle size at 132 stays in the sender's order.
const field setrate[] = {{0, 4}, {4, 4}, {12, 2}, {14, 2}, {16, 2}};
const field vc_stats[] = {{0, 4}, {4, 2}, {6, 2}};
const field corra_open_vc[] = {{0, 4}, {4, 2}, {6, 2}, {8, 4}, {12, 4}, {16, 4}, {20, 2},
    {36, 2}, {40, 4}, {44, 4}, {48, 2}, {52, 4}, {56, 4}, {60, 2}, {64, 4}, {68, 4}, {72, 2},
    {76, 4}, {80, 4}, {84, 2}, {88, 4}, {92, 4}, {96, 2}, {100, 4}, {104, 4}, {108, 2},
    {112, 4}, {116, 4}, {120, 2}, {124, 4}, {128, 4}, {132, 2}, {134, 2}};
const field open_vp[] = {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}};
const field close_vp[] = {{0, 2}};
const field vp_stats[] = {{0, 4}, {6, 2}};
const field red_profile[] = {{2, 2}};

struct layout {
	const field *f;
	uint32_t n;
};
template <size_t N>
constexpr layout
of(const field (&f)[N])
{
	return {f, N};
}
const layout layouts[] = {
	{nullptr, 0}, of(create_vpi), of(open_vc), of(close_vc), of(setrate), {nullptr, 0},
	of(vc_stats), of(corra_open_vc), of(open_vp), of(close_vp), of(vp_stats), of(red_profile),
};

// Host order into the wire's big-endian order, field by field.
void
to_wire(uint8_t op, const uint8_t *payload, uint8_t *out)
{
	memcpy(out, payload, ATM_IOCTL_PAYLOAD);
	if (op >= sizeof(layouts) / sizeof(layouts[0]))
		return;
	const layout &l = layouts[op];
	for (uint32_t i = 0; i < l.n; i++) {
		const field &f = l.f[i];
		if (f.width == 4) {
			uint32_t v;
			memcpy(&v, payload + f.off, 4);
			be32_put(out + f.off, v);
		} else {
			uint16_t v;
			memcpy(&v, payload + f.off, 2);
			be16_put(out + f.off, v);
		}
	}
}

} // namespace

int
if_msg_atm_ioctl_send(pfe_peer *peer, const uint8_t *payload, uint8_t op, uint16_t devindex,
    uint8_t fpc)
{
	int error;
	uint8_t *p = ifm::build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_MSG_ATM_IOCTL_LEN, fpc, 1,
	    &error, 1);
	if (p == nullptr)
		return error;
	be32_put(p, devindex);
	p[4] = op;
	to_wire(op, payload, p + 8);
	return peer_send(peer, p);
}

int
if_msg_atm_ioctl_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *r = reinterpret_cast<const atm_ioctl_rec *>(node);
	if (a == nullptr || r == nullptr || r->ai_head.subtype != ATM_SUBS_IOCTL)
		return 0;
	return if_msg_atm_ioctl_send(a->peer, r->ai_payload, r->ai_op, r->ai_devindex, r->ai_fpc);
}

} // namespace kernel
