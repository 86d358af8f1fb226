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
#include "netpfe/rt/pfe_dwn_map.h"
#include "netpfe/peer/pfe_info.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/endian.h"
#include "sys/socketvar.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/stats/pfe_stats_msg.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_peertype_mods.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/stats/rt_re_stats.h"
#include "nettnp/tnp_var.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_pfe_msg.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "vlx/vlx_caps.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {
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
		pfe_suite_boot([] {
			malloc_init(M_PFESTAT);
		});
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


// ----- down-map probes

struct probe_rsp {
	uint32_t cookie;
	void *rtcb;
	int status;
	std::vector<uint8_t> answer;
};
std::vector<probe_rsp> responses;
using pfetest::fake_socket;
using pfetest::sent;
using pfetest::wire_msg;

struct PfeDwnMap : PfeInfo {
	pfe_peer *a = nullptr, *b = nullptr;
	int asker = 0;

	void SetUp() override
	{
		PfeInfo::SetUp();
		responses.clear();
		sent.clear();
		pfe_unit_send = pfetest::capture_unit;
		pfe_dwn_map_respond = [](uint32_t cookie, void *rtcb, int status, const uint8_t *ans,
		    uint32_t len) {
			responses.push_back({cookie, rtcb, status,
			    std::vector<uint8_t>(ans, ans + (ans != nullptr ? len : 0))});
		};
		auto *so = reinterpret_cast<socket *>(fake_socket);
		memset(fake_socket, 0, sizeof(fake_socket));
		so->so_state = SS_ISCONNECTED;
		so->so_snd.sb_hiwat = so->so_snd.sb_mbmax = 1 << 20;
		a = engine(5, 0, 0);
		b = engine(5, 1, 1);
	}
	void TearDown() override
	{
		while (pfe_dwn_map_req *r = pfe_dwn_map_req_list.first()) {
			pfe_dwn_map_req_list.remove(r);
			callout_stop(&r->timo);
			free(r, M_PFEIPC);
		}
		pfe_dwn_map_respond = nullptr;
		PfeInfo::TearDown();
	}
	pfe_peer *engine(uint32_t type, uint32_t index, int slot)
	{
		pfe_peer *p = attach(type, index);
		p->pfe_so = reinterpret_cast<socket *>(fake_socket);
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
		p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_NHDB].stype_mode[NH_IPC_PROBE] = 4;
		pfe_listeners[slot] = p;
		p->pfe_listener_slot = &pfe_listeners[slot];
		return p;
	}
	// A probe body: the source unit, three parameters, two values.
	std::vector<uint8_t> body()
	{
		std::vector<uint8_t> v(68, 0);
		host32_put(&v[36], 42);
		host16_put(&v[40], 1);
		host16_put(&v[42], 2);
		host16_put(&v[44], 3);
		v[47] = 2;
		host32_put(&v[56], 0x11223344);
		host32_put(&v[60], 7);
		return v;
	}
	int probe(pfe_peer *p, uint32_t cookie)
	{
		std::vector<uint8_t> v = body();
		return pfe_dwn_map_request(p, v.data(), uint32_t(v.size()), cookie, &asker);
	}
	// The engine's answer: id, next hops, trailing data.
	std::vector<uint8_t> answer(uint32_t id, std::vector<uint32_t> nh, std::vector<uint8_t> tail)
	{
		std::vector<uint8_t> v(8 + 4 * nh.size());
		be32_put(&v[0], id);
		be16_put(&v[4], uint16_t(nh.size()));
		be16_put(&v[6], uint16_t(tail.size()));
		for (size_t i = 0; i < nh.size(); i++)
			be32_put(&v[8 + 4 * i], nh[i]);
		v.insert(v.end(), tail.begin(), tail.end());
		return v;
	}
};

TEST_F(PfeDwnMap, AProbeIsSentOnceAndItsAnswerReported)
{
	ASSERT_EQ(probe(a, 77), 0);
	ASSERT_EQ(sent.size(), 1u);
	const std::vector<uint8_t> &q = sent[0].payload;
	EXPECT_EQ(sent[0].type, IPC_MSG_TYPE_NHDB);
	EXPECT_EQ(sent[0].subtype, NH_IPC_PROBE);
	const uint32_t id = be32_get(&q[32]);
	EXPECT_EQ(be32_get(&q[36]), 42u) << "network order";
	EXPECT_EQ(be16_get(&q[44]), 3);
	EXPECT_EQ(be32_get(&q[56]), 0x11223344u);
	EXPECT_EQ(probe(a, 78), 16) << "one pending probe per engine";
	EXPECT_EQ(probe(b, 79), 0) << "another engine takes its own";

	std::vector<uint8_t> r = answer(id, {7, 9}, {0xaa, 0xbb, 0xcc});
	pfe_dwn_map_process_pfe_rsp(a, r.data(), uint32_t(r.size()), 0);
	ASSERT_EQ(responses.size(), 1u);
	EXPECT_EQ(responses[0].cookie, 77u);
	EXPECT_EQ(responses[0].rtcb, &asker);
	EXPECT_EQ(responses[0].status, 0);
	const std::vector<uint8_t> &h = responses[0].answer;
	ASSERT_EQ(h.size(), 4u + 8 + 3);
	EXPECT_EQ(host16_get(&h[0]), 2);
	EXPECT_EQ(host16_get(&h[2]), 3);
	EXPECT_EQ(host32_get(&h[8]), 9u) << "host order";
	EXPECT_EQ(h[14], 0xcc);
	pfe_dwn_map_process_pfe_rsp(a, r.data(), uint32_t(r.size()), 0);
	EXPECT_EQ(responses.size(), 1u) << "answered once";
	EXPECT_EQ(probe(a, 80), 0) << "the engine can be probed again";
}

TEST_F(PfeDwnMap, StatusesTimeoutsAndTheEngineGoingDown)
{
	const struct {
		const char *what;
		int status;
		bool other_peer;
		int want;
	} cases[] = {
		{"engine out of memory", 6, false, 12},
		{"another engine's error", 3, false, 22},
		{"answered by an engine not probed", 0, true, 22},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		responses.clear();
		sent.clear();
		ASSERT_EQ(probe(a, 5), 0);
		std::vector<uint8_t> r = answer(be32_get(&sent[0].payload[32]), {}, {});
		pfe_dwn_map_process_pfe_rsp(c.other_peer ? b : a, r.data(), uint32_t(r.size()),
		    c.status);
		ASSERT_EQ(responses.size(), 1u);
		EXPECT_EQ(responses[0].status, c.want);
		EXPECT_TRUE(responses[0].answer.empty());
		EXPECT_EQ(a->pfe_dwn_map_pending, 0) << "the probed engine is free again";
	}

	// A timeout reports 60; a late answer is ignored.
	responses.clear();
	sent.clear();
	ASSERT_EQ(probe(a, 6), 0);
	const uint32_t id = be32_get(&sent[0].payload[32]);
	pfe_dwn_map_reply_timo(reinterpret_cast<void *>(uintptr_t(id)));
	ASSERT_EQ(responses.size(), 1u);
	EXPECT_EQ(responses[0].status, 60);
	std::vector<uint8_t> late = answer(id, {1}, {});
	pfe_dwn_map_process_pfe_rsp(a, late.data(), uint32_t(late.size()), 0);
	EXPECT_EQ(responses.size(), 1u);
	EXPECT_EQ(pfe_dwn_map_req_list.first(), nullptr) << "no pending record left";

	// The engine goes down: 2 for each of its probes; the other stays.
	responses.clear();
	ASSERT_EQ(probe(a, 8), 0);
	ASSERT_EQ(probe(b, 9), 0);
	pfe_dwn_map_pfe_down(a);
	ASSERT_EQ(responses.size(), 1u);
	EXPECT_EQ(responses[0].status, 2);
	EXPECT_EQ(responses[0].cookie, 8u);
	// The asking socket goes: its probe ends without a response.
	pfe_dwn_map_delete_pending_req(&asker);
	EXPECT_EQ(responses.size(), 1u);
	EXPECT_EQ(pfe_dwn_map_req_list.first(), nullptr);
	EXPECT_EQ(b->pfe_dwn_map_pending, 0);
}

TEST_F(PfeDwnMap, ProbesWhoseValuesRunPastTheBodyOrAClosedEngineAreRefused)
{
	std::vector<uint8_t> v = body();
	v[47] = 10;	// ten values need 96 bytes
	EXPECT_EQ(pfe_dwn_map_request(a, v.data(), uint32_t(v.size()), 1, &asker), 22);
	a->pfe_mgmt_state = PFE_STATE_OPENING;
	EXPECT_EQ(probe(a, 1), 65);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(pfe_dwn_map_req_list.first(), nullptr);
}


// A question that does not wait answers the socket that asked when the
// engines answer; once that socket is gone, nobody.
TEST_F(PfeDwnMap, ALateStatisticsAnswerForAClosedSocketGoesToNobody)
{
	static int delivered;
	delivered = 0;
	pfestats_deliver = [](socket *, pfestats_context *r) {
		delivered++;
		free(r, M_PFESTAT);
	};
	socket *so = reinterpret_cast<socket *>(fake_socket);
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		sent.clear();
		a->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PFEMAN].stype_mode[7] = 4;
		pfestats_origin origin = {PFESTAT_CF_NONBLOCKING, 0, so, nullptr};
		pfestats_context *out = nullptr;
		ASSERT_EQ(pfestats_request(4, 1, PFESTATS_WHO_PEERS, PFESTATS_ICMP, 0, 5, &origin,
		    &out), 35);
		ASSERT_FALSE(sent.empty());
		const uint16_t id = be16_get(&sent.back().payload[0]);
		if (round == 1)
			pfestats_forget_socket(so);
		std::vector<uint8_t> r(168, 0);
		be16_put(&r[0], id);
		ipc_msg_hdr h = {IPC_MSG_TYPE_PFEMAN, 8, 168, 0xA1, 0};
		EXPECT_EQ(pfe_stats_msg_handler(a, &h, r.data(), 168), 0);
		EXPECT_EQ(delivered, 1) << (round == 0 ? "answered to the socket" : "to nobody");
	}
	pfestats_deliver = nullptr;
}

TEST_F(PfeDwnMap, TheRoutingSocketsChecksComeBeforeAnyProbe)
{
	const struct {
		const char *what;
		uint8_t op;
		uint16_t payload;
		uint32_t total;
		int want;
	} cases[] = {
		{"shorter than the fixed part", 4, 40, 36, K_EMSGSIZE},
		{"no payload", 4, 0, 40, 22},
		{"not a get", 5, 40, 80, K_EOPNOTSUPP},
		{"payload past the message", 4, 60, 80, K_EMSGSIZE},
		{"a source unit that does not exist", 4, 40, 80, 22},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> b(c.total < 40 ? 40 : c.total, 0);
		rts_pfe_dwn_mapm h{};
		rts_plain_hdr(&h.hdr, RTS_DWN_VERSION, RTS_DWN_TYPE, c.op, 1, false, c.total, 40);
		h.payload_len = c.payload;
		h.tnpaddr = 0x10;
		memcpy(b.data(), &h, sizeof(h));
		host32_put(&b[76 < b.size() - 4 ? 76 : 0], 999999);
		mbuf *m = request(b.data(), c.total);
		EXPECT_EQ(rts_pfe_dwn_map_proc(m, &reply, cb), c.want);
		m_freem(m);
	}
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(pfe_dwn_map_req_list.first(), nullptr);
}

// The response names what the kernel knows of each next hop of the
// answer: an index it does not know has an entry of zeros; the engine's
// own bytes follow the entries unchanged. An answer shorter than its
// counts is refused, not read past.
TEST_F(PfeDwnMap, TheResponseHasOneEntryPerNextHopAndTheEnginesBytes)
{
	const uint8_t tail[6] = {1, 2, 3, 4, 5, 6};
	std::vector<uint8_t> ans(4 + 4 + sizeof(tail));
	host16_put(&ans[0], 1);
	host16_put(&ans[2], sizeof(tail));
	host32_put(&ans[4], 9);		// no such next hop
	memcpy(&ans[8], tail, sizeof(tail));
	const uint32_t total = rts_pfe_dwn_map_rsp_len(ans.data(), uint32_t(ans.size()));
	ASSERT_EQ(total, 44u + 52 + sizeof(tail));
	mbuf *m = rts_getbuf(int(total), nullptr, M_DONTWAIT);
	ASSERT_NE(m, nullptr);
	ASSERT_EQ(rts_pfe_dwn_mapmput(0xc0ffee, 0, ans.data(), uint32_t(ans.size()), m, total), 0);
	std::vector<uint8_t> out(total, 0xee);
	m_copydata(m, 0, int(total), out.data());
	m_freem(m);
	rts_pfe_dwn_mapm h;
	memcpy(&h, out.data(), sizeof(h));
	EXPECT_EQ(h.hdr.rtm_msglen, total);
	EXPECT_EQ(h.hdr.rtm_type, RTS_DWN_TYPE);
	EXPECT_EQ(h.payload_len, total - 40);
	EXPECT_EQ(h.cookie, 0xc0ffeeu);
	EXPECT_EQ(host16_get(&out[40]), 1);
	EXPECT_EQ(host16_get(&out[42]), sizeof(tail));
	for (uint32_t i = 44; i < 44 + 52; i++)
		ASSERT_EQ(out[i], 0) << "entry byte " << i - 44;
	EXPECT_EQ(memcmp(&out[44 + 52], tail, sizeof(tail)), 0);

	host16_put(&ans[2], 200);	// more engine bytes than the answer holds
	mbuf *n = rts_getbuf(int(total), nullptr, M_DONTWAIT);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(rts_pfe_dwn_mapmput(1, 0, ans.data(), uint32_t(ans.size()), n, total), 22);
	m_freem(n);
}

// The line-card chassis' routing engines: type 12, statistics capable and
// reached through the chassis, its indexes the router's FPC slots.
TEST_F(PfeInfo, TheLineCardChassisPeerType)
{
	ASSERT_EQ(lcc_module_init(), 12);
	EXPECT_EQ(peertype_is_capab(12, 0xff), PEERTYPE_CAPAB_STATS | PEERTYPE_CAPAB_VIA_LCC);
	EXPECT_EQ(pfe_type_max_index(12), vlx_router_max_fpc_slots);
	pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_RE, 12, 0);
	ASSERT_NE(p, nullptr);
	made.push_back(p);
	ASSERT_EQ(peertype_init(p), 0);
	ASSERT_NE(p->pfe_peertype, nullptr);
	EXPECT_STREQ(p->pfe_peertype->name, "LCC");
	EXPECT_EQ(p->pfe_peertype->max_msg, 17400u);
}

// On a multichassis master, a statistics question for an engine behind a
// line-card chassis goes to that chassis' routing engine; its engine's
// reply is kept (under the engine the chassis names when this is the
// switch chassis' master, else under the chassis) and its close completes
// the question. A reply from a chassis that was not asked is not kept. An
// engine asked directly on that master is kept under itself.
TEST_F(PfeDwnMap, ALineCardChassisAnswersForItsEngines)
{
	static std::vector<pfestats_context> delivered;
	pfestats_deliver = [](socket *, pfestats_context *r) {
		delivered.push_back(*r);
		delivered.back().data = nullptr;
		uint64_t c0 = 0;
		if (r->data != nullptr && r->used != 0)
			memcpy(&c0, r->data, sizeof(c0));
		delivered.back().seq = uint32_t(c0 >> 32);	// the first counter's high word
		free(r, M_PFESTAT);
	};
	ASSERT_EQ(lcc_module_init(), 12);
	ASSERT_EQ(pfpc_module_init(), 11);	// the type the chassis names its engine by
	pfe_peer *chassis_table[32] = {};
	pfe_peers[12] = chassis_table;
	pfe_peer *lcc[2];
	for (uint32_t i = 0; i < 2; i++) {
		lcc[i] = engine(12, i, int(2 + i));
		lcc[i]->pfe_class = PFE_PEER_CLASS_RE;
	}
	rts_pfesm rq{};
	rq.hdr.rtm_version = RTS_PFES_VERSION;
	rq.hdr.rtm_type = RTS_PFES_TYPE;
	rq.hdr.rtm_op = 4;
	rq.hdr.rtm_msglen = rq.hdr.rtm_fixlen = sizeof(rq);
	const struct {
		const char *what;
		int master;		// this engine's TNP mastership
		int answering;		// the chassis whose reply comes first
		int kept_type, kept_index;	// 0, 0: nothing delivered
	} rows[] = {
		{"the switch chassis' master", 1, 0, 11, 3},
		{"a multichassis engine that is not master", 0, 0, 12, 0},
		{"a reply from the chassis not asked", 1, 1, 0, 0},
	};
	socket *so = reinterpret_cast<socket *>(fake_socket);
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		delivered.clear();
		sent.clear();
		tnp_master_re = r.master;
		vlx_multichassis_state = 1;
		vlx_update_system_state();
		mbuf *m = request(&rq, sizeof(rq));
		pfestats_origin origin = {PFESTAT_CF_NONBLOCKING, 0, so, m};
		pfestats_context *out = nullptr;
		ASSERT_EQ(pfestats_request(4, 1, PFESTATS_WHO_PEERS, PFESTATS_TRAFFIC, 3, 12, &origin,
		    &out), 35);
		m_freem(m);
		// The request itself, framed for a routing engine, marked relayed
		// and non-blocking under the question's id.
		ASSERT_EQ(sent.size(), 1u);
		ASSERT_EQ(sent[0].type, IPC_MSG_TYPE_PFEMAN);
		ASSERT_EQ(sent[0].subtype, PFE_MSG_RE_PFESTATS);
		const uint8_t *q = sent[0].payload.data() + sizeof(ipc_re_shim);
		EXPECT_EQ(host16_get(q + 30), 3);
		const uint16_t id = host16_get(q + 32);
		std::vector<uint8_t> b(320, 0);
		be64_put(&b[0], 0x1234567800000000ull);
		be16_put(&b[312], id);
		be16_put(&b[314], 3);
		b[316] = 11;
		ipc_msg_hdr h = {IPC_MSG_TYPE_PFEMAN, PFE_MSG_STATS_REPLY, 320, 0xA1, 0};
		(void)pfe_stats_msg_handler(lcc[r.answering], &h, b.data(), 320);
		EXPECT_TRUE(delivered.empty()) << "the chassis has not closed yet";
		uint8_t close[8] = {};
		host16_put(close, id);
		ipc_msg_hdr c = {IPC_MSG_TYPE_RE, RE_MSG_STATS_CLOSE, 8, 0xA1, 0};
		EXPECT_EQ(re_msg_pfestat_close_handler(lcc[0], &c, close, 8), 0);
		if (r.kept_type == 0) {
			EXPECT_TRUE(delivered.empty());
			continue;
		}
		ASSERT_EQ(delivered.size(), 1u);
		EXPECT_EQ(delivered[0].peer_type, r.kept_type);
		EXPECT_EQ(delivered[0].peer_index, r.kept_index);
		EXPECT_EQ(delivered[0].seq, 0x12345678u) << "the counter in host order";
	}
	// Engine a (type 5, not reached through a chassis) answers for itself:
	// its block's peer fields are unused.
	delivered.clear();
	sent.clear();
	tnp_master_re = 1;
	vlx_update_system_state();
	a->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PFEMAN].stype_mode[PFE_MSG_STATS_REQ] = 4;
	mbuf *m = request(&rq, sizeof(rq));
	pfestats_origin origin = {PFESTAT_CF_NONBLOCKING, 0, so, m};
	pfestats_context *out = nullptr;
	ASSERT_EQ(pfestats_request(4, 1, PFESTATS_WHO_PEERS, PFESTATS_TRAFFIC, 0, 5, &origin, &out),
	    35);
	m_freem(m);
	ASSERT_EQ(sent.size(), 1u);
	ASSERT_EQ(sent[0].subtype, PFE_MSG_STATS_REQ);
	std::vector<uint8_t> b(320, 0);
	be16_put(&b[312], be16_get(&sent[0].payload[0]));
	ipc_msg_hdr h = {IPC_MSG_TYPE_PFEMAN, PFE_MSG_STATS_REPLY, 320, 0xA1, 0};
	EXPECT_EQ(pfe_stats_msg_handler(a, &h, b.data(), 320), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0].peer_type, 5);
	EXPECT_EQ(delivered[0].peer_index, 0);
	tnp_master_re = -1;
	vlx_multichassis_state = 0;
	vlx_update_system_state();
	pfestats_deliver = nullptr;
	pfe_peers[12] = nullptr;
}

// An engine of another chassis is probed through that chassis' routing
// engine: the whole request goes there under this engine's id, several
// probes may be pending through it, its answer carries that id, and when
// it goes down each probe still pending ends with ENOENT in the order they
// were made.
TEST_F(PfeDwnMap, ProbesThroughALineCardChassis)
{
	ASSERT_EQ(lcc_module_init(), 12);
	pfe_peer *chassis_table[32] = {};
	pfe_peers[12] = chassis_table;
	pfe_peer *lcc = engine(12, 0, 2);
	lcc->pfe_class = PFE_PEER_CLASS_RE;
	lcc->pfe_tnpaddr = (1u << 24) | 1;	// chassis 1's routing engine
	std::vector<uint8_t> rq(40 + 68, 0);
	memcpy(&rq[40], body().data(), 68);
	host16_put(&rq[24], 68);
	std::vector<uint32_t> ids;
	for (uint32_t cookie = 1; cookie <= 4; cookie++) {
		host32_put(&rq[28], 100 + cookie);
		ASSERT_EQ(pfe_dwn_map_probe((1u << 24) | 0x12, rq.data(), uint32_t(rq.size()), &asker),
		    0);
		ASSERT_EQ(sent.size(), cookie);
		const wire_msg &w = sent.back();
		ASSERT_EQ(w.type, IPC_MSG_TYPE_NHDB);
		ASSERT_EQ(w.subtype, NH_IPC_PROBE);
		ASSERT_EQ(w.payload.size(), sizeof(ipc_re_shim) + rq.size());
		const uint8_t *q = w.payload.data() + sizeof(ipc_re_shim);
		ids.push_back(host32_get(q + 28));
		// The rest is the request as it was, in host order.
		EXPECT_EQ(memcmp(q, rq.data(), 28), 0);
		EXPECT_EQ(memcmp(q + 32, rq.data() + 32, rq.size() - 32), 0);
	}
	EXPECT_EQ(lcc->pfe_dwn_map_pending, 0) << "no per-engine mark through a chassis";
	// The chassis answers the first probe under this engine's id.
	std::vector<uint8_t> r = answer(ids[0], {7}, {});
	pfe_dwn_map_process_pfe_rsp(lcc, r.data(), uint32_t(r.size()), 0);
	ASSERT_EQ(responses.size(), 1u);
	EXPECT_EQ(responses[0].cookie, 101u);
	EXPECT_EQ(responses[0].status, 0);
	responses.clear();
	pfe_dwn_map_pfe_down(lcc);
	ASSERT_EQ(responses.size(), 3u);
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(responses[i].cookie, 102u + i);
		EXPECT_EQ(responses[i].status, 2);
	}
	EXPECT_EQ(pfe_dwn_map_req_list.first(), nullptr);
	// A probe through an engine of another type is refused.
	EXPECT_EQ(pfe_dwn_map_lcc_request(a, rq.data(), uint32_t(rq.size()), 1, &asker), 22);
	pfe_peers[12] = nullptr;
}

} // namespace pfeinfo_test

} // namespace kernel
