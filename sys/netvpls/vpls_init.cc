// The VPLS input queue and the family's start-up.

#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"

#include "net/if_802_3ad.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "net/rt_irb_mnh.h"
#include "sys/mbuf.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

ifqueue vpls_intrq;
int vpls_max_intr_pkts = 50;

namespace {

constexpr int VPLS_INTRQ_BYTES = 200000;
constexpr int VPLS_INTRQ_PACKETS = 200;

// Bridging of the frames the queue holds belongs to the packet path; a
// frame whose instance went away meanwhile is dropped here.
void
vpls_frame(mbuf *m)
{
	vpls_stat.vs_queued++;
	iff *f = vpls_ifl_family(ifl_by_index(m_pkthdr(m).rcv_ifl_index));
	if (f == nullptr)
		vpls_stat.vs_no_iff++;
	else if (vrtb_find(f->iff_rtbindex) == nullptr)
		vpls_stat.vs_no_rtb++;
	m_freem(m);
}

} // namespace

int
vpls_recv_input(mbuf *m)
{
	vpls_stat.vs_queued++;
	iff *f = vpls_ifl_family(ifl_by_index(m_pkthdr(m).rcv_ifl_index));
	if (f == nullptr || vrtb_find(f->iff_rtbindex) == nullptr) {
		if (f == nullptr)
			vpls_stat.vs_no_iff++;
		else
			vpls_stat.vs_no_rtb++;
		m_freem(m);
		return 0;
	}
	if (!ifq_enqueue(&vpls_intrq, m)) {
		m_freem(m);	// counted as a queue drop
		return 0;
	}
	schednetisr(NETISR_VPLS);
	return 0;
}

void
vpls_intr(mbuf *)
{
	slow_queue_run(&vpls_intrq, NETISR_VPLS, vpls_max_intr_pkts, vpls_frame);
}

void
vpls_init()
{
	static bool done;
	if (done)
		return;
	done = true;
	if (vlx_product_has_lc()) {
		vpls_user_learning_on = 1;
		vpls_hw_mac_learning_on = 1;
	}
	vpls_rtb_aux_init();
	vpls_flood_init();
	vpls_iff_aux_init();
	vpls_token_init();
	ifq_init(&vpls_intrq, "vpls_inq", VPLS_INTRQ_BYTES, VPLS_INTRQ_PACKETS, 0);
	netisr_register(NETISR_VPLS, vpls_intr, &vpls_intrq, NETISR_DRAINS);
}

} // namespace kernel
