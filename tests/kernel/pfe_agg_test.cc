// "selftest=pfe,pfeagg": an interface daemon builds an aggregated Ethernet
// bundle of the preloaded test media module (the bundle kt-ae0 and its
// ports kt-11/0/1..3), routes over a unicast next hop through the
// aggregate unit, changes the bundle's protection, takes the members away
// one by one and brings one back, then the route and the aggregate unit, while engines are online; a second
// engine is awaited after the third port. After each step, once every
// online engine has been handed everything, the kernel prints its view:
//   selftest: pfeagg view STEP parent P children C/M ...   (one per parent)
//   selftest: pfeagg view STEP peer TYPE/INDEX sent N told M ...  (one per engine)
// for the engines outside to compare with what they were sent.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/rnh.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_agg_wait;

// Appends " text" to a line, keeping it bounded.
struct line {
	char buf[400];
	int at = 0;
	void add(const char *fmt, uint32_t a, uint32_t b = 0)
	{
		if (at < int(sizeof(buf)) - 24)
			at += snprintf(buf + at, sizeof(buf) - size_t(at), fmt, a, b);
	}
};

void
print_view(const char *step)
{
	ifd *d = ifd_find("kt-ae0", 6);
	ifl *agg = d != nullptr ? ifl_find(d, 0) : nullptr;
	agg_info *ai = rt_pfe_agg_info(agg);
	uint32_t at = 0, next = 0;
	const uint32_t *after = nullptr;
	while (ai != nullptr) {
		auto *p = static_cast<agg_parent *>(
		    itable32_getnext(ai->ai_parents, after, &next, ITABLE_WALK_ALL));
		if (p == nullptr)
			break;
		at = next;
		after = &at;
		line l;
		l.at = snprintf(l.buf, sizeof(l.buf), "selftest: pfeagg view %s parent %u children",
		    step, p->ap_nh->rnh_index);
		for (agg_child *c = p->ap_children; c != nullptr; c = c->ac_pnext)
			l.add(" %u/%u", c->ac_nh->rnh_index, c->ac_member->am_ifl->ifl_index);
		printf("%s\n", l.buf);
	}
	agg_bnode *b = agg_get_bnode_from_name("kt-ae0.0");
	for (uint32_t i = 0; i < uint32_t(PFE_LISTENERS); i++) {
		pfe_peer *p = pfe_listeners[i];
		if (!pfe_engine_online(p))
			continue;
		uint32_t bit = 1u << (i % 32);
		line l;
		// What the engine was sent so far: it compares its view after just
		// as many messages of the interface and next-hop types.
		uint32_t sent = 0;
		for (const pfe_ipc_stat &st : p->pfe_ipc_stats[IPC_MSG_TYPE_IFM])
			sent += st.tx;
		for (const pfe_ipc_stat &st : p->pfe_ipc_stats[IPC_MSG_TYPE_NHDB])
			sent += st.tx;
		l.at = snprintf(l.buf, sizeof(l.buf), "selftest: pfeagg view %s peer %u/%u sent %u told",
		    step, p->pfe_type, p->pfe_index, sent);
		for (uint32_t k = 0; b != nullptr && (b->ab_peers & bit) && k < AGG_BNODE_SLOTS; k++) {
			const agg_bslot &s = b->ab_slots[k];
			if (s.as_ifl != nullptr && (s.as_peers & bit) && s.as_ifl->ifl_families != nullptr &&
			    !(s.as_ifl->ifl_families->iff_flags & 0x200))
				l.add(" %u", s.as_ifl->ifl_index);
		}
		printf("%s\n", l.buf);
	}
	printf("selftest: pfeagg view %s end\n", step);
}

int status;

void
run(const char *step, const char *dev, const char *phase, const char *arg = nullptr)
{
	const char *const argv[] = {"uifcfg", dev, phase, arg, nullptr};
	status |= uprog_run("pfeagg", "/bin/uifcfg", argv);
	printf("selftest: pfeagg %s delivered %d\n", step, pfe_wait_caught_up(&pfe_agg_wait, "pfeagg"));
}

void
pfe_agg_runner(void *)
{
	while (pfe_engines_count(pfe_engine_online) < 1)
		(void)tsleep(&pfe_agg_wait, PWAIT, "pfeagg", hz / 4);
	printf("selftest: pfeagg engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfeagg");
	uprog_image("/bin/uifcfg", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_agg_wait, "pfeagg");
	run("bundle", "kt-ae0", "bundle");
	ifd *d = ifd_find("kt-ae0", 6);
	ifl *agg = d != nullptr ? ifl_find(d, 0) : nullptr;
	static char ifl_arg[12];
	(void)snprintf(ifl_arg, sizeof(ifl_arg), "%u", agg != nullptr ? agg->ifl_index : 0);
	printf("selftest: pfeagg aggregate unit %s\n", ifl_arg);
	run("port1", "kt-11/0/1", "port", "kt-ae0");
	run("port2", "kt-11/0/2", "port", "kt-ae0");
	run("route", "kt-ae0", "route", ifl_arg);
	print_view("two");
	run("port3", "kt-11/0/3", "port", "kt-ae0");
	print_view("three");
	// A second engine now learns the whole bundle.
	printf("selftest: pfeagg waiting for a second engine\n");
	for (int i = 0; i < 2400 && pfe_engines_count(pfe_engine_online) < 2; i++)
		(void)tsleep(&pfe_agg_wait, PWAIT, "pfeagg", hz / 10);
	printf("selftest: pfeagg engines %d delivered %d\n", pfe_engines_count(pfe_engine_online),
	    pfe_wait_caught_up(&pfe_agg_wait, "pfeagg"));
	print_view("late");
	run("protect", "kt-ae0", "protect");
	run("active", "kt-11/0/2", "active");
	print_view("protected");
	run("unport", "kt-11/0/1", "unport");
	print_view("unport");
	// The last member gone, the parent stands as a discard next hop until
	// a member comes back.
	run("unport2", "kt-11/0/2", "unport");
	run("unport3", "kt-11/0/3", "unport");
	print_view("alone");
	run("rejoin", "kt-11/0/3", "rejoin");
	print_view("rejoin");
	run("unroute", "kt-ae0", "unroute", ifl_arg);
	print_view("unroute");
	run("unbundle", "kt-ae0", "unbundle");
	print_view("unbundle");
	uprog_thread_end("pfeagg", status);
}

void
pfe_agg_selftest(void *)
{
	if (!selftest_enabled("pfeagg"))
		return;
	selftest_thread("pfeagg", pfe_agg_runner, "stpfeagg");
}

} // namespace

SYSINIT(pfe_agg_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_agg_selftest, nullptr);

} // namespace kernel
