// PPPoE discovery frames to the PPPoE daemon (if_pppoe.h). Frames are
// outside input: only their length and ethertype are read here; the
// daemon parses the tags.

#include "netwan/if_pppoe.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/if_wan_media.h"
#include "net/raw_if.h"
#include "netpfe/if/if_pfe_pppoe.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/if_spppsubr.h"
#include "sys/protosw.h"
#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int pppoeqmaxlen = PPPOE_Q_MAXLEN;
ifqueue pppoe_intrq;
int pppoe_max_intr_pkts = 50;

SYSCTL_NODE(_net, OID_AUTO, pppoe, CTLFLAG_RW, nullptr, "PPPOE");
SYSCTL_INT(_net_pppoe, OID_AUTO, pppoe_max_intr_pkts, CTLFLAG_RW, &pppoe_max_intr_pkts, 0, "");

namespace {

constexpr int MIN_FRAME = 20;	// a header and less than a PPPoE header

const ether_input_reg disc_reg = {ETHERTYPE_PPPOE_DISC, 0, 0, pppoe_control_input, 0};

// What this layer does for the session units the forwarding-engine
// module keeps: a session's PPP record lives from its channel's
// completion to the session's end, so a session that comes up again
// starts PPP afresh.
void
pfe_ppp_attach(ifd *d, ifl *l)
{
	if (sppp_of(l->ifl_index) == nullptr && sppp_attach(l, false) != 0)
		return;
	if (sppp_ifl_add_common(d, l, 0, nullptr) != 0)
		sppp_detach(l);
}

void
pfe_ppp_detach(ifl *l)
{
	if (sppp_of(l->ifl_index) == nullptr)
		return;
	sppp_ifl_delete_common(l);
	sppp_detach(l);
}

void
pfe_idle_list(uint32_t index, bool on)
{
	if (on)
		pppoe_add_to_list(index);
	else
		pppoe_remove_from_list(index);
}

// The ATM units find their sessions by carrier and session id (no
// pointer to tie), and the encapsulation statistics of a session unit
// stay the module's zeros.
const pfe_pppoe_wan_ops pfe_wan_ops = {pfe_ppp_attach, pfe_ppp_detach, pfe_idle_list,
	atm_get_new_session_id, nullptr, nullptr};

void
pppoe_boot(void *)
{
	pppoe_init();
}

} // namespace

SYSINIT(pppoe, SI_SUB_PROTO_IF, SI_ORDER_SECOND, pppoe_boot, nullptr);

void
pppoe_init()
{
	static bool done;
	if (done)
		return;
	done = true;
	ifq_init(&pppoe_intrq, "pppoe_intrq", pppoeqmaxlen * 1000, pppoeqmaxlen, 0);
	netisr_register(NETISR_PPPOE, pppoeintr, nullptr, 0);
	(void)ether_register_input(&disc_reg);
	// The daemon's discovery frames, the session's carrier for the
	// engines' next hops, and the engines' activity reports.
	for (protosw &p : rawifsw)
		if (p.pr_protocol == RAWIF_PROTO_PPPOE)
			p.pr_output = pppoe_rawif_output;
	pppoe_uintf_find = [](ifl *l) { return pppoe_uintf_find_unit(l); };
	pfe_pppoe_link_state_handler = pppoe_link_state_handler;
	pfe_pppoe_idle_sync = pppoe_idle_sync;
	pfe_pppoe_wan = &pfe_wan_ops;
	// A deleted carrier takes its sessions' carrier with it: a unit of
	// the PPPoE encapsulation always asks, any other only with pp0 made.
	wan_pppoe_carrier_deleted = [](ifl *under) {
		if (under->ifl_encaps == PPPOE_UIFL_ENCAPS || ifd_find("pp0", 3) != nullptr)
			pppoe_delete_uifl(under);
	};
}

int
pppoe_control_input(ifl *l, mbuf *m, int)
{
	const int len = m_pkthdr(m).len;
	if (len <= MIN_FRAME) {
		kern_log(LOG_DEBUG, "%s: packet too small %s.%d %d\n", "pppoe_control_input",
		    l->ifl_ifd->ifd_name, int(l->ifl_unit), len);
		m_freem(m);
		return 0;
	}
	uint8_t h[18];
	m_copydata(m, 0, int(sizeof h) < len ? int(sizeof h) : len, h);
	const uint16_t type =
	    be16_get(h + 12) == ETHERTYPE_VLAN ? be16_get(h + 16) : be16_get(h + 12);
	if (type != ETHERTYPE_PPPOE_DISC) {
		m_freem(m);
		return 0;
	}
	// A full queue counts the drop.
	(void)netisr_enqueue_marked(&pppoe_intrq, NETISR_PPPOE, m, &pkthdr::rcv_ifl_index,
	    l->ifl_index);
	return 0;
}

void
pppoeintr(mbuf *)
{
	for (int n = 0;;) {
		mbuf *m = ifq_dequeue(&pppoe_intrq);
		if (m == nullptr)
			return;
		raw_if_input(m, RAWIF_PROTO_PPPOE);
		if (++n > pppoe_max_intr_pkts) {
			schednetisr(NETISR_PPPOE);
			return;
		}
	}
}

} // namespace kernel
