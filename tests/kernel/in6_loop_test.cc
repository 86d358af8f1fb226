// Boot self-test of IPv6 on the loopback unit: lo0 gets unit 0, its IPv6
// family and ::1/128 through the requests the interface daemon makes;
// an echo request the kernel sends to ::1 is delivered to ourselves, and
// the echo reply to it as well. The family is the table's loopback
// family while it stands. The address is deleted again, after which the
// same request finds no route; then the family, which the table forgets.

#include "selftest.h"
#include "idl/ifl_idl.h"
#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_loop.h"
#include "netinet6/ip6_output.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
int in6_loop_chan;

ifa_req
request()
{
	ifa_req rq = {};
	rq.a[0] = {128, LOOPBACK};
	rq.word = 128;
	return rq;
}

// The echo request from ::1 to ::1, through the output path.
int
ping_self()
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m->data += 32;
	uint8_t *h = mtod<uint8_t *>(m);
	memset(h, 0, 56);
	h[0] = 0x60;
	h[5] = 16;
	h[6] = 58;
	h[7] = 64;
	memcpy(h + 8, LOOPBACK, 16);
	memcpy(h + 24, LOOPBACK, 16);
	h[40] = 128;
	h[45] = 7;	// identifier 7, sequence 0
	memcpy(h + 48, "loop6!!!", 8);
	m->len = 56;
	m_pkthdr(m).len = 56;
	icmp6_cksum_set(m, 40);
	rtb *t = rt_table_find(AF_INET6_RT, 0);
	return t != nullptr ? ip6_output(m, nullptr, t, nullptr, 0, nullptr) : (m_freem(m), ENOENT);
}

void
in6_loop_selftest(void *)
{
	if (!selftest_enabled("in6_loop"))
		return;
	int unit, fam, addr;
	bool table_has = false;
	{
		mtx_guard g(&Giant);
		static ifl_msg unit_msg;
		ifl *l = nullptr;
		unit = lodev != nullptr ? ifl_request(nullptr, 1, lodev, 0, &unit_msg, &l) : ENOENT;
		iff_req frq = {};
		frq.af = AF_INET6_RT;
		iff *f = nullptr;
		fam = l != nullptr ? iff_request(nullptr, 1, l->ifl_index, 0, 0, nullptr, 0, nullptr,
		    &frq, &f, nullptr) : ENOENT;
		ifa_req rq = request();
		ifa *a = nullptr;
		addr = f != nullptr ? ifa_request(nullptr, 1, l->ifl_index, 0, 0, nullptr, 0,
		    AF_INET6_RT, &rq, &a) : ENOENT;
		printf("selftest: in6_loop lo0 unit %d family %d address %d procs %d\n", unit, fam,
		    addr, f != nullptr && f->iff_proc == &in6_loop_procs);
		rtb *t = rt_table_find(AF_INET6_RT, 0);
		table_has = f != nullptr && t != nullptr && t->rtb_loopback_iff == f;
	}
	const uint64_t req0 = icmp6stat.icp6s_inhist[128], rep0 = icmp6stat.icp6s_inhist[129];
	int sent;
	{
		mtx_guard g(&Giant);
		sent = ping_self();
	}
	for (int i = 0; i < 50 && icmp6stat.icp6s_inhist[129] == rep0; i++)
		(void)tsleep(&in6_loop_chan, PWAIT, "stloop6", hz / 10);
	const uint64_t reqs = icmp6stat.icp6s_inhist[128] - req0;
	const uint64_t reps = icmp6stat.icp6s_inhist[129] - rep0;
	printf("selftest: in6_loop echo sent %d requests %llu replies %llu\n", sent,
	    static_cast<unsigned long long>(reqs), static_cast<unsigned long long>(reps));
	int del, after;
	{
		mtx_guard g(&Giant);
		ifl *l = ifl_find(lodev, 0);
		ifa_req rq = request();
		del = l != nullptr ? ifa_request(nullptr, 3, l->ifl_index, 0, 0, nullptr, 0,
		    AF_INET6_RT, &rq, nullptr) : ENOENT;
		after = ping_self();
	}
	printf("selftest: in6_loop deleted %d then sent %d\n", del, after);
	int fam_del;
	bool table_forgot = false;
	{
		mtx_guard g(&Giant);
		ifl *l = ifl_find(lodev, 0);
		iff_req frq = {};
		frq.af = AF_INET6_RT;
		fam_del = l != nullptr ? iff_request(nullptr, 3, l->ifl_index, 0, 0, nullptr, 0,
		    nullptr, &frq, nullptr, nullptr) : ENOENT;
		rtb *t = rt_table_find(AF_INET6_RT, 0);
		table_forgot = t != nullptr && t->rtb_loopback_iff == nullptr;
	}
	printf("selftest: in6_loop table loopback family %d, family deleted %d, forgotten %d\n",
	    table_has, fam_del, table_forgot);
	bool ok = unit == 0 && fam == 0 && addr == 0 && sent == 0 && reqs == 1 && reps == 1 &&
	    del == 0 && after != 0 && table_has && fam_del == 0 && table_forgot;
	printf("selftest: in6_loop %s\n", ok ? "passed" : "FAILED");
}

} // namespace

SYSINIT(in6_loop_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, in6_loop_selftest, nullptr);

} // namespace kernel
