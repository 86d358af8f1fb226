// The DLCI tree of a frame-relay device as units and bindings use it
// (fr_var.h): the nodes are allocated here, mapped to channels through
// the device's channel context, filed as their unit's circuits and
// counted in the length of the device's full status report.

#include "netwan/fr/fr_var.h"

#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_chan.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Adds, removes, finds and switches the DLCI nodes of a frame-relay device. An address word is
// turned into its masked key, which finds the node in the device's tree, and the node leads to its
// unit, channel and counters. An add asks the channel context before it links the node; a delete
// takes the node apart once its last reference is gone. Status changes, for one node or by a walk
// over the tree, update the node's flag, its circuit's flag, the unit's active count and the
// unit's hard-down bit together.
MALLOC_DECLARE(M_RNODE);

namespace {

bool
replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

uint32_t
wall_seconds()
{
	return uint32_t(time_second);
}

// Operation op of the device's channel context on the node's DLCI: 0
// without a context.
int
chan_op(ifl *l, fr_dlci *n, int op)
{
	ifc *c = if_pfe_ifc_of(l->ifl_ifd);
	if (c == nullptr || c->ifc_ioctl == nullptr)
		return 0;
	// The request points at the node's own channel field, so a channel set before the add is
	// visible to the context and one it writes there stays with the node.
	dlci_request rq = {n->dn.dn_dlci, &n->dn.dn_chan, &n->dn};
	return c->ifc_ioctl(l, op, nullptr, &rq);
}

// The hard-down bit of the unit.
void
set_harddown(ifl *l, bool down)
{
	const bool was = (l->ifl_flags & FR_IFL_HARDDOWN) != 0;
	// Returning when nothing changes keeps ifl_change to real transitions.
	if (was == down)
		return;
	if (down)
		l->ifl_flags |= FR_IFL_HARDDOWN;
	else
		l->ifl_flags &= ~FR_IFL_HARDDOWN;
	ifl_change(l, 1);
}

} // namespace

int
fr_set_dlci_chan_from_info(uint32_t *chan, const net_request *rq)
{
	*chan = 0;
	// A request without additional information is no error: the channel stays 0.
	if (rq == nullptr || !net_req_has_addi(rq))
		return 0;
	// The unit's channel is the value of the record's first entry.
	auto *addi = static_cast<const if_obj_entry *>(net_req_addi(rq));
	if (addi == nullptr || net_req_type(rq) != IF_OBJ_IFL) {
		kern_log(LOG_ERR, "%s: replication information missing or not a unit's\n",
		    "fr_set_dlci_chan_from_info");
		return EINVAL;
	}
	*chan = addi[0].value;
	return 0;
}

// A repeated add by the owning unit only raises the reference count and leaves *out null although
// the result is 0; *out is set for a new node alone.
int
fr_dlci_add(ifl *l, fr_dlci **out, uint32_t hdlci)
{
	*out = nullptr;
	ifd *d = l->ifl_ifd;
	fr_dev *fd = fr_dev_of(d);
	fr_unit *fu = fr_unit_of(l);
	if (fd == nullptr || fu == nullptr)
		return EINVAL;
	const uint32_t key = fr_dlci_key(hdlci);
	if (!replicated() && !(l->ifl_flags & FR_IFL_P2P))
		set_harddown(l, false);
	if (fr_dlci *x = fr_tree_find(fd->fd_tree, key)) {
		if (x->dn.dn_ifl != l)
			return EADDRINUSE;
		if (x->dn_refs >= FR_DLCI_MAXREFS)
			return ERANGE;
		x->dn_refs++;
		fu->fu_active++;
		return 0;
	}
	const uint16_t elem = fr_key_elemsize(key);
	// Each DLCI adds its address length plus 3 bytes to the full status report, which is held to
	// the MTU: at 1496 bytes of 1500, a 2-byte address adds 5, makes 1501 and is refused. The
	// first DLCI of an empty tree skips the test.
	if (fd->fd_tree != nullptr && fd->fd_lmi.fullsize + elem > wan_ifd_mtu(d))
		return ENOSPC;
	auto *n = static_cast<fr_dlci *>(malloc(sizeof(fr_dlci), M_RNODE, M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	n->dn.dn_dlci = key;
	n->dn.dn_ifl = l;
	// A node starts active, so its first change is to inactive, which sets dn_inactive_since
	// before anything is subtracted from it.
	n->dn_flags = FR_DLCI_ACTIVE;
	n->dn_refs = 1;
	ifc *c = if_pfe_ifc_of(d);
	if (replicated() && c != nullptr && c->ifc_ioctl != nullptr) {
		// A backup takes the channel its master chose, from the
		// replicated request; without one a mapping context cannot.
		const net_request *rq = net_serving;
		// With no request being served the add is refused. If the request lacks the information,
		// only a context with IFC_F_MAPPED refuses; others go on with channel 0.
		int e = rq == nullptr ? EINVAL : 0;
		if (rq != nullptr && net_req_has_addi(rq)) {
			e = fr_set_dlci_chan_from_info(&n->dn.dn_chan, rq);
		} else if (rq != nullptr && (c->ifc_flags & IFC_F_MAPPED)) {
			kern_log(LOG_ERR, "%s: DLCI add failed on %s.%d, no replication info..",
			    "fr_dlci_add", d->ifd_name, int(l->ifl_unit));
			e = EINVAL;
		}
		if (e != 0) {
			free(n, M_RNODE);
			return e;
		}
	}
	// The node is not linked anywhere yet, so a refusal has only the allocation to undo.
	if (int e = chan_op(l, n, DLCI_IOCTL_ADD)) {
		free(n, M_RNODE);
		return e;
	}
	fr_tree_insert(&fd->fd_tree, n);
	fd->fd_lmi.fullsize = uint16_t(fd->fd_lmi.fullsize + elem);
	fu->fu_active++;
	// The circuit is filed by DLCI number, not by key: address bytes 0x18 0x41 arrive as the word
	// 0x4118, give the key 0x18410000 and the number 6 * 16 + 4 = 100.
	ifvc_add(l, &n->dn_vc, fr_key_dlci(key));
	// The routing engine's own traffic on the DLCI, beside the engines'.
	ifvc_alloc_local_stats(&n->dn_vc);
	n->dn_vc.ifvc_vcdlci = hdlci;
	if (if_pfe_platform_ifvc_config != nullptr)
		(void)if_pfe_platform_ifvc_config(&n->dn_vc, 1);
	*out = n;
	return 0;
}

void
fr_dlci_delete_node(ifl *l, uint32_t hdlci)
{
	fr_dev *fd = fr_dev_of(l->ifl_ifd);
	const uint32_t key = fr_dlci_key(hdlci);
	fr_dlci *x = fd != nullptr ? fr_tree_find(fd->fd_tree, key) : nullptr;
	KASSERT(x != nullptr && x->dn.dn_ifl == l, ("dn->dn_dlci == dlci && dn->dn_ifl == ifl"));
	if (x == nullptr || x->dn.dn_ifl != l)
		return;
	(void)chan_op(l, x, DLCI_IOCTL_DELETE);
	// This runs while the node is still linked, because it reports the circuit's change and may
	// put the unit hard down.
	fr_set_dlci_flag_status(x, false);
	if (--x->dn_refs > 0)
		return;
	fd->fd_lmi.fullsize = uint16_t(fd->fd_lmi.fullsize - fr_key_elemsize(key));
	fr_tree_remove(&fd->fd_tree, x);
	// The circuit record lies inside the node, so it has to leave the unit and give up its
	// statistics before the node's memory is freed.
	ifvc_detaching(&x->dn_vc);
	ifvc_remove(&x->dn_vc);
	// Every block goes with the node, a point-to-point unit's too: its
	// local blocks and the engines' blocks a statistics reply made.
	ifvc_free_stats(&x->dn_vc);
	free(x, M_RNODE);
}

int
is_fr_ifl(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && !is_aggregate_ifl(l) &&
	    if_pfe_fr_encaps(uint8_t(l->ifl_ifd->ifd_encaps)) ? 1 : 0;
}

fr_dlci *
dlci_node_from_dlci_tree(ifl *l, uint32_t hdlci)
{
	fr_dev *fd = l != nullptr ? fr_dev_of(l->ifl_ifd) : nullptr;
	KASSERT(fd != nullptr && fd->fd_tree != nullptr, ("root != NULL"));
	if (fd == nullptr)
		return nullptr;
	const uint32_t key = fr_dlci_key(hdlci);
	// The search can end at a node with another key, so both key and owner are compared. A
	// mismatch trips the assertion, or gives null where assertions are compiled out.
	fr_dlci *n = fr_tree_search(fd->fd_tree, key);
	const bool ours = n != nullptr && n->dn.dn_dlci == key && n->dn.dn_ifl == l;
	KASSERT(ours, ("dn->dn_dlci == hdlci && dn->dn_ifl == ifl"));
	return ours ? n : nullptr;
}

int
fr_dlci_update_qtree_result(ifl *l)
{
	// A member family may come before its unit's DLCI: a refusal, not a
	// stop, for a request of the routing socket.
	fr_dev *fd = l != nullptr ? fr_dev_of(l->ifl_ifd) : nullptr;
	if (fd == nullptr || fd->fd_tree == nullptr)
		return EINVAL;
	fr_dlci *n = fr_tree_find(fd->fd_tree, fr_dlci_key(wan_unit_field(l, &wan_unit::wu_addr)));
	if (n == nullptr)
		return EINVAL;
	// Without a channel context this is 0, so the update counts as done.
	return chan_op(l, n, DLCI_IOCTL_UPDATE);
}

// The key drops the C/R, congestion and DE bits, so the word may come straight from a received
// frame, as in fr_input. On a miss *out is left as it was.
ifl *
fr_dlci_find(ifd *d, uint32_t hdlci, fr_dlci **out)
{
	fr_dev *fd = fr_dev_of(d);
	fr_dlci *n = fd != nullptr ? fr_tree_find(fd->fd_tree, fr_dlci_key(hdlci)) : nullptr;
	if (n == nullptr)
		return nullptr;
	if (out != nullptr)
		*out = n;
	return n->dn.dn_ifl;
}

// Takes a tree key, not an address word; 0xffff means that no node has it.
uint32_t
fr_dlci_get_chan_key(ifd *d, uint32_t key)
{
	fr_dev *fd = fr_dev_of(d);
	fr_dlci *n = fd != nullptr ? fr_tree_find(fd->fd_tree, key) : nullptr;
	return n != nullptr ? (n->dn.dn_chan & 0xffff) : 0xffff;
}

uint32_t
fr_ifvc_chan(const ifvc *vc)
{
	return reinterpret_cast<const fr_dlci *>(vc)->dn.dn_chan & 0xffff;
}

ifvc *
fr_ifvc_get_from_channel(ifl *l, uint32_t value, int type)
{
	// Only a frame-relay unit's circuits are DLCI nodes.
	if (l == nullptr || fr_dev_of(l->ifl_ifd) == nullptr)
		return nullptr;
	for (ifvc *vc = ifvc_findnext(l, nullptr); vc != nullptr; vc = ifvc_findnext(l, vc)) {
		switch (type) {
		case FR_IFVC_BY_DLCI:
			if (vc->ifvc_num == value)
				return vc;
			break;
		case FR_IFVC_BY_CHANNEL:
			if (fr_ifvc_chan(vc) == value)
				return vc;
			break;
		default:
			// An undefined type is logged once for each circuit of the unit, and the result is
			// null.
			kern_log(LOG_ERR, "%s ifvc search type %d is not defined\n",
			    "fr_ifvc_get_from_channel", type);
			break;
		}
	}
	return nullptr;
}

int
fr_dlci_resync(ifd *d, pfe_peer *peer, fr_dlci_sender sender)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return 0;
	struct walk {
		ifd *d;
		pfe_peer *peer;
		fr_dlci_sender sender;
	} w = {d, peer, sender};
	// The lambda captures nothing so that it converts to the walk's function pointer; its inputs
	// travel in w. A non-zero result of the sender ends the walk and is returned.
	return fr_tree_walk(fd->fd_tree, [](void *arg, fr_dlci *n) {
		auto *w = static_cast<walk *>(arg);
		return w->sender(w->d, w->peer, &n->dn, 1);
	}, &w);
}

void
fr_set_dlci_flag_status(fr_dlci *n, bool active)
{
	ifl *l = n->dn.dn_ifl;
	fr_unit *fu = fr_unit_of(l);
	const uint32_t now = wall_seconds();
	if (active == ((n->dn_flags & FR_DLCI_ACTIVE) != 0))
		return;
	if (active) {
		n->dn_flags |= FR_DLCI_ACTIVE;
		n->dn_vc.ifvc_flags &= uint8_t(~IFVC_DOWN);
		// Inactive since 1000 and active again at 1060 adds 60 seconds.
		n->dn_inactive_secs += now - n->dn_inactive_since;
		ifvc_changed(&n->dn_vc);
		if (fu != nullptr)
			fu->fu_active++;
		set_harddown(l, false);
		return;
	}
	n->dn_flags &= uint16_t(~FR_DLCI_ACTIVE);
	n->dn_vc.ifvc_flags |= IFVC_DOWN;
	n->dn_inactive_since = now;
	ifvc_changed(&n->dn_vc);
	if (fu != nullptr && fu->fu_active > 0)
		fu->fu_active--;
	// The unit goes hard down with its last active DLCI, but not while it is cross-connect down:
	// env_dlci_status answers 0 for a hard-down unit and 0x80 for one that is only cross-connect
	// down.
	if ((fu == nullptr || fu->fu_active == 0) && !(l->ifl_flags & FR_IFL_CCCDOWN))
		set_harddown(l, true);
}

int
fr_set_dlci_flag(void *active, fr_dlci *n)
{
	fr_set_dlci_flag_status(n, *static_cast<bool *>(active));
	return 0;
}

// The walk ends before this returns, so the parameter's address can be its argument. The callback
// always returns 0, so no node is skipped.
void
fr_set_all_dlcis(ifd *d, bool active)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return;
	(void)fr_tree_walk(fd->fd_tree, fr_set_dlci_flag, &active);
}

void
fr_incr_local_output_stats(ifd *d, uint32_t hdlci, uint32_t bytes, uint32_t packets)
{
	fr_dlci *n = nullptr;
	if (fr_dlci_find(d, hdlci, &n) == nullptr) {
		if (fr_dev *fd = fr_dev_of(d))
			fd->fd_unknown++;
		return;
	}
	if (ifvc_statblk *s = ifvc_local_stats(&n->dn_vc)) {
		// Three bytes are added per packet, as count_input does on receipt: 10 packets with 1000
		// bytes in total count as 1030.
		s->c[IFVC_C_OBYTES] += bytes + 3ull * packets;
		s->c[IFVC_C_OPACKETS] += packets;
	}
}

} // namespace kernel
