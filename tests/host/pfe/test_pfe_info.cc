// Questions about the peers: selection by type and index (get-next moving
// on through the types, types that are never selected skipped), a peer's
// information block and its reply (type 24), and the statistics query
// answered from the last values a peer sent (type 25), its reply length,
// and the statistics types it refuses.

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/pfe_query.h"
#include "netpfe/pfe_info.h"
#include "netpfe/pfe_ipc.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_stats_msg.h"
#include "netpfe/pfe_stats_req.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_pfe_msg.h"
#include "netrtsock/rtsock_var.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace pfeinfo_test {

constexpr int K_ENOENT = 2, K_EOPNOTSUPP = 45, K_EMSGSIZE = 40;

peertype_attr stats_attr = {0x02, 4};	// statistics capable, indexes 0-3
peertype_attr never_attr = {0x01, 4};	// never selected
int stats_init(pfe_peer *) { return 0; }

struct PfeInfo : ::testing::Test {
	std::vector<pfe_peer *> made;
	pfe_peer *table5[4] = {}, *table6[4] = {}, *table7[4] = {};
	rtcb *cb = nullptr;
	mbuf *reply = nullptr;

	static void SetUpTestSuite()
	{
		host_kernel_init();
		host_mbuf_boot();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		malloc_init(M_PFESTAT);
	}
	void SetUp() override
	{
		pfe_listener_init();
		pfe_peer_init();
		pfestat_init();
		ASSERT_EQ(peertype_register(5, stats_init, &stats_attr), 5);
		ASSERT_EQ(peertype_register(6, stats_init, &stats_attr), 6);
		ASSERT_EQ(peertype_register(7, stats_init, &never_attr), 7);
		pfe_peers[5] = table5;
		pfe_peers[6] = table6;
		pfe_peers[7] = table7;
		pfe_info_init(nullptr);
		cb = static_cast<rtcb *>(std::calloc(1, sizeof(rtcb)));
	}
	void TearDown() override
	{
		rts_free_mbuf_pktlist(reply);
		std::free(cb);
		pfe_peers[5] = pfe_peers[6] = pfe_peers[7] = nullptr;
		for (pfe_peer *p : made)
			pfe_peer_free(p);
		pfe_listener_init();
	}
	pfe_peer *attach(uint32_t type, uint32_t index)
	{
		pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, type, index);
		EXPECT_NE(p, nullptr);
		p->pfe_type = type;
		p->pfe_index = index;
		p->pfe_attach_state = 1;
		pfe_peers[type][index] = p;
		made.push_back(p);
		return p;
	}
	mbuf *request(const void *rq, uint32_t len)
	{
		mbuf *m = rts_getbuf(int(len), nullptr, M_WAITOK);
		m_copyback(m, 0, int(len), rq);
		return m;
	}
	std::vector<uint8_t> flat(mbuf *m)
	{
		std::vector<uint8_t> v(size_t(m_pkthdr(m).len));
		m_copydata(m, 0, int(v.size()), v.data());
		return v;
	}
};

TEST_F(PfeInfo, GetNextMovesOnThroughTheTypesAndSkipsTheNeverSelected)
{
	attach(5, 3);
	pfe_peer *b = attach(6, 0);
	attach(7, 1);
	pfe_get_result r;
	EXPECT_EQ(pfe_get(5, 5, 3, 0, &r), 1) << "from the last index of type 5";
	EXPECT_EQ(r.peers[0], b);
	EXPECT_EQ(pfe_get(5, 6, 0, 0, &r), 0) << "type 7 is never selected, nothing after it";
	EXPECT_EQ(pfe_get(4, 7, 1, 0, &r), 0);
	b->pfe_attach_state = 2;
	EXPECT_EQ(pfe_get(4, 6, 0, PFE_GET_ATTACHED, &r), 0) << "detached";
	EXPECT_EQ(pfe_get(4, 6, 0, 0, &r), 1) << "attached once is enough without the flag";
}

TEST_F(PfeInfo, AnInformationReplyCarriesThePeersBlock)
{
	pfe_peer *p = attach(6, 2);
	p->pfe_attach_count = 7;
	p->pfe_ipc_stats[3][4].rx = 99;
	rts_pfeim rq{};
	rq.hdr.rtm_version = RTS_PFEI_VERSION;
	rq.hdr.rtm_type = RTS_PFEI_TYPE;
	rq.hdr.rtm_op = 4;
	rq.hdr.rtm_seq = 3;
	rq.hdr.rtm_msglen = sizeof(rq);
	rq.hdr.rtm_fixlen = sizeof(rq);
	rq.hdr.rtm_aux = 6;
	rq.peer_index = 2;
	mbuf *m = request(&rq, sizeof(rq));
	ASSERT_EQ(rts_pfeimproc(m, &reply, cb), -1);
	m_freem(m);
	std::vector<uint8_t> r = flat(reply);
	ASSERT_EQ(r.size(), 48712u);
	rts_pfeim h;
	memcpy(&h, r.data(), sizeof(h));
	EXPECT_EQ(h.hdr.rtm_type, RTS_PFEI_TYPE);
	EXPECT_EQ(h.hdr.rtm_version, RTS_PFEI_VERSION);
	EXPECT_EQ(h.hdr.rtm_msglen, 48712u);
	EXPECT_EQ(h.hdr.rtm_aux, 6);
	EXPECT_EQ(h.peer_index, 2);
	EXPECT_EQ(h.info_len, 48684);
	uint32_t v;
	memcpy(&v, &r[28 + 28], 4);
	EXPECT_EQ(v, 7u) << "the attach count";
	const size_t ipc = 28 + PFEINFO_RCV_INFO + sizeof(pfe_peer_rcv_info);
	memcpy(&v, &r[ipc + (3 * 176 + 4) * 8 + 4], 4);
	EXPECT_EQ(v, 99u) << "the IPC counters";
	rts_free_mbuf_pktlist(reply);
	reply = nullptr;

	// The next after the last: none; short requests and other operations.
	rq.hdr.rtm_op = 5;
	EXPECT_EQ(rts_pfeimproc(m = request(&rq, sizeof(rq)), &reply, cb), K_ENOENT);
	m_freem(m);
	rq.hdr.rtm_op = 1;
	EXPECT_EQ(rts_pfeimproc(m = request(&rq, sizeof(rq)), &reply, cb), K_EOPNOTSUPP);
	m_freem(m);
	EXPECT_EQ(rts_pfeimproc(m = request(&rq, 24), &reply, cb), K_EMSGSIZE);
	m_freem(m);
	EXPECT_EQ(reply, nullptr);
}

TEST_F(PfeInfo, StatisticsFromThePeersLastValues)
{
	pfe_peer *p = attach(5, 1);
	memset(p->pfe_icmp_stats, 0x3c, sizeof(p->pfe_icmp_stats));
	rts_pfesm rq{};
	rq.hdr.rtm_version = RTS_PFES_VERSION;
	rq.hdr.rtm_type = RTS_PFES_TYPE;
	rq.hdr.rtm_op = 4;
	rq.hdr.rtm_seq = 8;
	rq.hdr.rtm_msglen = sizeof(rq);
	rq.hdr.rtm_fixlen = sizeof(rq);
	rq.hdr.rtm_reserved = 3;	// ICMP
	rq.hdr.rtm_aux = PFESTATS_WHO_PEERS_OR_CACHE;	// no active peer: the cache
	rq.peer_type = 5;
	rq.peer_index = 1;
	mbuf *m = request(&rq, sizeof(rq));
	ASSERT_EQ(rts_pfesmproc(m, &reply, cb), -1);
	m_freem(m);
	std::vector<uint8_t> r = flat(reply);
	ASSERT_EQ(r.size(), 204u) << "36 and the 168-byte block";
	rts_pfesm h;
	memcpy(&h, r.data(), sizeof(h));
	EXPECT_EQ(h.hdr.rtm_seq, 8u);
	EXPECT_EQ(h.hdr.rtm_reserved, 3);
	EXPECT_EQ(h.hdr.rtm_aux, PFESTATS_WHO_CACHE);
	EXPECT_EQ(h.peer_type, 5);
	EXPECT_EQ(h.peer_index, 1);
	EXPECT_EQ(h.data_len, 168);
	EXPECT_EQ(r[36], 0x3c);
	EXPECT_EQ(r[203], 0x3c);
	EXPECT_EQ(cb->rtcb_stats, nullptr);
	rts_free_mbuf_pktlist(reply);
	reply = nullptr;

	rq.hdr.rtm_reserved = 5;
	EXPECT_EQ(rts_pfesmproc(m = request(&rq, sizeof(rq)), &reply, cb), K_EOPNOTSUPP);
	m_freem(m);
	EXPECT_EQ(pfestat_stats.created, 1u) << "refused before any request was made";
	EXPECT_EQ(reply, nullptr);
}

} // namespace pfeinfo_test

} // namespace kernel
