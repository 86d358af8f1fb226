// The circuit tree of an ATM device and the ATM state of devices and
// units (atm_var.h).

#include "netwan/atm/atm_bt.h"
#include "netwan/wan_rx_log.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vp.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "netwan/if_ctlr_media.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {


const atm_vp_ops *atm_vp;
ifd *atm_walk_ifd;

namespace {

// The kernel's log knows %D; the compiler's format check does not.
void (*const log_ext)(int, const char *, ...) = kern_log;

aifd *devices;
aifl *units;

uint16_t
vpi_of(uint32_t vpci)
{
	return uint16_t((vpci >> 16) & 0xfff);
}

uint16_t
vci_of(uint32_t vpci)
{
	return uint16_t(vpci);
}

vpci_node *
lookup(aifd *a, uint32_t cookie, const char *fn)
{
	const uint32_t key = atm_key_from(a, cookie);
	// Every received frame looks its circuit up.
	if (wan_rx_log_allows())
		kern_log(LOG_DEBUG, "%s: after key_from: cookie=%x key=%x\n", fn, cookie, key);
	return atmbt::find(a->aifd_tree, key);
}

void
node_free(vpci_node *n)
{
	free(n->vn_traffic, M_DEVBUF);
	free(n, M_DEVBUF);
}

// A reference on a node the unit already holds; 34 at the limit.
int
take_ref(ifl *l, vpci_node *have, const char *fn)
{
	if (have->dn_ifl != l) {
		kern_log(LOG_ERR, "%s: %s.%d request vpci %d key %d in use by %s.%d\n", fn,
		    l->ifl_ifd->ifd_name, int(l->ifl_unit), int(have->vn_vpci), int(have->bt_key),
		    have->dn_ifl->ifl_ifd->ifd_name, int(have->dn_ifl->ifl_unit));
		return EADDRINUSE;
	}
	if (have->vn_refcnt >= 255) {
		kern_log(LOG_ERR, "%s: ERANGE: refcnt=%d\n", fn, have->vn_refcnt);
		return ERANGE;
	}
	have->vn_refcnt++;
	return EEXIST;
}

void
node_start(ifl *l, vpci_node *n, uint32_t cookie, uint32_t vpci)
{
	n->vn_flags |= VN_UP;
	n->vn_refcnt = 1;
	n->dn_ifl = l;
	n->vn_cookie = cookie;
	n->vn_vpci = vpci;
	// The circuit record's number is the card's index on second-generation
	// devices; the VPCI travels beside it for the path lookups.
	n->vn_vc.ifvc_vcdlci = vpci;
	n->vn_down_total = n->vn_down_since = 0;
}

void
attach_ifvc(ifl *l, vpci_node *n, uint32_t index)
{
	ifvc_add(l, &n->vn_vc, index);
	if (if_pfe_platform_ifvc_config != nullptr)
		(void)if_pfe_platform_ifvc_config(&n->vn_vc, 1);
	rts_ifvc_ifstate_attach(&n->vn_vc);
}

} // namespace

namespace {

// The records of devices and units: short lists found by their owner.
template <class R, class O>
R *
rec_find(R *head, const O *owner, O *R::*key, R *R::*next)
{
	for (R *r = head; r != nullptr; r = r->*next)
		if (r->*key == owner)
			return r;
	return nullptr;
}

template <class R, class O>
R *
rec_attach(R **head, O *owner, O *R::*key, R *R::*next)
{
	if (R *r = rec_find(*head, owner, key, next))
		return r;
	auto *r = static_cast<R *>(malloc(sizeof(R), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return nullptr;
	r->*key = owner;
	r->*next = *head;
	*head = r;
	return r;
}

template <class R, class O>
void
rec_detach(R **head, const O *owner, O *R::*key, R *R::*next)
{
	for (R **pp = head; *pp != nullptr; pp = &((*pp)->*next)) {
		if ((*pp)->*key == owner) {
			R *r = *pp;
			*pp = r->*next;
			free(r, M_DEVBUF);
			return;
		}
	}
}

} // namespace

aifd *
atm_ifd_attach(ifd *d, uint8_t gen)
{
	const bool had = atm_ifd(d) != nullptr;
	aifd *a = rec_attach(&devices, d, &aifd::aifd_ifd, &aifd::aifd_next);
	if (a != nullptr && !had) {
		a->aifd_gen = gen;
		a->aifd_linkhdr = gen ? 16 : 12;
		rts_ifvc_atm_del_ident = atm_vc_del_ident;
		if_e3_shaping_changed = atm_vpci_reconfigure_shaping;
		atm_vp = atm_vp_layer;
	}
	return a;
}

void
atm_ifd_detach(ifd *d)
{
	atm_vp_free_all(d);
	rec_detach(&devices, d, &aifd::aifd_ifd, &aifd::aifd_next);
}

aifd *
atm_ifd(const ifd *d)
{
	return rec_find(devices, d, &aifd::aifd_ifd, &aifd::aifd_next);
}

aifl *
atm_ifl_attach(ifl *l)
{
	return rec_attach(&units, l, &aifl::al_ifl, &aifl::al_next);
}

void
atm_ifl_detach(ifl *l)
{
	if (aifl *u = atm_ifl(l); u != nullptr && u->al_pfestats != nullptr) {
		free(u->al_pfestats, M_IFLOGICAL);
		u->al_pfestats = nullptr;
	}
	rec_detach(&units, l, &aifl::al_ifl, &aifl::al_next);
}

aifl *
atm_ifl(const ifl *l)
{
	return rec_find(units, l, &aifl::al_ifl, &aifl::al_next);
}

int
atm_vpci_add(ifl *l, vpci_node **out, uint32_t vpci_net, uint32_t *cookie, const uint8_t *params)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	aifl *u = atm_ifl(l);
	if (a == nullptr || u == nullptr)
		return ENODEV;
	const uint32_t vpci = __builtin_bswap32(vpci_net) & 0x0fffffff;
	const uint16_t vflags = params != nullptr ? vinfo_u16(params, VINFO_FLAGS) : 0;
	const bool trunk = (vflags & (VI_TRUNK1 | VI_TRUNK2)) != 0;
	if (a->aifd_gen) {
		if (a->aifd_portopt != 0 || (vflags & VI_CELL08))
			u->al_cellmode |= 0x08;
		else
			u->al_cellmode &= uint8_t(~0x08);
		if (!trunk) {
			if (atm_vp != nullptr && atm_vp->findvci(d, vpci))
				return EEXIST;
			if ((vflags & VI_COS) && (u->al_cellmode & 0x07)) {
				kern_log(LOG_ERR, "%s: %s.%d CoS is not supported with L2 circuit mode\n",
				    __func__, d->ifd_name, int(l->ifl_unit));
				return EINVAL;
			}
		}
	} else if (vflags & VI_COS) {
		kern_log(LOG_ERR, "%s: %s.%d CoS is not supported on Brisa PIC\n", __func__,
		    d->ifd_name, int(l->ifl_unit));
		return EINVAL;
	}
	auto *n = static_cast<vpci_node *>(malloc(sizeof(vpci_node), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (n == nullptr) {
		kern_log(LOG_ERR, "atm_vpci_add: out of memory \n");
		return ENOMEM;
	}
	bool subscribe = false, oam = false;
	uint32_t sustain = 0;
	if (params != nullptr) {
		n->vn_traffic = static_cast<uint8_t *>(malloc(VINFO_LEN, M_DEVBUF, M_NOWAIT));
		if (n->vn_traffic == nullptr) {
			kern_log(LOG_ERR, "%s: out of memory \n", __func__);
			free(n, M_DEVBUF);
			return ENOMEM;
		}
		memcpy(n->vn_traffic, params, VINFO_LEN);
		if (params[VINFO_CLASS] != 0) {
			sustain = vinfo_u32(params, VINFO_SUSTAIN);
			if (uint64_t(sustain) + a->aifd_subscribedbw > a->aifd_availbw)
				kern_log(LOG_WARNING, "(%s.%d) Bandwidth oversubscribed:  availbw=%u "
				    "subscribedbw=%llu sustain=%d \n", d->ifd_name, int(l->ifl_unit),
				    a->aifd_availbw, (unsigned long long)a->aifd_subscribedbw, int(sustain));
			subscribe = true;
		}
		oam = (a->aifd_caps & ATM_CAP_OAM) && vinfo_u16(params, VINFO_OAM_PERIOD) != 0;
		if (vflags & VI_PASSIVE)
			n->vn_flags |= VN_PASSIVE_OAM;
		if (vflags & VI_INARP)
			n->vn_flags |= VN_INARP;
		if (vflags & VI_CELL10)
			u->al_cellmode = 0x10;
		if (trunk)
			n->vn_flags |= VN_TRUNK;
		if (a->aifd_gen && atmu_ppp(l->ifl_encaps)) {
			if (vflags & VI_PPPKA)
				u->al_pppstate |= 0x01;
			if (vflags & VI_PPP20)
				u->al_pppstate |= 0x20;
			if (vflags & VI_PPP40)
				u->al_pppstate |= 0x40;
		}
	}
	if (l->ifl_unit == ATM_ILMI_UNIT && vpi_of(vpci) == 0 && vci_of(vpci) == 16)
		n->vn_flags |= VN_ILMI;
	if ((vci_of(vpci) == 3 || vci_of(vpci) == 4) && !trunk)
		n->vn_chan_flag |= ATM_F4_CHAN;
	if (a->aifd_vpci_action != nullptr) {
		const int e = a->aifd_vpci_action(l, d, vpci, cookie, n->vn_traffic, n, ATM_ADD_VC);
		if (e == ATM_REPLY_PENDING)
			n->vn_flags |= VN_CLOSED;
		else if (e != 0 && e != EADDRINUSE) {
			node_free(n);
			return e;
		}
	} else {
		*cookie = vpci_net;
	}
	n->bt_key = atm_key_from(a, *cookie);
	kern_log(LOG_DEBUG, "%s: after key_from: cookie=%x key=%x\n", __func__, *cookie,
	    n->bt_key);
	if (vpci_node *have = atmbt::lookup(a->aifd_tree, n->bt_key);
	    have != nullptr && have->bt_key == n->bt_key) {
		// A second add by the unit shares the node: success, one more
		// reference, which a second delete gives back.
		const int e = take_ref(l, have, __func__);
		if (n->vn_pending != nullptr)
			atm_rem_from_pending_op_queue(n);
		node_free(n);
		if (e != EEXIST)
			return e;
		*out = have;
		return 0;
	}
	node_start(l, n, *cookie, vpci);
	u->al_upvcs++;
	if (oam) {
		kern_log(LOG_DEBUG, "%s: Adding OAM for vci %d.%d\n", d->ifd_name, vpi_of(vpci),
		    vci_of(vpci));
		if (const int e = if_oam_init(d, n, vpci, params, 8); e != 0) {
			if (a->aifd_vpci_action != nullptr)
				(void)a->aifd_vpci_action(l, d, vpci, cookie, nullptr, n, ATM_DELETE_VC);
			u->al_upvcs--;
			if (n->vn_pending != nullptr)
				atm_rem_from_pending_op_queue(n);
			node_free(n);
			return e;
		}
		n->vn_flags |= VN_OAM;
	}
	if (subscribe) {
		a->aifd_subscribedbw += sustain;
		n->vn_sustained = sustain;
		n->vn_flags |= VN_SUBSCRIBED;
	}
	(void)atmbt::insert(&a->aifd_tree, n);
	uint32_t index = vpci;
	if (a->aifd_gen) {
		index = n->vn_ifvc_index;
		if (vflags & VI_COS)
			n->vn_flags |= (vflags & VI_COS8) ? (VN_COS | VN_COS8) : VN_COS;
	} else if (a->aifd_vpci_action != nullptr) {
		uint32_t vcindex = 0;
		if (a->aifd_vpci_action(l, d, vpci, &vcindex, nullptr, n, ATM_GET_VCINDEX) != 0)
			panic("%s: can not get ifvc_index", d->ifd_name);
		index = vcindex;
	}
	attach_ifvc(l, n, index);
	if (a->aifd_gen && !atm_trunk_mode(a->aifd_portmode) && atm_vp != nullptr)
		atm_vp->add_vc(d, n);
	*out = n;
	return 0;
}

void
atm_vpci_delete(ifl *l, uint32_t cookie)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return;
	vpci_node *n = lookup(a, cookie, __func__);
	if (n == nullptr || n->dn_ifl != l)
		return;
	kern_log(LOG_DEBUG, "%s: vcnum=0x%x vcdlci=0x%x\n", __func__, cookie, n->vn_vpci);
	if (n->vn_flags & VN_UP) {
		n->vn_flags &= uint16_t(~VN_UP);
		if (aifl *u = atm_ifl(l); u != nullptr && u->al_upvcs != 0)
			u->al_upvcs--;
		n->vn_down_since = uint32_t(time_second);
	}
	if (--n->vn_refcnt > 0)
		return;
	a->aifd_subscribedbw -= n->vn_sustained;
	if (a->aifd_vpci_action != nullptr) {
		uint32_t c = n->vn_cookie;
		(void)a->aifd_vpci_action(l, d, n->vn_vpci, &c, nullptr, n, ATM_DELETE_VC);
	}
	(void)atmbt::remove(&a->aifd_tree, n->bt_key);
	ifvc_detaching(&n->vn_vc);
	ifvc_remove(&n->vn_vc);
	if (a->aifd_gen && !atm_trunk_mode(a->aifd_portmode) && atm_vp != nullptr)
		atm_vp->delete_vc(d, n);
	// Whatever blocks the circuit holds go with it: a unit made multipoint
	// and changed to point-to-point keeps the blocks its circuits had.
	ifvc_free_stats(&n->vn_vc);
	if_free_vpci_node(n, d, false);
}

ifl *
atm_vpci_find(ifd *d, uint32_t cookie, uint32_t *cookie_out, vpci_node **node, int want)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return nullptr;
	vpci_node *n = lookup(a, cookie, __func__);
	if (n == nullptr)
		return nullptr;
	if (cookie_out != nullptr)
		*cookie_out = n->vn_cookie;
	if (want == 1 && node != nullptr)
		*node = n;
	return n->dn_ifl;
}

vpci_node *
vpci_node_from_vpci_tree(ifl *l, uint32_t cookie)
{
	aifd *a = atm_ifd(l->ifl_ifd);
	if (a == nullptr)
		return nullptr;
	vpci_node *n = lookup(a, cookie, __func__);
	return n != nullptr && n->dn_ifl == l ? n : nullptr;
}

vpci_node *
atm_get_vcinode(ifl *l, uint32_t vpci)
{
	aifd *a = atm_ifd(l->ifl_ifd);
	if (a == nullptr)
		return nullptr;
	if (!a->aifd_gen) {
		uint32_t index = 0;
		if (a->aifd_vpci_action == nullptr ||
		    a->aifd_vpci_action(l, l->ifl_ifd, vpci, &index, nullptr, nullptr,
		    ATM_GET_VCINDEX) != 0)
			return nullptr;
		return reinterpret_cast<vpci_node *>(ifvc_get(l, index));
	}
	for (ifvc *vc = ifvc_findnext(l, nullptr); vc != nullptr; vc = ifvc_findnext(l, vc))
		if (reinterpret_cast<vpci_node *>(vc)->vn_vpci == vpci)
			return reinterpret_cast<vpci_node *>(vc);
	return nullptr;
}

int
atm_add_vci_to_ifd(ifl *l, vpci_node *n, uint32_t vpci, uint32_t *cookie)
{
	aifd *a = atm_ifd(l->ifl_ifd);
	if (a == nullptr)
		return ENODEV;
	n->bt_key = atm_key_from(a, *cookie);
	log_ext(LOG_DEBUG, "%s: after key_from: cookie=%4D key=0x%x\n", __func__,
	    reinterpret_cast<const uint8_t *>(cookie), ":", n->bt_key);
	if (vpci_node *have = atmbt::insert(&a->aifd_tree, n)) {
		const int e = take_ref(l, have, __func__);
		if (e == EADDRINUSE)
			node_free(n);
		return e;
	}
	node_start(l, n, *cookie, vpci);
	return 0;
}

vpci_node *
atm_delete_vci_from_ifd(ifl *l, uint32_t cookie)
{
	aifd *a = atm_ifd(l->ifl_ifd);
	if (a == nullptr)
		return nullptr;
	vpci_node *n = lookup(a, cookie, __func__);
	if (n == nullptr || n->dn_ifl != l)
		return nullptr;
	(void)atmbt::remove(&a->aifd_tree, n->bt_key);
	kern_log(LOG_DEBUG, "%s:(%s) vci node found vci %d.%d iflunit %d\n", __func__,
	    l->ifl_ifd->ifd_name, vpi_of(n->vn_vpci), vci_of(n->vn_vpci), int(l->ifl_unit));
	return n;
}

void
atm_count_input(ifl *l, vpci_node *n, int64_t bytes, int64_t packets)
{
	if (l->ifl_counters != nullptr) {
		auto *c = static_cast<if_traffic *>(l->ifl_counters);
		c->iftr_ibytes += uint64_t(bytes);
		c->iftr_ipackets += uint64_t(packets);
	}
	if (n != nullptr && n->vn_vc.ifvc_stats[2] != nullptr) {
		auto *c = static_cast<if_traffic *>(n->vn_vc.ifvc_stats[2]);
		c->iftr_ibytes += uint64_t(bytes);
		c->iftr_ipackets += uint64_t(packets);
	}
}

void
atm_count_output(ifl *l, vpci_node *n, uint32_t bytes, uint32_t packets)
{
	if (l != nullptr)
		ifl_count_output(l, bytes, packets);
	if (n != nullptr && n->vn_vc.ifvc_stats[2] != nullptr) {
		auto *c = static_cast<if_traffic *>(n->vn_vc.ifvc_stats[2]);
		c->iftr_obytes += bytes;
		c->iftr_opackets += packets;
	}
}

void
atm_incr_local_output_stats(ifl *l, uint32_t cookie, uint32_t bytes, uint32_t packets)
{
	ifl_count_output(l, bytes, packets);
	aifd *a = atm_ifd(l->ifl_ifd);
	if (a == nullptr)
		return;
	vpci_node *n = lookup(a, cookie, __func__);
	if (n == nullptr) {
		a->aifd_unknown_vc++;
		kern_log(LOG_DEBUG, "%s: (%s.%d) cookie 0x%x\n", __func__, l->ifl_ifd->ifd_name,
		    int(l->ifl_unit), cookie);
		return;
	}
	atm_count_output(nullptr, n, bytes, packets);
}

void
atm_vpci_walk()
{
	aifd *a = atm_walk_ifd != nullptr ? atm_ifd(atm_walk_ifd) : nullptr;
	if (a == nullptr)
		return;
	atmbt::walk(a->aifd_tree, [](vpci_node *n) {
		kern_log(LOG_DEBUG, "node vpci 0x%x is %s.%d has key 0x%x\n", unsigned(n->vn_vpci),
		    n->dn_ifl->ifl_ifd->ifd_name, int(n->dn_ifl->ifl_unit), n->bt_key);
	});
}

} // namespace kernel
