// Frame-relay devices and units as the WAN device layer makes them: the
// device's record, and a unit's own DLCI bound in the device's tree when
// the unit is made, changed and deleted. The first unit of a device
// starts its LMI; the last one stops it.

#include "netwan/fr/fr_unit.h"
#include "netwan/fr/mlfr_link.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/if_wan.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

bool
has_units(const ifd *d)
{
	return patricia_find_next(const_cast<patroot *>(&d->ifd_units), nullptr) != nullptr;
}

uint32_t
own_dlci(const ifl *l)
{
	return wan_unit_field(l, &wan_unit::wu_addr);
}

// A unit that is neither point-to-point nor without a DLCI of its own
// reaches several far ends on its DLCI.
void
set_multicast(fr_dlci *n, uint32_t flags)
{
	if (n != nullptr && !(flags & (FR_IFL_P2P | FR_IFL_NODLCI)))
		n->dn_flags |= FR_DLCI_MULTICAST;
}

// The DLCI of a request's address: 0, 48 for DLCI 0, 34 when the device
// keeps another address length.
int
check_addr(const fr_dev *fd, uint32_t hdlci)
{
	const uint32_t key = fr_dlci_key(hdlci);
	if (key == FR_LMI_KEY)
		return EADDRINUSE;
	if (fd->fd_alen != 0 && fd->fd_alen != fr_key_len(key))
		return ERANGE;
	return 0;
}

} // namespace

fr_dev *
fr_dev_of(const ifd *d)
{
	fr_dev **slot = d != nullptr ? wan_fr_slot(d) : nullptr;
	return slot != nullptr ? *slot : nullptr;
}

fr_ifd_state *
fr_lmi_state_of(const ifd *d)
{
	fr_dev *fd = fr_dev_of(d);
	return fd != nullptr ? &fd->fd_lmi : nullptr;
}

fr_unit *
fr_unit_of(const ifl *l)
{
	wan_unit *u = l != nullptr && fr_dev_of(l->ifl_ifd) != nullptr ? wan_unit_of(l) : nullptr;
	return u != nullptr ? &u->wu_fr : nullptr;
}

int
fr_alloc_ifd_state(ifd *d)
{
	fr_dev **slot = wan_fr_slot(d);
	if (slot == nullptr || *slot != nullptr)
		return 0;
	auto *fd = static_cast<fr_dev *>(malloc(sizeof(fr_dev), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (fd == nullptr)
		return ENOMEM;
	fd->fd_ifd = d;
	fr_lmi_reset(&fd->fd_lmi, false);
	(void)fr_lmi_config_dte(&fd->fd_lmi, nullptr, d->ifd_encaps == WAN_IFE_MLFR, false);
	(void)fr_lmi_config_dce(&fd->fd_lmi, nullptr, d->ifd_encaps == WAN_IFE_MLFR);
	*slot = fd;
	kern_log(LOG_DEBUG, "%s: fr ifd state allocated for ifd (%s --> index %u)\n",
	    "fr_alloc_ifd_state", d->ifd_name, unsigned(d->ifd_index));
	return 0;
}

void
fr_free_ifd_state(ifd *d)
{
	fr_dev **slot = wan_fr_slot(d);
	if (slot == nullptr || *slot == nullptr)
		return;
	KASSERT((*slot)->fd_tree == nullptr, ("fr_ifd->dlci_tree == NULL"));
	fr_remove_ifd_from_list(d);
	kern_log(LOG_DEBUG, "%s: freeing fr ifd state for ifd (%s --> index %u)\n",
	    "fr_free_ifd_state", d->ifd_name, unsigned(d->ifd_index));
	free(*slot, M_DEVBUF);
	*slot = nullptr;
}

int
fr_unit_check(ifd *d, uint32_t flags, bool has_addr, uint32_t hdlci)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return 0;
	if ((flags & (FR_IFL_P2P | FR_IFL_NODLCI)) == (FR_IFL_P2P | FR_IFL_NODLCI))
		return EINVAL;
	if (flags & FR_IFL_NODLCI)
		return 0;
	if (!has_addr)
		return EDESTADDRREQ;
	return check_addr(fd, hdlci);
}

uint8_t
fr_unit_encaps(uint8_t requested)
{
	switch (requested) {
	case 0:
		return 10;
	case 10: case 11: case 12: case 13: case 36: case 48: case 70: case 71:
		return requested;
	default:
		return 0;
	}
}

int
fr_unit_added(ifl *l)
{
	ifd *d = l->ifl_ifd;
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return 0;
	// The device had no unit before this one.
	const bool first = ifl_findnext(d, nullptr) == l && ifl_findnext(d, l) == nullptr;
	if (!(l->ifl_flags & FR_IFL_NODLCI)) {
		const uint32_t hdlci = own_dlci(l);
		fr_dlci *n = nullptr;
		if (int e = fr_dlci_add(l, &n, hdlci))
			return e;
		if (fd->fd_alen == 0) {
			fd->fd_alen = uint8_t(fr_key_len(fr_dlci_key(hdlci)));
			ifd_change(d, 4);
		}
		if (n != nullptr && !(l->ifl_flags & FR_IFL_P2P)) {
			set_multicast(n, l->ifl_flags);
			if (kernel_debug_flags & 0x8)
				kern_log(LOG_DEBUG, "Setting multicast flag: dlci=%x %s\n", hdlci,
				    "fr_iflconfig");
		}
		if (n != nullptr)
			ifvc_attached(&n->dn_vc);
	}
	if (first) {
		fr_lmi_q_init();
		fr_lmi_reset(&fd->fd_lmi, (d->ifd_linkflags & FR_LF_DCE) != 0);
		fd->fd_lmi.fullsize = uint16_t(14 + (fd->fd_tree != nullptr ?
		    fr_key_elemsize(fd->fd_tree->dn.dn_dlci) : 0));
		fr_add_ifd_to_list(d);
	}
	return 0;
}

int
fr_unit_changing(ifl *l, uint32_t flags, bool has_addr, uint32_t hdlci)
{
	fr_dev *fd = fr_dev_of(l->ifl_ifd);
	if (fd == nullptr)
		return 0;
	const uint32_t was = l->ifl_flags;
	if ((flags & (FR_IFL_P2P | FR_IFL_NODLCI)) == (FR_IFL_P2P | FR_IFL_NODLCI))
		return EINVAL;
	if (((flags ^ was) & (FR_IFL_P2P | FR_IFL_NODLCI)) && l->ifl_families != nullptr)
		return EINVAL;
	if ((was & FR_IFL_NODLCI) && !(flags & FR_IFL_NODLCI) && !has_addr)
		return EDESTADDRREQ;
	if (has_addr && !(flags & FR_IFL_NODLCI)) {
		if (int e = check_addr(fd, hdlci))
			return e;
		if (fr_dlci_key(hdlci) != fr_dlci_key(own_dlci(l)) && l->ifl_families != nullptr)
			return EINVAL;
	}
	return 0;
}

int
fr_unit_changed(ifl *l, uint32_t old_flags, uint32_t old_dlci, bool has_addr)
{
	ifd *d = l->ifl_ifd;
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return 0;
	const uint32_t now = l->ifl_flags;
	const uint32_t key = fr_dlci_key(own_dlci(l));
	// A backup's MLFR member takes the master's link index and next hop
	// from the unit request.
	fr_unit *u = fr_unit_of(l);
	if (u != nullptr && u->fu_bundle[15] != 0)
		ml_replica_join(l, &u->fu_lindex, &u->fu_nhidx);
	if ((now & FR_IFL_NODLCI) && !(old_flags & FR_IFL_NODLCI)) {
		fr_dlci_delete_node(l, old_dlci);
	} else if (!(now & FR_IFL_NODLCI) &&
	    ((old_flags & FR_IFL_NODLCI) || (has_addr && key != fr_dlci_key(old_dlci)))) {
		fr_dlci *n = nullptr;
		if (int e = fr_dlci_add(l, &n, own_dlci(l)))
			return e;
		set_multicast(n, now);
		if (n != nullptr)
			ifvc_attached(&n->dn_vc);
		if (!(old_flags & FR_IFL_NODLCI))
			fr_dlci_delete_node(l, old_dlci);
	}
	if ((now ^ old_flags) & FR_IFL_DOWN) {
		fr_keepalive_spvc_status(l, !(now & FR_IFL_DOWN));
		if (wan_unit_field(l, &wan_unit::wu_fr).fu_lflags & MLFR_JOINED)
			mlfr_linkstate_op(l, (now & FR_IFL_DOWN) ? MLFR_STATE_DOWN : MLFR_STATE_UP);
	}
	fr_add_ifd_to_list(d);
	// The unit's hard-down bit only mirrors its DLCI's state. Where the
	// user side's LMI reports that state, a hard-down unit's DLCI waits
	// for the next full status; where nothing reports it (the network
	// side alone, no keepalives) the configuration is all there is, and
	// a unit brought up again brings its DLCI up with it, unless the
	// network side's LMI is down.
	const uint32_t down = FR_IFL_DOWN | FR_IFL_ADMINDOWN |
	    ((d->ifd_linkflags & FR_LF_NOKA) ? 0u : uint32_t(FR_IFL_HARDDOWN));
	if (!(now & FR_IFL_NODLCI)) {
		if (fr_dlci *n = fr_tree_find(fd->fd_tree, key))
			fr_set_dlci_flag_status(n, !(now & down) &&
			    !(d->ifd_ifflags & FR_IFD_LMIDOWN));
	}
	return 0;
}

void
fr_unit_deleting(ifl *l)
{
	ifd *d = l->ifl_ifd;
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr)
		return;
	if (!(l->ifl_flags & FR_IFL_NODLCI))
		fr_dlci_delete_node(l, own_dlci(l));
}

void
fr_unit_deleted(ifd *d)
{
	fr_dev *fd = fr_dev_of(d);
	if (fd == nullptr || has_units(d))
		return;
	KASSERT(fd->fd_tree == nullptr, ("fr_ifd->dlci_tree == NULL"));
	fr_remove_ifd_from_list(d);
	fd->fd_alen = 0;
	const bool master = vlx_cap_p == nullptr || vlx_cap_p->is_state_replica == 0;
	if (master && (d->ifd_ifflags & FR_IFD_LMIDOWN)) {
		d->ifd_ifflags &= ~FR_IFD_LMIDOWN;
		if (!(d->ifd_ifflags & (FR_IFD_HARDDOWN | FR_IFD_DOWN)))
			ifd_change(d, 2);
	}
}

bool
fr_unit_dlci_key(const ifl *l, uint32_t *key)
{
	if (l == nullptr || fr_dev_of(l->ifl_ifd) == nullptr || (l->ifl_flags & FR_IFL_NODLCI))
		return false;
	*key = fr_dlci_key(own_dlci(l));
	return true;
}

} // namespace kernel
