// A unit going down or up with its device (administrative flag, APS):
// its circuits closed on the PIC and reopened, or, on a second-generation
// device whose families follow APS, only parked.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_point.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Taking a unit down or up follows one of two paths: cell relay units in cell mode 1 or 4 are
// handled as a single cross-connect, other units circuit by circuit. The circuit's flags link the
// two directions: VN_CLOSED marks a circuit to reopen, VN_HOOK_DOWN one parked for APS, and
// VN_COOKIE_OK one whose cookie is valid.
constexpr uint32_t IFF_ADMIN_DOWN = 0x2;
constexpr uint32_t CLASS_CELL_UP = 0x80000000;

// Mode 1 is a whole VPI and mode 4 a whole port. Only the low three bits select the mode, so 0x9
// counts as mode 1.
bool
xc_unit(const ifl *l, const aifl *u)
{
	const uint8_t mode = u->al_cellmode & 0x7;
	return l->ifl_encaps == ATMU_CELL_RELAY && (mode == 1 || mode == 4);
}

vpci_node *
next_vc(ifl *l, vpci_node *n)
{
	return reinterpret_cast<vpci_node *>(ifvc_findnext(l, n != nullptr ? &n->vn_vc : nullptr));
}

// First-generation cards know the circuit by the low 16 bits of its host-order cookie: 0x00120034
// gives 0x34.
uint16_t
close_handle(const ifd *d, const vpci_node *n)
{
	return if_pfe_atm_gen2(d) ? n->vn_ifvc_index : uint16_t(be32(n->vn_cookie));
}


int
xc_down(ifd *d, ifl *l, aifd *a, const aifl *u)
{
	vpci_node *n = vpci_node_from_vpci_tree(l, u->anhrw_data);
	const bool vpi = (u->al_cellmode & 0x7) == 1;
	// Parking sends nothing to the card and leaves VN_CLOSED alone, so xc_up only has to clear the
	// hook flag.
	if (a->aifd_gen && if_pfe_check_iff_aps_disable(d)) {
		if_pfe_atm_trace(d, ATM_TR_VC,
		    "%s:(%s): down %s vn=%p\n", "if_pfe_atm_ifl_down", d->ifd_name,
		    vpi ? "vpi" : "port", static_cast<void *>(n));
		if (n == nullptr)
			return ENOENT;
		n->vn_flags |= VN_HOOK_DOWN;
		ifvc_changed(&n->vn_vc);
		return 0;
	}
	if (a->aifd_gen && n != nullptr && (n->vn_flags & VN_CLOSED))
		return 0;
	if (a->aifd_vpci_action == nullptr)
		return 0;
	uint32_t cookie = u->anhrw_data;
	// A port cross-connect has no VPI of its own and passes key 0, as does a VPI whose node was
	// not found.
	const uint32_t key = vpi && n != nullptr ? n->vn_vpci : 0;
	const int e = a->aifd_vpci_action(l, d, key, &cookie, nullptr, n,
	    vpi ? ATM_CLOSE_CRVPI : ATM_CLOSE_CRPORT);
	// The state changes only after the card took the close; on an error the circuit still counts
	// as open and a later down tries again.
	if (e == 0 && a->aifd_gen && n != nullptr) {
		n->vn_flags = uint16_t((n->vn_flags & ~VN_COOKIE_OK) | VN_CLOSED);
		atm_ifl_header_clear(l);
		ifvc_changed(&n->vn_vc);
		if (n->vn_vc.ifvc_ifstate != nullptr)
			if_atm_oam_func(2, n);
	}
	return e;
}

int
xc_up(ifd *d, ifl *l, aifd *a, const aifl *u)
{
	vpci_node *n = vpci_node_from_vpci_tree(l, u->anhrw_data);
	if (a->aifd_gen && n != nullptr) {
		if (n->vn_flags & VN_HOOK_DOWN) {
			n->vn_flags &= uint16_t(~VN_HOOK_DOWN);
			return 0;
		}
		if (!(n->vn_flags & VN_CLOSED))
			return 0;
	}
	if (a->aifd_vpci_action == nullptr)
		return 0;
	const bool vpi = (u->al_cellmode & 0x7) == 1;
	uint32_t cookie = u->anhrw_data;
	const uint32_t key = vpi && n != nullptr ? n->vn_vpci : 0;
	const int e = a->aifd_vpci_action(l, d, key, &cookie, nullptr, n,
	    vpi ? ATM_OPEN_CRVPI : ATM_OPEN_CRPORT);
	if (!a->aifd_gen)
		return e;
	ifl_change(l, 2);
	// A pending reply is no failure to the caller, but only an immediate success clears VN_CLOSED
	// here.
	if (e != 0 && e != ATM_REPLY_PENDING)
		return e;
	if (e == 0 && n != nullptr) {
		n->vn_flags &= uint16_t(~VN_CLOSED);
		ifvc_changed(&n->vn_vc);
		if (n->vn_vc.ifvc_ifstate != nullptr)
			if_atm_oam_func(1, n);
	}
	return 0;
}

// One failed close does not stop the walk; the last error is returned after every circuit was
// tried.
int
vcs_down(ifd *d, ifl *l, aifd *a)
{
	const bool parked = a->aifd_gen && if_pfe_check_iff_aps_disable(d);
	const uint8_t mode = l->ifl_encaps == ATMU_CELL_RELAY ? 1 : 0;
	int result = 0;
	for (vpci_node *n = next_vc(l, nullptr); n != nullptr; n = next_vc(l, n)) {
		if (n->vn_flags & VN_CLOSED)
			continue;
		const uint32_t vpi = n->vn_vpci >> 16 & 0xfff, vci = n->vn_vpci & 0xffff;
		// Set before the close is sent and kept if it fails, so a second down skips this circuit.
		n->vn_flags |= VN_CLOSED;
		ifvc_changed(&n->vn_vc);
		if (n->vn_flags & VN_OAM) {
			if_atm_oam_func(2, n);
			atm_oam_handle_disable(d, l, n);
		}
		const uint16_t handle = close_handle(d, n);
		if_pfe_atm_trace(d, ATM_TR_VC,
		    "if_pfe_atm_ifl_down:(%s): closing VC (vpi=%d vci=%d) vcid=0x%x vcmode=%d\n",
		    d->ifd_name, int(vpi), int(vci), unsigned(handle), int(mode));
		if (parked) {
			n->vn_flags |= VN_HOOK_DOWN;
			if_pfe_atm_trace(d, ATM_TR_VC,
			    "%s:(%s): Disabling VC (vpi=%d vci=%d) due to APS DISABLE, "
			    "vcflags =0x%x\n", "if_pfe_atm_ifl_down", d->ifd_name, int(vpi), int(vci),
			    unsigned(n->vn_flags));
			continue;
		}
		// An open still waiting must leave the queue before the close goes out.
		if (n->vn_pending != nullptr)
			atm_rem_from_pending_op_queue(n);
		const int e = if_msg_atm_close_vc(d, &n->vn_vc, handle, 0, mode);
		if (e != 0) {
			kern_log(LOG_ERR, "if_pfe_atm_ifl_down:(%s) closeVC FAILED: error %d\n",
			    d->ifd_name, e);
			result = e;
		} else if (a->aifd_gen) {
			n->vn_flags &= uint16_t(~VN_COOKIE_OK);
			atm_ifl_header_clear(l);
		}
	}
	return result;
}

int
vcs_up(ifd *d, ifl *l, aifd *a)
{
	int result = 0;
	for (vpci_node *n = next_vc(l, nullptr); n != nullptr; n = next_vc(l, n)) {
		if (!(n->vn_flags & VN_CLOSED))
			continue;
		if (n->vn_flags & VN_HOOK_DOWN) {
			n->vn_flags &= uint16_t(~VN_HOOK_DOWN);
			continue;
		}
		// Without a valid cookie the unit's change is announced before the open is attempted.
		if (a->aifd_gen && !(n->vn_flags & VN_COOKIE_OK))
			ifl_change(l, 2);
		if (a->aifd_vpci_action == nullptr)
			continue;
		// The action gets a copy, so whatever it writes there does not reach vn_cookie.
		uint32_t cookie = n->vn_cookie;
		result = a->aifd_vpci_action(l, d, n->vn_vpci, &cookie, n->vn_traffic, n,
		    ATM_OPEN_VC);
		if (result != 0)
			continue;
		n->vn_flags &= uint16_t(~VN_CLOSED);
		ifvc_changed(&n->vn_vc);
		if (n->vn_flags & VN_OAM)
			if_atm_oam_func(1, n);
	}
	return result;
}

} // namespace

int
if_pfe_atm_ifl_down(ifd *d, ifl *l, int down)
{
	aifd *a = atm_ifd(d);
	aifl *u = atm_ifl(l);
	if (if_pfe_atm_area(d) == nullptr || a == nullptr)
		return EINVAL;
	if (u == nullptr)
		return 0;
	if (down)
		return xc_unit(l, u) ? xc_down(d, l, a, u) : vcs_down(d, l, a);
	// An administratively down unit keeps its circuits closed, except for PPP encapsulations,
	// which go on to reopen them.
	if ((l->ifl_flags & IFF_ADMIN_DOWN) && !atmu_ppp(l->ifl_encaps))
		return 0;
	if (xc_unit(l, u))
		return xc_up(d, l, a, u);
	const int e = vcs_up(d, l, a);
	// A first-generation cell relay unit needs its class bit in the cookie before the addresses
	// are added again, since that call follows with the new value. al_txcookie is in network
	// order, hence the be32.
	if (!a->aifd_gen && l->ifl_encaps == ATMU_CELL_RELAY) {
		u->al_txcookie |= be32(CLASS_CELL_UP);
		if_pfe_ifl_addr_add(l, 0, nullptr, 1);
		ifl_change(l, 3);
	}
	return e;
}

} // namespace kernel
