// The transmit cookie of a second-generation circuit: the PIC's OPEN VC
// reply names the channel it assigned, from which the cookie the
// forwarding path puts in front of the circuit's frames is made; with it
// the circuit counts as open and its unit may come up.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// A card's OPEN VC reply is matched to its circuit by handle, turned into a cookie and published
// by if_pfe_atm_reply_change_nh. A caller that already has a cookie enters through
// if_pfe_atm_update_cookie and joins the same path. vn_cookie is held in network byte order
// throughout, and VN_COOKIE_OK marks it as valid.
constexpr uint16_t PIC_661 = 661;
constexpr uint32_t IFL_DOWN = 0x1;
// The families' change word: the circuit's header changed.
constexpr uint32_t IFF_CHANGE_COOKIE = 0x2;

} // namespace

// The channel sits above bit 14 on PIC 661 and above bit 16 elsewhere, with a mode constant added
// below it. A cell circuit on channel 5 with cell mode 0 gives 0x58300, or 0x16282 on PIC 661 with
// cell relay encapsulation. The result is in host order, so the caller converts it.
uint32_t
atm_tx_cookie(uint16_t pictype, uint8_t encaps, uint8_t cellmode, bool packet, uint32_t chid)
{
	const bool m661 = pictype == PIC_661;
	const uint32_t base = m661 ? chid << 14 : chid << 16;
	// The unit's cell mode outranks the packet argument, and bit 0 outranks bits 1 and 2: mode 3
	// takes this branch.
	if (cellmode & 0x1)
		return base + (m661 ? 0x1280 : 0x8340);
	if (cellmode & 0x6)
		return base + (m661 ? 0x2280 : 0x8540);
	if (packet) {
		if (!m661)
			return base + (pfe_type_in(encaps, {ATMU_ETHER, ATMU_PPPOE}) ? 0x814a : 0x8140);
		if (pfe_type_in(encaps, {ATMU_CCC, ATMU_TCC, ATMU_CCC43, ATMU_CCC56}))
			return base + 0x1282;
		return base + (pfe_type_in(encaps, {ATMU_ETHER, ATMU_PPPOE}) ? 0x281 : 0x280);
	}
	if (!m661)
		return base + 0x8300;
	return base + (encaps == ATMU_CELL_RELAY ? 0x2282 : 0x600);
}

int
if_pfe_atm_reply_change_nh(ifl *l, vpci_node *n)
{
	ifd *d = l->ifl_ifd;
	const uint32_t vpi = n->vn_vpci >> 16 & 0xfff, vci = n->vn_vpci & 0xffff;
	if_pfe_atm_trace(d, ATM_TR_IPC, "%s: vci(%d.%d) tx_cookie_hi=0x%x tx_cookie_lo=0x%x\n",
	    "if_pfe_atm_reply_change_nh", int(vpi), int(vci), be32(n->vn_cookie),
	    be32(n->vn_cookie2));
	n->vn_flags |= VN_COOKIE_OK;
	kern_log(LOG_DEBUG, "%s: (%s) Tx cookie updated for vpci %d on %s to 0x%x\n",
	    "if_pfe_atm_reply_change_nh", d->ifd_name, int(n->vn_vpci),
	    vlx_cap_p->is_state_replica ? "backup" : "master", be32(n->vn_cookie));
	// The unit has one cookie field, so with several circuits it holds the cookie of the one
	// published last.
	if (aifl *u = atm_ifl(l))
		u->al_txcookie = n->vn_cookie;
	atm_ifl_header_set(l, n);
	uint32_t change = 0;
	// PPP and VPLS units leave change at 0, so their down flag stays as it is and ifl_change is
	// not called below.
	if (!atmu_ppp(l->ifl_encaps) && l->ifl_encaps != ATMU_VPLS) {
		if ((l->ifl_flags & IFL_DOWN) && (n->vn_flags & VN_UP)) {
			l->ifl_flags &= ~IFL_DOWN;
			kern_log(LOG_DEBUG, "%s: CORRA: Marking ifl(%s.%d) UP\n",
			    "if_pfe_atm_reply_change_nh", d->ifd_name, int(l->ifl_unit));
			change = 19;
		} else {
			kern_log(LOG_DEBUG, "%s: CORRA: Marking ifl(%s.%d) is already UP\n",
			    "if_pfe_atm_reply_change_nh", d->ifd_name, int(l->ifl_unit));
			change = 18;
		}
	}
	// Cross-connects carry no family: the engines take the unit's
	// addresses again with the cookie.
	if (pfe_type_in(l->ifl_encaps, {ATMU_CCC, ATMU_CELL_RELAY, ATMU_TCC, ATMU_CCC43,
	        ATMU_CCC56}))
		if_pfe_ifl_addr_add(l, 0, nullptr, 1);
	if (change != 0)
		ifl_change(l, change);
	// Every family takes the cookie: their rewrites and the next hops
	// made from them were built before the card answered.
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_proc != nullptr && f->iff_proc->ifchange != nullptr)
			(void)f->iff_proc->ifchange(f, 0, IFF_CHANGE_COOKIE);
	ifvc_changed(&n->vn_vc);
	return 0;
}

int
if_pfe_atm_update_cookie(ifl *l, uint32_t cookie, vpci_node *n)
{
	if (l == nullptr || n == nullptr)
		return EINVAL;
	// The cookie must already be in network byte order, because it is stored as given.
	n->vn_cookie = cookie;
	if (n->vn_pending != nullptr)
		atm_rem_from_pending_op_queue(n);
	return if_pfe_atm_reply_change_nh(l, n);
}

int
if_pfe_atm_open_vc_reply(ifd *d, const ipc_msg_hdr *msg)
{
	static const char fn[] = "if_pfe_atm_open_vc_reply";
	// A reply too short for the fields read below is dropped, and 0 is returned as for the other
	// ignored replies.
	if (msg->length < IF_MSG_ATM_OPEN_VC_REPLY_LEN)
		return 0;
	const auto *p = reinterpret_cast<const uint8_t *>(msg + 1);
	const uint16_t handle = be16_get(p + 6);
	const uint32_t chid = be32_get(p + 8);
	const uint8_t status = p[13];
	if_pfe_atm_trace(d, ATM_TR_IPC, "%s: ATM OPEN VC_REPLY received (%s) handle=0x%x "
	    "chid=0x%x\n", fn, d->ifd_name, unsigned(handle), chid);
	vpci_node *n = nullptr;
	// The lookup takes the handle in the upper half of its key: handle 0x12 becomes 0x120000.
	ifl *l = atm_vpci_find(d, uint32_t(handle) << 16, nullptr, &n, 1);
	if (l == nullptr || n == nullptr) {
		if_pfe_atm_trace(d, ATM_TR_IPC, l == nullptr ? "%s: ifl not found \n" :
		    "%s: vn not found \n", fn);
		return 0;
	}
	// A circuit that already has its cookie keeps it, and one closed while its open was
	// outstanding must not be revived by a late reply.
	if (n->vn_flags & (VN_COOKIE_OK | VN_CLOSED)) {
		if_pfe_atm_trace(d, ATM_TR_IPC, "%s: Ignoring ATM OPEN VC REPLY rx-ed on %s "
		    "handle=0x%x chid=0x%x vc flags 0x%x\n", fn, d->ifd_name, unsigned(handle), chid,
		    unsigned(n->vn_flags));
		return 0;
	}
	// Done before the status test, so a refused open leaves the pending queue too.
	if (n->vn_pending != nullptr)
		atm_rem_from_pending_op_queue(n);
	if (status != 0) {
		kern_log(LOG_WARNING, "%s: (%s).%u VC Open Failed, status %u, vpci %u\n", fn,
		    d->ifd_name, unsigned(l->ifl_unit), unsigned(status), unsigned(n->vn_vpci));
		return 0;
	}
	const aifl *u = atm_ifl(l);
	// An F4 channel carries cells even on a packet unit, so it gets a cell cookie.
	const bool cell = l->ifl_encaps == ATMU_CELL_RELAY || (n->vn_chan_flag & ATM_F4_CHAN);
	n->vn_cookie = be32(atm_tx_cookie(d->ifd_pictype, l->ifl_encaps,
	    u != nullptr ? u->al_cellmode : 0, !cell, chid));
	return if_pfe_atm_reply_change_nh(l, n);
}

} // namespace kernel
