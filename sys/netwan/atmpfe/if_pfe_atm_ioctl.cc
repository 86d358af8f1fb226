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
#include "sys/syslog.h"
#include "sys/systm.h"
#include "net/if_vc.h"

namespace kernel {

// Carries ATM operations to engines and PICs, as records queued on an ifstate or as a message sent
// straight to one peer. The request functions copy a host-order payload into a record and queue it
// on the device's or the circuit's ifstate. The update functions turn such a record into a message
// for the peer they are given, and the field tables say which bytes change to wire order.
// Operation codes index both the names and the layouts, so the two tables must keep the same
// order.
MALLOC_DECLARE(M_IFSTATE);

// Code 2 gives IFD_IOCTL_ATM_OPEN_VC; 0 and codes from 12 up fail the range test and give the
// unknown text, which keeps the null first entry out of a log's %s.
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

namespace {

// Returns null when memory is short, since M_NOWAIT does not sleep. The payload is copied, so the
// caller's may live on the stack; a null one leaves zeros.
atm_ioctl_rec *
ioctl_rec(rts_ifstate *owner, uint16_t devindex, uint8_t fpc, uint8_t op, const uint8_t *payload)
{
	auto *r = static_cast<atm_ioctl_rec *>(
	    malloc(sizeof(atm_ioctl_rec), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return nullptr;
	r->ai_head.subtype = ATM_SUBS_IOCTL;
	r->ai_head.free_on_release = 1;
	r->ai_owner = owner;
	r->ai_fpc = fpc;
	r->ai_devindex = devindex;
	r->ai_op = op;
	if (payload != nullptr)
		memcpy(r->ai_payload, payload, ATM_IOCTL_PAYLOAD);
	return r;
}

} // namespace

int
if_msg_atm_ioctl_request(ifd *d, uint16_t devindex, uint8_t fpc, uint8_t op,
    const uint8_t *payload)
{
	if (d->ifd_ifstate == nullptr)
		return 0;
	atm_ioctl_rec *r = ioctl_rec(d->ifd_ifstate, devindex, fpc, op, payload);
	if (r == nullptr)
		return ENOMEM;
	ifd_change(d, 16);
	rts_ifstate_substruct_request(d->ifd_ifstate, &r->ai_head, IFS_OP_ADD);
	return 0;
}

// The record goes on the circuit's own ifstate; a circuit without one yields 0 with nothing
// queued. vc is dereferenced at once, so callers must rule out null first.
int
if_msg_atm_ioctl_ifvc_request(ifvc *vc, uint16_t devindex, uint8_t fpc, uint8_t op,
    const uint8_t *payload)
{
	if (vc->ifvc_ifstate == nullptr)
		return 0;
	atm_ioctl_rec *r = ioctl_rec(vc->ifvc_ifstate, devindex, fpc, op, payload);
	if (r == nullptr)
		return ENOMEM;
	ifvc_changed(vc);
	rts_ifstate_substruct_request(vc->ifvc_ifstate, &r->ai_head, IFS_OP_ADD);
	return 0;
}

// The handle stays in host order at offset 4, where the close_vc table lists a two-byte field;
// flags and vcmode are single bytes and need no entry there.
void
atm_close_vc_payload(uint8_t *p, uint16_t handle, uint8_t flags, uint8_t vcmode)
{
	memset(p, 0, ATM_IOCTL_PAYLOAD);
	memcpy(p + 4, &handle, 2);
	p[8] = flags;
	p[9] = vcmode;
}

int
if_msg_atm_close_vc(ifd *d, ifvc *vc, uint16_t handle, uint8_t flags, uint8_t vcmode)
{
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "if_msg_atm_close_vc(%s #%d) vc_cookie: 0x%x vcmode=0x%x\n",
		    d->ifd_name, int(d->ifd_index), unsigned(handle), unsigned(vcmode));
	uint8_t p[ATM_IOCTL_PAYLOAD];
	atm_close_vc_payload(p, handle, flags, vcmode);
	if (!if_pfe_atm_gen2(d))
		return if_msg_atm_ioctl(d, ATM_IOCTL_CLOSE_VC, p);
	if (vc == nullptr) {
		if (if_pfe_atm_traced(d, ATM_TR_IPC))
			kern_log(LOG_ERR, "%s:%d: corra requires IFVC. cookie 0x%x, flags 0x%x, "
			    "vcmode %d\n", "if_msg_atm_close_vc", __LINE__, unsigned(handle),
			    unsigned(flags), int(vcmode));
		return EINVAL;
	}
	// The circuit path bypasses if_msg_atm_ioctl, so it makes the same presence test itself; a
	// nonzero answer means nothing is queued and the caller sees 0.
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	return if_msg_atm_ioctl_ifvc_request(vc, d->ifd_index, d->ifd_fpc, ATM_IOCTL_CLOSE_VC, p);
}

// A null vc is refused on both generations, though the first one queues on the device;
// if_pfe_atm_vpci_change passes null when it has no node and gets EINVAL back.
int
if_msg_atm_setrate(ifd *d, ifvc *vc, const atm_rate_change &rc)
{
	static const char fn[] = "if_msg_atm_setrate";
	if (vc == nullptr) {
		if (if_pfe_atm_traced(d, ATM_TR_IPC))
			kern_log(LOG_ERR, "%s: ifvc is NULL \n", fn);
		return EINVAL;
	}
	uint8_t p[ATM_IOCTL_PAYLOAD] = {};
	memcpy(p + 0, &rc.rc_peak, 4);
	memcpy(p + 4, &rc.rc_sustained, 4);
	memcpy(p + 12, &rc.rc_handle, 2);
	memcpy(p + 14, &rc.rc_burst, 2);
	memcpy(p + 16, &rc.rc_weight, 2);
	int e;
	if (if_pfe_atm_gen2(d)) {
		memcpy(p + 132, &rc.rc_bundle_size, 2);
		p[147] = rc.rc_sar_mode;
		p[148] = rc.rc_bundle_timeout;
		e = if_pfe_msg_ifd_present(d) != 0 ? 0 :
		    if_msg_atm_ioctl_ifvc_request(vc, d->ifd_index, d->ifd_fpc, ATM_IOCTL_SETRATE, p);
	} else {
		e = if_msg_atm_ioctl(d, ATM_IOCTL_SETRATE, p);
	}
	if (e != 0 && if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "%s: error %d when queuing ifss on ifvc\n", fn, e);
	return e;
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
	// A width of 4 is converted as 32 bits and anything else as 16, so entries must use 4 or 2.
	// Single-byte fields are not listed.
	uint8_t off, width;
};
const field create_vpi[] = {{0, 2}};
const field open_vc[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 2}, {26, 2},
    {28, 2}};
const field close_vc[] = {{0, 4}, {4, 2}, {6, 2}};
// The cell-bundle size at 132 stays in the sender's order.
const field setrate[] = {{0, 4}, {4, 4}, {12, 2}, {14, 2}, {16, 2}};
const field vc_stats[] = {{0, 4}, {4, 2}, {6, 2}};
// From 40 on, eight groups of two 4-byte fields and one 2-byte field repeat every 12 bytes: group
// 7 starts at 40 + 7 * 12 = 124 and ends with the field at 132.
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
// Indexed by operation code. The empty entries at 0 and 5 mean no conversion, so an
// IFD_IOCTL_ATM_RESET_VPI payload goes out as it was built.
const layout layouts[] = {
	{nullptr, 0}, of(create_vpi), of(open_vc), of(close_vc), of(setrate), {nullptr, 0},
	of(vc_stats), of(corra_open_vc), of(open_vp), of(close_vp), of(vp_stats), of(red_profile),
};

} // namespace

// Host order into the wire's big-endian order, field by field.
void
atm_ioctl_to_wire(uint8_t op, const uint8_t *payload, uint8_t *out)
{
	// The whole payload is copied first, so single bytes, gaps and operations without a layout
	// pass unchanged. The loop then reads from payload and writes to out, which leaves a queued
	// record in host order for its next send.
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

namespace {

// The body holds the device index in 4 bytes, the operation at 4 and the payload from 8. When no
// buffer can be built, the error that build set is returned.
int
send(pfe_peer *peer, const uint8_t *payload, uint8_t op, uint16_t devindex, uint8_t fpc,
    uint32_t slot_valid)
{
	int error;
	uint8_t *p = ifm::build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_MSG_ATM_IOCTL_LEN, fpc, 1,
	    &error, slot_valid);
	if (p == nullptr)
		return error;
	be32_put(p, devindex);
	p[4] = op;
	atm_ioctl_to_wire(op, payload, p + 8);
	return peer_send(peer, p);
}

const atm_ioctl_rec *
record_of(void *arg, rts_ifstate_substruct *node)
{
	// The cast needs ai_head to be the first member of atm_ioctl_rec.
	auto *r = reinterpret_cast<const atm_ioctl_rec *>(node);
	return arg != nullptr && r != nullptr && r->ai_head.subtype == ATM_SUBS_IOCTL ? r : nullptr;
}

} // namespace

int
if_msg_atm_ioctl_send(pfe_peer *peer, const uint8_t *payload, uint8_t op, uint16_t devindex,
    uint8_t fpc)
{
	return send(peer, payload, op, devindex, fpc, 1);
}

int
if_msg_atm_ioctl_update(void *arg, rts_ifstate_substruct *node, int)
{
	const atm_ioctl_rec *r = record_of(arg, node);
	if (r == nullptr)
		return 0;
	return if_msg_atm_ioctl_send(static_cast<peer_substruct_args *>(arg)->peer, r->ai_payload,
	    r->ai_op, r->ai_devindex, r->ai_fpc);
}

// Unlike the device update, this passes 0 for slot_valid and logs a failure before returning it.
int
if_msg_atm_ioctl_ifvc_update(void *arg, rts_ifstate_substruct *node, int)
{
	const atm_ioctl_rec *r = record_of(arg, node);
	if (r == nullptr)
		return 0;
	const int e = send(static_cast<peer_substruct_args *>(arg)->peer, r->ai_payload, r->ai_op,
	    r->ai_devindex, r->ai_fpc, 0);
	if (e != 0)
		kern_log(LOG_ERR, "%s: error %d when sending IOCTL %s\n",
		    "if_msg_atm_ioctl_ifvc_update", e, atm_ioctl_name(r->ai_op));
	return e;
}

// Sends at once to the given peer, with no ifstate record and no presence test. A null shape
// leaves the shaping bytes and the flag at 16 zero.
int
if_msg_corra_create_vpi(pfe_peer *peer, ifd *d, uint16_t vpi, const atm_vp_shaping *shape)
{
	static const char fn[] = "if_msg_corra_create_vpi";
	if (vpi == ATM_VPI_SPECIAL) {
		if (if_pfe_atm_traced(d, ATM_TR_IPC))
			kern_log(LOG_DEBUG, "%s: skipping IOCTL for special VPI %d\n", fn, int(vpi));
		return 0;
	}
	uint8_t p[ATM_IOCTL_PAYLOAD] = {};
	memcpy(p + 2, &vpi, 2);
	if (shape != nullptr) {
		static const uint8_t tos[] = {ATM_TOS_UBR, ATM_TOS_102, ATM_TOS_101, ATM_TOS_103};
		memcpy(p + 4, &shape->vs_peak, 4);
		memcpy(p + 8, &shape->vs_sustained, 4);
		memcpy(p + 12, &shape->vs_burst, 2);
		p[14] = shape->vs_peak_limit;
		// The table is indexed by vs_kind and is not in numeric order: kind 1 gives ATM_TOS_102
		// and kind 2 ATM_TOS_101. A kind above 3 falls back to UBR instead of reading past the
		// end.
		p[15] = shape->vs_kind <= 3 ? tos[shape->vs_kind] : uint8_t(ATM_TOS_UBR);
		p[16] = 0x1;
	}
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "%s: CORRA_OPEN_VP: handle %d pcr %d scr %d mbs %d pcrl %d tos %d "
		    "flag %d\n", fn, int(vpi), int(shape ? shape->vs_peak : 0),
		    int(shape ? shape->vs_sustained : 0), int(shape ? shape->vs_burst : 0), int(p[14]),
		    int(p[15]), int(p[16]));
	return if_msg_atm_ioctl_send(peer, p, ATM_IOCTL_CORRA_OPEN_VP, d->ifd_index, d->ifd_fpc);
}

} // namespace kernel
