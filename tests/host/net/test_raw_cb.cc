// Raw control blocks: which sockets a packet reaches, copies for all
// matches but the last, and a packet no socket wants released.

#include <gtest/gtest.h>

#include "sys/raw_cb.h"
#include "sys/domain.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"
#include "machine/host_mbuf.h"

namespace nettest {
namespace {

using namespace kernel;

constexpr int FAM = 15;

TEST(RawControlBlocks, DeliveryByFamilyProtocolAndAddress)
{
	host_mbuf_boot();
	socket_layer_init();
	malloc_init(M_PCB);
	static domain dom = {};
	dom.dom_family = FAM;
	static protosw pr = {};
	pr.pr_domain = &dom;
	raw_init();
	static sockaddr peer = {4, FAM, {1, 2}};
	static sockaddr other = {4, FAM, {9, 9}};
	struct {
		int proto;
		sockaddr *faddr;
	} blocks[] = {{7, nullptr}, {0, nullptr}, {8, nullptr}, {7, &peer}};
	socket *so[4];
	for (int i = 0; i < 4; i++) {
		so[i] = soalloc(M_NOWAIT);
		ASSERT_NE(so[i], nullptr);
		so[i]->so_proto = &pr;
		so[i]->so_cred = crhold(thread0.td_ucred);	// buffer space is charged to it
		so[i]->so_count = 1;
		auto *rp = static_cast<rawcb *>(malloc(sizeof(rawcb), M_PCB, M_NOWAIT | M_ZERO));
		rp->rcb_faddr = blocks[i].faddr;
		so[i]->so_pcb = rp;
		ASSERT_EQ(raw_attach(so[i], blocks[i].proto), 0);
	}
	u_int mbufs = mbstat.m_mbufs;
	auto queued = [&] {
		std::vector<u_int> v;
		for (socket *s : so)
			v.push_back(s->so_rcv.sb_cc);
		return v;
	};
	struct {
		const char *what;
		uint16_t family, protocol;
		const sockaddr *src;
		std::vector<bool> got;	// per socket
	} cases[] = {
	    {"protocol 7 from elsewhere", FAM, 7, &other, {true, true, false, false}},
	    {"protocol 7 from the peer", FAM, 7, &peer, {true, true, false, true}},
	    {"protocol 8", FAM, 8, &other, {false, true, true, false}},
	    {"another family", FAM + 1, 7, &peer, {false, false, false, false}},
	};
	for (auto &c : cases) {
		auto before = queued();
		u_int in_buffers = mbstat.m_mbufs;
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m->len = m_pkthdr(m).len = 10;
		sockproto sp = {c.family, c.protocol};
		raw_input(m, &sp, c.src, nullptr);
		auto after = queued();
		int reached = 0;
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(after[size_t(i)] > before[size_t(i)], c.got[size_t(i)])
			    << c.what << ": socket " << i;
			reached += c.got[size_t(i)];
		}
		// One packet plus a copy per further socket; none when no socket
		// took it (each delivery adds an address mbuf too).
		EXPECT_EQ(mbstat.m_mbufs, in_buffers + 2u * u_int(reached)) << c.what;
	}
	for (socket *s : so) {
		SOCKBUF_LOCK(&s->so_rcv);
		sbflush_locked(&s->so_rcv);
		SOCKBUF_UNLOCK(&s->so_rcv);
	}
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	for (socket *s : so) {
		raw_detach(static_cast<rawcb *>(s->so_pcb));
		EXPECT_EQ(s->so_pcb, nullptr);
	}
	EXPECT_TRUE(rawcb_list.empty());
	for (socket *s : so)
		sodealloc(s);
}

} // namespace
} // namespace nettest
