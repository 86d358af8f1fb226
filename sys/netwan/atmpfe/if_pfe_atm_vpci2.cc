// Circuits of second-generation "at-" devices: an add reserves the VC
// index and cookie and waits on the retry queue; each engine is sent the
// circuit's OPEN_VC when its record reaches it, and the card's reply
// confirms the circuit. Closes are queued on the circuit's record; a
// delete leaves the close to each engine's removal of the record.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "net/if_vc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vp.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Turns circuit requests into messages for the card along two paths that meet in the vpci_node.
// Unit requests enter through if_pfe_atm_vpci2_action, which fills the node and queues ioctls on
// its vn_vc. The update and delete routines further down run for one peer at a time and build
// their messages from that node, or from a delete identity. An add has to come before an open,
// since the open reads the index, key and traffic bytes that the add left behind. The cookie
// carries the VC index in its upper 16 bits and format bits below.
constexpr uint16_t PIC_661 = 661;
// Or'd into vn_chan_flag, the same field in which f4 tests ATM_F4_CHAN.
constexpr uint8_t KIND_PACKET = 0x01, KIND_CELL = 0x02;
// The mode a queued close carries, picked by corra_delete from the operation and the unit's
// encapsulation.
constexpr uint8_t MODE_PLAIN = 0, MODE_CELL = 1, MODE_XC_PORT = 3, MODE_XC_VPI = 4;
enum : int { RTM_OP_ADD = 1, RTM_OP_CHANGE = 2 };

bool
f4(const vpci_node *n)
{
	return n->vn_chan_flag & ATM_F4_CHAN;
}

// An F4 channel gets 8 whatever its encapsulation, so that test has to stay ahead of the switch.
// The node may be null, in which case cell relay falls back to 3, the same id as CCC.
uint8_t
fmtid(uint8_t encaps, uint32_t vpi, uint32_t vci, const vpci_node *n)
{
	if (n != nullptr && f4(n))
		return 8;
	switch (encaps) {
	case ATMU_VCMUX:
		// Plain VC multiplexing has one special circuit: 0.16 gets 5, while 0.17 or 1.16 gets 1.
		return vpi == 0 && vci == 16 ? 5 : 1;
	case ATMU_PPP_VCMUX:
		return 9;
	case ATMU_PPP_LLC:
		return 10;
	case ATMU_CCC:
		return 3;
	case ATMU_CELL_RELAY:
		return n != nullptr && (n->vn_flags & VN_TRUNK) ? 14 : 3;
	case ATMU_TCC:
		return 19;
	case ATMU_ETHER:
		return 6;
	case ATMU_CCC43:
		return 4;
	case ATMU_VPLS:
		return 11;
	case ATMU_PPP_MLLLC:
		return 12;
	case ATMU_PPPOE:
		return 13;
	// An encapsulation with no entry is not refused; it is given id 0.
	default:
		return 0;
	}
}

// The low bits of cookie word 0.
uint32_t
cookie_bits(const ifd *d, const aifl *u)
{
	const uint8_t cm = u != nullptr ? u->al_cellmode : 0;
	if (d->ifd_pictype == PIC_661)
		return 0x280;
	if (cm & 0x1)
		return 0x340;
	if (cm & 0x6)
		return 0x540;
	return 0x140;
}

// Reserves the index through atm_get_fmthdr, which also stores the index and format id in the
// node, then builds the cookie from the index and cookie_bits rather than from the returned
// header. Index 5 with the default bits gives 0x00050140. When the circuit is already open the
// caller gets that circuit's cookie back; other failures hand back 0xffffffff.
int
alloc_resource(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, vpci_node *n)
{
	static const char fn[] = "if_pfe_atm_vpci2_add_alloc_resource";
	// On a replica the incoming cookie names the index to use, so it has to be read before the
	// cookie is cleared below.
	if (vlx_cap_p->is_state_replica)
		n->vn_ifvc_index = uint16_t(*cookie);
	*cookie = 0;
	n->vn_cookie2 = 0;
	uint32_t hdr = 0;
	// The key holds the VPI in bits 16 to 27 and the VCI in the low 16 bits: 0x00010020 is circuit
	// 1.32.
	const uint32_t vpi = key >> 16 & 0xfff, vci = key & 0xffff;
	const int e = atm_get_fmthdr(d, vpi, vci, l->ifl_encaps, n, &hdr);
	if (e == EADDRINUSE) {
		if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) vci(%d.%d) already opened\n", fn, d->ifd_name,
		    int(vpi), int(vci));
		*cookie = hdr;
		return e;
	}
	if (e != 0) {
		if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) atm_get_fmhdr failed\n", fn, d->ifd_name);
		*cookie = hdr;
		return e;
	}
	*cookie = uint32_t(n->vn_ifvc_index) << 16 | cookie_bits(d, atm_ifl(l));
	return 0;
}

// Serves both steps of an ordinary circuit. ATM_ADD_VC only reserves and fills in the node, and no
// message is queued for it here; ATM_OPEN_VC queues the open message on the node's circuit. Both
// finish on the pending queue, and an error before that point returns without queuing the node
// there.
int
vpci2_add(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, const uint8_t *params, vpci_node *n,
    int op)
{
	static const char fn[] = "if_pfe_atm_vpci2_add";
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) ifdindex=#%d *cookie=0x%x, vci %d.%d, action %s\n",
	    fn, d->ifd_name, int(d->ifd_index), *cookie, int(key >> 16 & 0xfff), int(key & 0xffff),
	    atm_vpci_action_name(op));
	if (n == nullptr)
		return EINVAL;
	n->vn_hdrlen = 8;
	if (op == ATM_ADD_VC) {
		if (int e = if_pfe_atm_vpci2_add_check_params(l, params)) {
			kern_log(LOG_ERR, "%s: vc parameter check failed, retval = %d\n", fn, e);
			return e;
		}
		if (int e = alloc_resource(l, d, key, cookie, n)) {
			kern_log(LOG_ERR, "%s: allocation of resources failed, retval = %d\n", fn, e);
			return e;
		}
		// Has to follow alloc_resource, which zeroes vn_cookie2 and sets the index in the node.
		// The word is stored in big-endian order.
		n->vn_cookie2 = be32(if_pfe_corra_compute_cookie_low(l, n, params));
		// The conditional takes the whole "or" as its test, so either cell relay or an F4 channel
		// selects KIND_CELL. Or'ing the result in keeps the ATM_F4_CHAN bit that f4 reads.
		n->vn_chan_flag |= l->ifl_encaps == ATMU_CELL_RELAY || f4(n) ? KIND_CELL : KIND_PACKET;
	} else if (op == ATM_OPEN_VC) {
		uint8_t p[ATM_IOCTL_PAYLOAD];
		// Without new parameters the open is built from the traffic bytes kept in the node.
		uint8_t *b = params != nullptr ? const_cast<uint8_t *>(params) : n->vn_traffic;
		if (int e = if_pfe_atm_vpci2_add_fill_ipc_msg(n, b, key, p)) {
			kern_log(LOG_ERR, "%s: error %d when formulating ipc OPEN_VC message\n", fn, e);
			return e;
		}
		if (int e = if_msg_atm_ioctl_ifvc_request(&n->vn_vc, d->ifd_index, d->ifd_fpc,
		        ATM_IOCTL_CORRA_OPEN_VC, p)) {
			kern_log(LOG_ERR, "%s: error %d when queuing ifss on ifvc.  vpci 0x%x\n", fn, e,
			    key);
			return e;
		}
	} else {
		kern_log(LOG_ERR, "%s: error, unexpected action %s (%d)", fn, atm_vpci_action_name(op),
		    op);
		return EOPNOTSUPP;
	}
	// Failing to join the queue is only logged; the add or open itself still reports success.
	if (atm_add_to_pending_op_queue(n) != 0)
		kern_log(LOG_WARNING, "%s: unable to add to pending ops queue, vpci=0x%x\n", fn, key);
	return 0;
}

// Common end of ordinary circuits and cross-connects. Callers may pass a null unit or node, as the
// cross-connect path does when its cookie finds nothing, and get EINVAL.
int
corra_delete(ifl *l, vpci_node *n, int op)
{
	static const char fn[] = "if_pfe_corra_delete";
	if (l == nullptr || n == nullptr) {
		kern_log(LOG_ERR, "%s: bad parameter ifl 0x%x, vn 0x%x \n", fn,
		    unsigned(uintptr_t(l)), unsigned(uintptr_t(n)));
		return EINVAL;
	}
	ifd *d = l->ifl_ifd;
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s)ifdindex=%d,cookie=0x%x, vci %d.%d, action %s \n",
	    fn, d->ifd_name, int(d->ifd_index), be32(n->vn_cookie), int(n->vn_vpci >> 16 & 0xfff),
	    int(n->vn_vpci & 0xffff), atm_vpci_action_name(op));
	// Comes off the retry queue first, so that no retry acts on a circuit that is being closed.
	if (n->vn_pending != nullptr)
		atm_rem_from_pending_op_queue(n);
	// Only a close uses the mode. For a delete the switch merely confirms that the operation is a
	// known one.
	uint8_t mode;
	switch (op) {
	case ATM_DELETE_VC:
	case ATM_CLOSE_VC:
		mode = l->ifl_encaps == ATMU_CELL_RELAY ? MODE_CELL : MODE_PLAIN;
		break;
	case ATM_DELETE_CRPORT:
	case ATM_CLOSE_CRPORT:
		mode = MODE_XC_PORT;
		break;
	case ATM_DELETE_CRVPI:
	case ATM_CLOSE_CRVPI:
		mode = MODE_XC_VPI;
		break;
	default:
		kern_log(LOG_WARNING, "%s:%d: ifd %s: unexpected action %d \n", fn, __LINE__,
		    d->ifd_name, op);
		return EINVAL;
	}
	// A delete closes nothing here: each engine closes the circuit as its
	// record leaves, and the index comes back after all of them did. The
	// node keeps the index (its cookie is the card's once it answered).
	if (op == ATM_DELETE_VC || op == ATM_DELETE_CRPORT || op == ATM_DELETE_CRVPI)
		return atm_delayed_clear_vcindex(l, n->vn_ifvc_index);
	// A close that can't be queued is logged, and the caller still sees 0.
	if (int e = if_msg_atm_close_vc(d, &n->vn_vc, n->vn_ifvc_index, 0, mode))
		kern_log(LOG_ERR, "%s:(%s) close VC FAILED: error %d\n", fn, d->ifd_name, e);
	return 0;
}

// Flag 0x2 on either the device or the unit is enough to count as down.
bool
down(const ifd *d, const ifl *l)
{
	return (d->ifd_ifflags & 0x2) || (l->ifl_flags & 0x2);
}

// A cross-connect's node: its index and cookie reserved, a cell circuit
// in the device's tree. The cookie word carries the replica's index in.
int
if_pfe_atm_crvpi2_add_alloc_resources(ifl *l, ifd *d, uint32_t key, uint32_t *cookie,
    vpci_node **out)
{
	static const char fn[] = "if_pfe_atm_crvpi2_add_alloc_resources";
	// M_NOWAIT means the allocation can fail instead of sleeping. M_ZERO matters too, because
	// vn_chan_flag is or'd into below and must start at zero.
	auto *n = static_cast<vpci_node *>(malloc(sizeof(vpci_node), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (n == nullptr) {
		kern_log(LOG_ERR, "%s: Can't allocate vci node - out of memory \n", fn);
		return ENOMEM;
	}
	if (vlx_cap_p->is_state_replica)
		n->vn_ifvc_index = uint16_t(*cookie);
	const uint32_t vpi = key >> 16 & 0xfff, vci = key & 0xffff;
	uint32_t hdr = 0;
	if (int e = atm_get_fmthdr(d, vpi, vci, l->ifl_encaps, n, &hdr)) {
		if (e == EADDRINUSE)
			if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) vci(%d.%d) already opened\n", fn,
			    d->ifd_name, int(vpi), int(vci));
		else
			if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) atm_get_fmhdr failed\n", fn, d->ifd_name);
		*cookie = hdr;
		// The node isn't in the tree yet, so it is still owned here and has to be freed here.
		free(n, M_DEVBUF);
		return e;
	}
	*cookie = hdr;
	n->vn_cookie2 = be32(d->ifd_pictype == PIC_661 ? 0x02000000u : 0x10000000u);
	n->vn_chan_flag |= KIND_CELL;
	n->vn_hdrlen = 8;
	// Copied out now because atm_add_vci_to_ifd may free the node, and the error path still needs
	// the index to give it back.
	const uint16_t index = n->vn_ifvc_index;
	if (int e = atm_add_vci_to_ifd(l, n, key, cookie)) {
		// A node another unit holds the key of was freed by the tree.
		if (e != EADDRINUSE)
			free(n, M_DEVBUF);
		(void)atm_clear_vcifindex(d, index);
		return e;
	}
	*out = n;
	return 0;
}

// The queued ioctls of a circuit to an engine that was just sent its
// fresh OPEN_VC (value: whether the circuit is open there): an OPEN_VC
// while it is open is the one the engine already has, and is not sent
// again; the others follow in order.
int
replay_after_open(void *arg, rts_ifstate_substruct *node, int op)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *open = static_cast<bool *>(a->value);
	const auto *r = reinterpret_cast<const atm_ioctl_rec *>(node);
	if (r->ai_head.subtype == ATM_SUBS_IOCTL) {
		if (r->ai_op == ATM_IOCTL_CORRA_OPEN_VC) {
			if (*open)
				return 0;
			*open = true;
		} else if (r->ai_op == ATM_IOCTL_CLOSE_VC) {
			*open = false;
		}
	}
	return if_msg_atm_ioctl_ifvc_update(arg, node, op);
}

} // namespace

// Reserves a VC index and builds the header word from it and the format id: index 5 with id 1
// gives 0x00050100. The output is set to 0xffffffff first, so an early error never leaves an old
// cookie there. The node may be null except on a replica, which takes its index from it.
int
atm_get_fmthdr(ifd *d, uint32_t vpi, uint32_t vci, uint8_t encaps, vpci_node *n,
    uint32_t *cookie)
{
	static const char fn[] = "atm_get_fmthdr";
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) vpi=%d vci=%d encaps=%d\n", fn, d->ifd_name,
	    int(vpi), int(vci), int(encaps));
	*cookie = 0xffffffff;
	const bool replica = vlx_cap_p->is_state_replica != 0;
	uint16_t index = 0;
	if (replica) {
		if (n == nullptr) {
			kern_log(LOG_CRIT, "%s(%s): no vpci node\n", fn, d->ifd_name);
			return EBADF;
		}
		index = n->vn_ifvc_index;
		// A replica claims the index it was given, while otherwise the next call picks one, so
		// that both sides number the circuit alike.
		if (int e = atm_set_vcifindex(d, index))
			return e;
	} else if (int e = atm_get_vcifindex(d, &index)) {
		return e;
	}
	uint32_t have = 0;
	// Looks for a circuit already using this index, with the format bits left at zero in the
	// cookie searched for.
	if (atm_vpci_find(d, uint32_t(index) << 16, &have, nullptr, 0) != nullptr) {
		if_pfe_atm_trace(d, ATM_TR_VC,
		    "%s:(%s) VC already opened: vpi=%d vci=%d cookie=0x%x \n", fn, d->ifd_name,
		    int(vpi), int(vci), have);
		// Only an index picked in this call is given back; a replica's index was chosen elsewhere.
		if (!replica)
			(void)atm_clear_vcifindex(d, index);
		*cookie = have;
		return EADDRINUSE;
	}
	const uint8_t id = fmtid(encaps, vpi, vci, n);
	if (n != nullptr) {
		n->vn_ifvc_index = index;
		n->vn_fmtid = id;
	}
	*cookie = uint32_t(index) << 16 | uint32_t(id) << 8;
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) fmthdr=0x%x vcindx=0x%x fmtid=0x%x\n", fn,
	    d->ifd_name, *cookie, unsigned(index), unsigned(id));
	return 0;
}

// The add and open branches refuse a null unit here because their handlers read it at once; the
// delete branches leave that check to corra_delete. Cross-connects ignore the node argument: an
// add makes its own, and later steps find it by cookie.
int
if_pfe_atm_vpci2_action(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, const uint8_t *params,
    vpci_node *n, int op)
{
	switch (op) {
	case ATM_ADD_VC:
	case ATM_OPEN_VC:
		return l != nullptr ? vpci2_add(l, d, key, cookie, params, n, op) : EINVAL;
	case ATM_DELETE_VC:
	case ATM_CLOSE_VC:
		return if_pfe_atm_vpci2_delete(l, n, op);
	case ATM_ADD_CRPORT:
	case ATM_OPEN_CRPORT:
	case ATM_ADD_CRVPI:
	case ATM_OPEN_CRVPI:
		return l != nullptr ? if_pfe_atm_crvpi2_add(l, d, key, cookie, params, op) : EINVAL;
	case ATM_DELETE_CRPORT:
	case ATM_CLOSE_CRPORT:
	case ATM_DELETE_CRVPI:
	case ATM_CLOSE_CRVPI:
		return if_pfe_atm_crvpi2_delete_new(l, cookie, op);
	default:
		return EOPNOTSUPP;
	}
}

// The VPI must already be configured on the device, or both add and open end in ENODEV before
// anything is reserved. The add puts a new node in the device's tree, and the open looks it up
// there by cookie.
int
if_pfe_atm_crvpi2_add(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, const uint8_t *params,
    int op)
{
	static const char fn[] = "if_pfe_atm_crvpi2_add";
	if_pfe_atm_trace(d, ATM_TR_VC, "%s:(%s) ifdindex=#%d action %s (%d), *cookie=0x%x vci %d.%d \n",
	    fn, d->ifd_name, int(d->ifd_index), atm_vpci_action_name(op), op, *cookie,
	    int(key >> 16 & 0xfff), int(key & 0xffff));
	if (atmvp_find(d, uint16_t(key >> 16 & 0xfff)) == nullptr) {
		if_pfe_atm_trace(d, ATM_TR_IPC, "%s:(%s) Can not find vpi node (%d)\n", fn,
		    d->ifd_name, int(key >> 16 & 0xfff));
		return ENODEV;
	}
	if (if_pfe_atm_area(d) == nullptr)
		return EINVAL;
	if (int e = if_pfe_atm_crvpi2_add_check_params(l, params))
		return e;
	switch (op) {
	case ATM_ADD_CRPORT:
	case ATM_ADD_CRVPI: {
		vpci_node *n = nullptr;
		if (int e = if_pfe_atm_crvpi2_add_alloc_resources(l, d, key, cookie, &n))
			return e;
		// The node and its index stay reserved while the device or unit is down; the circuit just
		// isn't put on the pending queue.
		if (down(d, l))
			return ATM_REPLY_PENDING;
		if (atm_add_to_pending_op_queue(n) != 0)
			kern_log(LOG_WARNING, "%s:(%s) unable to add to pending ops queue, vpci=0x%x, "
			    "action=%d\n", fn, d->ifd_name, key, op);
		return 0;
	}
	case ATM_OPEN_CRPORT:
	case ATM_OPEN_CRVPI: {
		if (down(d, l)) {
			if_pfe_atm_trace(d, ATM_TR_VC, "%s: action %s, we are in IFF_DOWN skip sending "
			    "CLOSE_VC IOCTL \n", fn, atm_vpci_action_name(op));
			return ATM_REPLY_PENDING;
		}
		// From here on the node's own key, vn_vpci, is used in place of the key argument.
		vpci_node *n = vpci_node_from_vpci_tree(l, *cookie);
		if (n == nullptr) {
			kern_log(LOG_ERR, "%s: (%s.%d) Can not find vpci node (cookie 0x%x)\n", fn,
			    d->ifd_name, int(l->ifl_unit), *cookie);
			return ENODEV;
		}
		uint8_t p[ATM_IOCTL_PAYLOAD];
		uint8_t *b = params != nullptr ? const_cast<uint8_t *>(params) : n->vn_traffic;
		(void)if_pfe_atm_crvpi2_add_fill_ipc_msg(n, b, n->vn_vpci, p, op);
		if (int e = if_msg_atm_ioctl_ifvc_request(&n->vn_vc, d->ifd_index, d->ifd_fpc,
		        ATM_IOCTL_CORRA_OPEN_VC, p)) {
			kern_log(LOG_ERR, "%s: error %d when queuing ifss on ifvc.  vpci 0x%x\n", fn, e,
			    n->vn_vpci);
			return e;
		}
		if (atm_add_to_pending_op_queue(n) != 0)
			kern_log(LOG_WARNING, "%s:(%s) unable to add to pending ops queue, vpci=0x%x, "
			    "action=%d\n", fn, d->ifd_name, n->vn_vpci, op);
		return 0;
	}
	default:
		kern_log(LOG_ERR, "%s: error, unexpected action %s (%d)", fn, atm_vpci_action_name(op),
		    op);
		return EOPNOTSUPP;
	}
}

int
if_pfe_atm_vpci2_delete(ifl *l, vpci_node *n, int op)
{
	return corra_delete(l, n, op);
}

int
if_pfe_atm_crvpi2_delete_new(ifl *l, uint32_t *cookie, int op)
{
	vpci_node *n = l != nullptr ? vpci_node_from_vpci_tree(l, *cookie) : nullptr;
	return corra_delete(l, n, op);
}

// Brings one engine up to date with one circuit. An add sends a freshly built open straight to the
// peer and then replays the queued ioctls; a change only passes on what is queued. If the open
// can't be built or sent, the error is logged, 0 is returned and the queue is not replayed.
int
if_pfe_atm_ifvc_update(ifvc *vc, int op, pfe_peer *peer)
{
	static const char fn[] = "if_pfe_atm_ifvc_update";
	if (peer == nullptr || vc == nullptr)
		return if_pfe_atm_no_peer(peer == nullptr ? "peer" : "circuit");
	// The cast relies on the ifvc being the first member of vpci_node.
	auto *n = reinterpret_cast<vpci_node *>(vc);
	ifl *l = vc->ifvc_ifl;
	if (l == nullptr)
		return EINVAL;
	ifd *d = l->ifl_ifd;
	if (d == nullptr)
		return if_pfe_atm_no_peer("device");
	if (op == RTM_OP_ADD) {
		uint8_t p[ATM_IOCTL_PAYLOAD];
		// A cross-connect's open is its own form, by its kind.
		const aifl *u = atm_ifl(l);
		// Only a cell relay unit can be a cross-connect; other encapsulations give 0 and normally
		// take the ordinary form.
		const uint8_t xc = l->ifl_encaps == ATMU_CELL_RELAY && u != nullptr ? u->al_xckind : 0;
		if (xc == ATM_XC_VP || xc == ATM_XC_PORT) {
			(void)if_pfe_atm_crvpi2_add_fill_ipc_msg(n, n->vn_traffic, n->vn_vpci, p,
			    xc == ATM_XC_VP ? ATM_ADD_CRVPI : ATM_ADD_CRPORT);
		} else if (int e = if_pfe_atm_vpci2_add_fill_ipc_msg(n, n->vn_traffic, n->vn_vpci,
		    p)) {
			kern_log(LOG_ERR, "%s: error %d when forming the vc open message\n", fn, e);
			return 0;
		}
		if (int e = if_msg_atm_ioctl_send(peer, p, ATM_IOCTL_CORRA_OPEN_VC, d->ifd_index,
		        d->ifd_fpc)) {
			kern_log(LOG_ERR, "%s: error %d when sending IPC to PIC %u for ifd %s\n", fn, e,
			    unsigned(d->ifd_fpc), d->ifd_name);
			return 0;
		}
	} else if (op != RTM_OP_CHANGE) {
		kern_log(LOG_ERR, "%s:%d: unsupported RTM %s (%d)\n", fn, __LINE__, rtm_op_str(op),
		    op);
		return EINVAL;
	}
	if (vc->ifvc_ifstate == nullptr)
		return 0;
	if (op == RTM_OP_ADD) {
		// Starts as true because the open was sent just above, which lets replay_after_open drop
		// the queued duplicate.
		bool open = true;
		(void)peer_ifs_substruct_update_with_args(peer, vc->ifvc_ifstate, ATM_SUBS_IOCTL, &open,
		    replay_after_open);
	} else {
		(void)peer_ifs_substruct_update_with_args(peer, vc->ifvc_ifstate, ATM_SUBS_IOCTL,
		    nullptr, if_msg_atm_ioctl_ifvc_update);
	}
	return 0;
}

// Creates the path on one engine. Shaping goes along only when ATMVP_SHAPED is set; otherwise a
// null shape is passed. A change sends nothing, and a failed send is logged but returns 0.
int
if_pfe_atm_ifvp_update(ifvp *vp, int op, pfe_peer *peer)
{
	static const char fn[] = "if_pfe_atm_ifvp_update";
	if (peer == nullptr || vp == nullptr || vp->ifvp_ifd == nullptr)
		return if_pfe_atm_no_peer(peer == nullptr ? "peer" : vp == nullptr ? "path" : "device");
	if (op == RTM_OP_CHANGE)
		return 0;
	if (op != RTM_OP_ADD) {
		kern_log(LOG_ERR, "%s: unsupported RTM %s (%d)\n", fn, rtm_op_str(op), op);
		return EINVAL;
	}
	const auto *p = reinterpret_cast<const atmvp *>(vp);
	atm_vp_shaping shape{};
	const bool shaped = vp->ifvp_flags & ATMVP_SHAPED;
	if (shaped) {
		// The shape is kept as raw bytes, so its words are copied out instead of being read
		// through a cast that would need alignment.
		memcpy(&shape.vs_peak, p->vp_shape + VPSH_PCR, 4);
		memcpy(&shape.vs_sustained, p->vp_shape + VPSH_SCR, 4);
		uint32_t mbs;
		memcpy(&mbs, p->vp_shape + VPSH_MBS, 4);
		shape.vs_burst = uint16_t(mbs);
		shape.vs_peak_limit = p->vp_shape[VPSH_PCRL];
		shape.vs_kind = p->vp_shape[VPSH_TOS];
	}
	ifd *d = vp->ifvp_ifd;
	if (int e = if_msg_corra_create_vpi(peer, d, vp->ifvp_vpi, shaped ? &shape : nullptr))
		kern_log(LOG_ERR, "%s: error %d when sending IPC to PIC %u for ifd %s\n", fn, e,
		    unsigned(d->ifd_fpc), d->ifd_name);
	return 0;
}

// Works from the delete identity alone and never touches the node. Unlike the update, it returns a
// send error to its caller.
int
if_pfe_atm_ifvc_delete(pfe_peer *peer, const rts_ifvc_del_ident *del)
{
	static const char fn[] = "if_pfe_atm_ifvc_delete";
	if (del == nullptr) {
		kern_log(LOG_WARNING, "%s:%d: NULL del_ident\n", fn, __LINE__);
		return EINVAL;
	}
	if (peer == nullptr)
		return if_pfe_atm_no_peer("peer");
	if (!del->atm_flag)
		return 0;	// the card never had it open
	uint8_t p[ATM_IOCTL_PAYLOAD];
	// The low 16 bits of atm_value are the VC index being closed.
	atm_close_vc_payload(p, uint16_t(del->atm_value), 0, del->atm_class);
	const int e = if_msg_atm_ioctl_send(peer, p, ATM_IOCTL_CLOSE_VC, del->devindex,
	    uint8_t(del->fpc));
	if (e != 0)
		kern_log(LOG_ERR, "%s:%d: failed to send CLOSE_VC IOCTL to ifvc %d, ifd %d,  slot %d",
		    fn, __LINE__, int(del->atm_value), int(del->devindex), int(del->fpc));
	return e;
}

int
if_pfe_atm_ifvp_delete(pfe_peer *peer, const rts_ifvp_del_ident *del)
{
	static const char fn[] = "if_pfe_atm_ifvp_delete";
	if (del == nullptr)
		return EINVAL;
	if (peer == nullptr)
		return if_pfe_atm_no_peer("peer");
	if (del->vpi == ATM_VPI_SPECIAL)
		return 0;
	// The payload is zeroed because only its first two bytes, the VPI, are filled in.
	uint8_t p[ATM_IOCTL_PAYLOAD] = {};
	memcpy(p, &del->vpi, 2);
	const int e = if_msg_atm_ioctl_send(peer, p, ATM_IOCTL_CORRA_CLOSE_VP, del->devindex,
	    uint8_t(del->fpc));
	if (e != 0)
		kern_log(LOG_ERR, "%s: send %s to NIC slot %d failed\n", fn,
		    "IFD_IOCTL_CORRA_CLOSE_VP", int(del->fpc));
	return e;
}

} // namespace kernel
