// "selftest=pfe,pferoutes": routes for the forwarding engines. Once two
// engines are online (the "pfe" self-test brings em0 and its TNP family
// up), the preloaded program adds, changes and deletes routes through the
// routing socket (its count from the loader variable "pferoutes.count",
// and with "pferoutes.mode=veto" a last phase that meets the write veto).
// Then the routes the engines must carry, those of 10/8 in the IPv4 table
// 0 with RTF_PFE, are printed as a count and an order-free fingerprint of
// (prefix, next-hop index), for the test engines outside to compare with
// the tables they were sent, then in whole: every carried route of every
// table and every next hop marked for the engines. With "pferoutes.unicast=1", em0's unit 0
// gains an IPv4 family before the program runs, over which the program
// adds routes of 11/8 with unicast next hops; their next hops are printed
// too. With "pferoutes.stats=1" the program then runs once more to read
// a route's and a unicast next hop's statistics through the routing
// socket, with this board standing in for one whose routing engine has
// forwarding engines to ask. With "pferoutes.ack=1" the platform wants
// the engines' acknowledgements: each engine gets a commit marker and a
// commit proposal, and once the routes are printed every online engine's
// marker must reach the end of the queue (printed per engine).

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/rt/rt_pfe.h"
#include "nettnp/tnp_var.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"

namespace kernel {

extern const iff_procs *rt_local_iff_procs[RT_NAF];

namespace {

int pfe_routes_wait;
iff em_inet;

// The IPv4 family the unicast routes leave through; 0 when em0 has none.
uint32_t
em_inet_attach()
{
	ifd *d = ifd_find("em0", 3);
	ifl *l = d != nullptr ? ifl_find(d, 0) : nullptr;
	if (l == nullptr)
		return 0;
	em_inet.iff_af = 2;
	em_inet.iff_filterword = -1;
	em_inet.iff_proc = rt_local_iff_procs[2];
	return iff_attach(l, &em_inet) == 0 ? l->ifl_index : 0;
}

// The next hops of the unicast routes in the order of their prefixes.
void
print_unicast_next_hops(uint32_t ifl_index)
{
	rtb *t = rt_table_find(2, 0);
	static char line[1200];
	int at = snprintf(line, sizeof(line), "selftest: pferoutes unicast ifl %u nh", ifl_index);
	for (rt *r = t != nullptr ? t->rtb_ops->rn_getnext(t, nullptr, 0) : nullptr; r != nullptr;
	     r = t->rtb_ops->rn_getnext(t, r, 0)) {
		if (r->rt_plen != 32 || r->rt_key[0] != 11 || r->rt_nh == nullptr ||
		    at >= int(sizeof(line)) - 12)
			continue;
		at += snprintf(line + at, sizeof(line) - at, " %u/%u", r->rt_nh->rnh_index,
		    r->rt_nh->rnh_type);
	}
	printf("%s\n", line);
}

// The next hop of 11.0.0.0/32, which the unicast phase keeps; 0 without.
uint32_t
kept_unicast_next_hop()
{
	rtb *t = rt_table_find(2, 0);
	const uint8_t key[4] = {11, 0, 0, 0};
	rt *r = t != nullptr ? t->rtb_ops->rn_find(t, 32, key, 1, 0, 0, 0) : nullptr;
	return r != nullptr && r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
}


void
run_stats(uint32_t nh)
{
	// A routing engine of a router with forwarding engines: a board
	// model and a routing-engine type.
	this_re = &re_kasso_data;
	vlx_re_type = 1;
	static char index[12];
	(void)snprintf(index, sizeof(index), "%u", nh);
	const char *const argv[] = {"upferoutes", "stats", index, nullptr};
	int status = uprog_run("pferoutes", "/bin/upferoutes", argv);
	printf("selftest: pferoutes stats status %#x\n", status);
}

void
print_kernel_routes(const char *when)
{
	rtb *t = rt_table_find(2, 0);
	uint32_t count = 0, fp = 0;
	if (t != nullptr && t->rtb_ops != nullptr) {
		for (rt *r = t->rtb_ops->rn_getnext(t, nullptr, 0); r != nullptr;
		     r = t->rtb_ops->rn_getnext(t, r, 0)) {
			if (r->rt_plen != 32 || r->rt_key[0] != 10 || !(r->rt_flags & RTF_PFE))
				continue;
			uint32_t key = uint32_t(r->rt_key[0]) << 24 | uint32_t(r->rt_key[1]) << 16 |
			    uint32_t(r->rt_key[2]) << 8 | r->rt_key[3];
			uint32_t nh = r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
			fp += key * 2654435761u ^ nh;
			count++;
		}
	}
	printf("selftest: pferoutes %s routes %u fingerprint %#x\n", when, count, fp);
}

// Lines of entries, each line at most about 300 characters.
struct dump_line {
	char text[400];
	int at = 0, entries = 0;
	const char *what;

	explicit dump_line(const char *w) : what(w) {}
	void add(const char *entry)
	{
		if (at == 0)
			at = snprintf(text, sizeof(text), "selftest: pferoutes dump %s", what);
		at += snprintf(text + at, sizeof(text) - at, " %s", entry);
		if (++entries == 12)
			flush();
	}
	void flush()
	{
		if (at != 0)
			printf("%s\n", text);
		at = 0;
		entries = 0;
	}
};

// The whole of what the engines must hold: every route carrying RTF_PFE in
// every table, as protocol/table/length/key/next hop, and every next hop
// marked for them and of a family they forward, as index/type; the test engines outside compare their
// tables with it entry by entry.
void
print_kernel_dump()
{
	uint32_t routes = 0, nexthops = 0;
	char entry[64];
	dump_line pl("prefixes");
	for (int af = 1; af <= AF_MAX_RT; af++) {
		rtb *t = rt_table_find(af, 0);
		for (t = t != nullptr ? t : rt_table_getnext(af, 0); t != nullptr;
		     t = rt_table_getnext(af, t->rtb_index)) {
			if (t->rtb_ops == nullptr)
				continue;
			for (rt *r = t->rtb_ops->rn_getnext(t, nullptr, 0); r != nullptr;
			     r = t->rtb_ops->rn_getnext(t, r, 0)) {
				if (!(r->rt_flags & RTF_PFE))
					continue;
				int n = snprintf(entry, sizeof(entry), "%u/%u/%u/", r->rt_pfeproto,
				    r->rt_tableid, r->rt_plen);
				for (unsigned i = 0; i < (r->rt_plen + 7u) / 8 && n < 56; i++)
					n += snprintf(entry + n, sizeof(entry) - n, "%02x", r->rt_key[i]);
				(void)snprintf(entry + n, sizeof(entry) - n, "/%u",
				    r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0);
				pl.add(entry);
				routes++;
			}
		}
	}
	pl.flush();
	dump_line nl("nexthops");
	uint32_t idx = 0;
	for (rnh *nh = nhid_getnext_idx(nullptr, &idx, NHID_ANY); nh != nullptr;
	     nh = nhid_getnext_idx(&idx, &idx, NHID_ANY)) {
		// Of a family this product's engines do not forward (ISO's table
		// next hop), the engines are sent nothing.
		if (nh->rnh_pfe == 0 || (nh->rnh_kflags & RNHKF_DELETE_PENDING) ||
		    !rt_pfe_rnh_interesing_for_pfe(nh))
			continue;
		(void)snprintf(entry, sizeof(entry), "%u/%u", nh->rnh_index, nh->rnh_type);
		nl.add(entry);
		nexthops++;
	}
	nl.flush();
	printf("selftest: pferoutes dump end prefixes %u nexthops %u\n", routes, nexthops);
}

// Whether the engine has acknowledged every record before its marker.
bool
commit_settled(pfe_peer *p)
{
	return p->pfe_commit_ifstate != nullptr && p->pfe_commit_proposal_ifstate != nullptr &&
	    !rts_commit_client_has_pending(p->pfe_commit_ifstate, p->pfe_ifs_client);
}

// Waits (at most a minute) for every online engine's marker to reach the
// end of the queue, then prints each engine's marker and proposal.
void
print_commit_markers()
{
	int settled = 0;
	for (int tries = 0; tries < 240; tries++) {
		settled = 0;
		for (pfe_peer *p : pfe_listeners)
			if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && commit_settled(p))
				settled++;
		if (settled >= pfe_engines_count(pfe_engine_connected))
			break;
		(void)tsleep(&pfe_routes_wait, PWAIT, "pfecm", hz / 4);
	}
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE)
			printf("selftest: pferoutes commit peer %u/%u marker %#x proposal %#x "
			    "pending %d\n", p->pfe_type, p->pfe_index, pfe_peer_get_cm_seqno(p),
			    pfe_peer_get_cp_seqno(p), commit_settled(p) ? 0 : 1);
	printf("selftest: pferoutes commit settled %d of %d\n", settled,
	    pfe_engines_count(pfe_engine_connected));
}

void
pfe_routes_runner(void *)
{
	while (pfe_engines_count(pfe_engine_connected) < 2)
		(void)tsleep(&pfe_routes_wait, PWAIT, "pferts", hz / 4);
	printf("selftest: pferoutes engines online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pferoutes");
	uprog_image("/bin/upferoutes", prog.data, prog.size);
	static char count[12] = "1000";
	(void)getenv_string("pferoutes.count", count, sizeof(count));
	static char mode[8];
	(void)getenv_string("pferoutes.mode", mode, sizeof(mode));
	static char with_unicast[4];
	(void)getenv_string("pferoutes.unicast", with_unicast, sizeof(with_unicast));
	uint32_t uni_ifl = with_unicast[0] == '1' ? em_inet_attach() : 0;
	static char uni[24];
	(void)snprintf(uni, sizeof(uni), "uni=%u", uni_ifl);
	const char *const argv[] = {"upferoutes", count, uni, mode[0] != '\0' ? mode : nullptr,
	    nullptr};
	int status = uprog_run("pferoutes", "/bin/upferoutes", argv);
	printf("selftest: pferoutes program status %#x\n", status);
	print_unicast_next_hops(uni_ifl);
	print_kernel_routes("kernel");
	print_kernel_dump();
	if (pfe_platform_ack_required)
		print_commit_markers();
	static char with_stats[4];
	(void)getenv_string("pferoutes.stats", with_stats, sizeof(with_stats));
	if (with_stats[0] == '1')
		run_stats(kept_unicast_next_hop());
	kthread_exit(0);
}

void
pfe_routes_selftest(void *)
{
	if (!selftest_enabled("pferoutes"))
		return;
	static char ack[4];
	(void)getenv_string("pferoutes.ack", ack, sizeof(ack));
	if (ack[0] == '1') {
		// The master engine proposes the commit points.
		pfe_platform_ack_required = 1;
		tnp_set_master_re(1);
	}
	selftest_thread("pferoutes", pfe_routes_runner, "stpferoutes");
}

} // namespace

SYSINIT(pfe_routes_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_routes_selftest, nullptr);

} // namespace kernel
