// The VPLS input queue and the family's start-up.

#include "netvpls/vpls_bridge.h"
#include "netvpls/vpls_l2addr_msg.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_msg_attr.h"
#include "netvpls/vpls_rttable.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_stp.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"

#include "net/agg/if_802_3ad.h"
#include "net/if_stp.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "net/rnh/rt_irb_mnh.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

ifqueue vpls_intrq;
int vpls_max_intr_pkts = 50;

namespace {

constexpr int VPLS_INTRQ_BYTES = 200000;
constexpr int VPLS_INTRQ_PACKETS = 200;

// The private instance the line-card code finds at index 1.
const char VPLS_PRIVATE_TABLE[] = "__velorin_private1__";
const rtb_request vpls_private_rtb = {.index = 1, .af = VPLS_AF, .keyoff = 0,
    .defrt_nhtype = RNH_DISCARD, .lrid = 0, .name = VPLS_PRIVATE_TABLE,
    .namelen = sizeof(VPLS_PRIVATE_TABLE), .lrname = "null", .lrnamelen = 4};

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
	slow_queue_run(&vpls_intrq, NETISR_VPLS, vpls_max_intr_pkts, vpls_frame_input);
}

const rt_vpls_hooks vpls_rt_hooks = {vpls_do_rt_based_refs, rt_request_vpls_update};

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
	rt_table_register(VPLS_AF, vpls_rttable_alloc, vpls_rttable_op, vpls_rts_rtb_ifstate_detach,
	    vpls_rts_rtb_ifstate_free);
	vpls_rtb_aux_init();
	vpls_flood_init();
	vpls_iff_aux_init();
	vpls_token_init();
	// The engines' learnt and aged addresses reach the instances' tables.
	rt_pfe_nh_l2addr_hook = vpls_process_l2addr_msg;
	// A deleted STP record lets its bound families go.
	stp_families_release = vpls_stp_record_going;
	rt_vpls = &vpls_rt_hooks;
	// The engines' family and table messages carry the VPLS words.
	vpls_pfe_procs_install();
	if (vlx_product_has_lc()) {
		rtb *t = nullptr;
		if (int error = rt_table_request(1, &vpls_private_rtb, &t, nullptr); error != 0)
			panic("%s() - table init failed for rtb %d %d\n", "vpls_init", 1, error);
	}
	ifq_init(&vpls_intrq, "vpls_inq", VPLS_INTRQ_BYTES, VPLS_INTRQ_PACKETS, 0);
	netisr_register(NETISR_VPLS, vpls_intr, &vpls_intrq, NETISR_DRAINS);
}

} // namespace kernel
