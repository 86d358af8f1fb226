// The Ethernet OAM relay: LFM PDUs from the slow-protocol path and CFM
// frames from the Ethernet demultiplexer to the daemons' raw sockets, the
// queue bound and run budget, the daemons' output with its tags, the
// flood refusals, and the privilege the link-protocol sockets need.

#include "lacp_fixture.h"
#include "net/ether/if_ether_oam.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

void
drain(ifqueue *q)
{
	while (mbuf *m = ifq_dequeue(q))
		m_freem(m);
}

class EtherOam : public ::testing::Test {
protected:
	void SetUp() override
	{
		ethoam_init();
		drain(&ethoam_lfm_intrq);
		drain(&ethoam_cfm_intrq);
		saved_limit = netratelimit;
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		drain(&ethoam_lfm_intrq);
		drain(&ethoam_cfm_intrq);
		netratelimit = saved_limit;
		EXPECT_EQ(mbstat.m_mbufs, mbufs);
	}
	u_int mbufs = 0, saved_limit = 0;
};

TEST_F(EtherOam, LfmPduReachesItsDaemonFromAnyEthernetUnit)
{
	bundle_world w(0);
	w.member[0].ifd_bundle = nullptr;	// no member: OAM goes up all the same
	rawif_sock lfm(RAWIF_PROTO_ETHOAM_LFM);
	ASSERT_EQ(lfm.error, 0);
	const ethoam_stats before = ethoamstat;
	i802_3_slow_recv_input(slow_frame(w, 0, 64, 3));
	EXPECT_EQ(ethoam_lfm_intrq.ifq_count, 1);
	ethoam_lfm_softintr(nullptr);
	std::vector<uint8_t> got = lfm.take();
	ASSERT_EQ(got.size(), 64u);
	EXPECT_EQ(got[14], 3);
	EXPECT_EQ(ethoamstat.lfm_rx - before.lfm_rx, 1u);
	EXPECT_EQ(ethoamstat.lfm_delivered - before.lfm_delivered, 1u);
}

TEST_F(EtherOam, PduOfAUnitGoneWhileQueuedIsDropped)
{
	bundle_world w(0);
	mbuf *m = slow_frame(w, 0, 64, 3);
	m_pkthdr(m).rcv_ifl_index = 0xfffff;	// no such unit any more
	ASSERT_TRUE(ifq_enqueue(&ethoam_lfm_intrq, m));
	const uint32_t dropped = ethoamstat.lfm_dropped;
	ethoam_lfm_softintr(nullptr);
	EXPECT_EQ(ethoamstat.lfm_dropped - dropped, 1u);
}

TEST_F(EtherOam, CfmFramesGetTheirShimAndRunInTwoRounds)
{
	bundle_world w(0);
	rawif_sock cfm(RAWIF_PROTO_ETHOAM_CFM);
	ASSERT_EQ(cfm.error, 0);
	const int drops = ethoam_cfm_intrq.ifq_drops;
	for (int i = 0; i < 501; i++) {
		mbuf *m = slow_frame(w, 0, 64, 0);
		auto *f = mtod<uint8_t *>(m);
		f[12] = 0x89;
		f[13] = 0x02;
		f[14] = uint8_t(i);
		EXPECT_EQ(ether_input(&w.member[0], m), 0);
	}
	EXPECT_EQ(ethoam_cfm_intrq.ifq_count, 500);
	EXPECT_EQ(ethoam_cfm_intrq.ifq_drops - drops, 1);
	const uint32_t delivered = ethoamstat.cfm_delivered;
	ethoam_cfm_softintr(nullptr);
	EXPECT_EQ(ethoamstat.cfm_delivered - delivered, 51u);
	EXPECT_TRUE(netratelimit & (1u << NETISR_ETHOAMCFM));
	EXPECT_EQ(ethoam_cfm_intrq.ifq_count, 449);
	// The daemon reads {header length, 0} and the whole frame.
	std::vector<uint8_t> got = cfm.take();
	ASSERT_EQ(got.size(), 68u);
	uint16_t shim[2];
	memcpy(shim, got.data(), 4);
	EXPECT_EQ(shim[0], 14);
	EXPECT_EQ(shim[1], 0);
	EXPECT_EQ(got[4 + 12], 0x89);
	EXPECT_EQ(got[4 + 14], 0);	// the first frame first
}

TEST_F(EtherOam, DaemonOutputCarriesItsTagAndFlag)
{
	bundle_world w(0);
	struct {
		int (*out)(mbuf *, socket *);
		int tag;
	} cases[] = {{ethoam_lfm_proto_output, ETHOAM_TAG_LFM}, {ethoam_cfm_proto_output, ETHOAM_TAG_CFM}};
	for (auto &c : cases) {
		w.sent.clear();
		mbuf *m = slow_frame(w, 0, 64, 3);
		m_pkthdr(m).lookup_ifl_index = w.unit[0].ifl_index;
		ASSERT_EQ(c.out(m, nullptr), 0);
		ASSERT_EQ(w.sent.size(), 1u);
		EXPECT_EQ(w.sent[0].oam_tag, c.tag);
		EXPECT_TRUE(w.sent[0].linkctl);
		EXPECT_EQ(c.out(nullptr, nullptr), ENOBUFS);
		m = slow_frame(w, 0, 64, 3);
		m_pkthdr(m).lookup_ifl_index = 0xfffff;
		EXPECT_EQ(c.out(m, nullptr), ENOENT);
		w.member[0].ifd_m.output = nullptr;
		m = slow_frame(w, 0, 64, 3);
		m_pkthdr(m).lookup_ifl_index = w.unit[0].ifl_index;
		EXPECT_EQ(c.out(m, nullptr), ENETDOWN);
		w.member[0].ifd_m.output = bundle_world::output;
	}
}

TEST_F(EtherOam, CfmFloodAndVplsDevicesAreRefused)
{
	bundle_world w(0);
	const uint32_t fails = ethoamstat.cfm_flood_fail;
	mbuf *m = slow_frame(w, 0, 64, 0);
	m_pkthdr(m).lookup_ifl_index = w.unit[0].ifl_index;
	m->flags |= M_ETHOAM_GROUP;
	EXPECT_EQ(ethoam_cfm_proto_output(m, nullptr), EOPNOTSUPP);
	EXPECT_EQ(ethoamstat.cfm_flood_fail - fails, 1u);
	w.member[0].ifd_encaps = 20;
	m = slow_frame(w, 0, 64, 0);
	m_pkthdr(m).lookup_ifl_index = w.unit[0].ifl_index;
	EXPECT_EQ(ethoam_cfm_proto_output(m, nullptr), ENOENT);
	w.member[0].ifd_encaps = 1;
	EXPECT_TRUE(w.sent.empty());
}

TEST_F(EtherOam, LinkProtocolSocketsNeedPrivilege)
{
	user_thread user;
	for (int proto : {RAWIF_PROTO_LACP, RAWIF_PROTO_ETHOAM_LFM, RAWIF_PROTO_ETHOAM_CFM}) {
		rawif_sock s(proto, &user.td);
		EXPECT_EQ(s.error, EACCES) << proto;
		rawif_sock root(proto, &thread0);
		EXPECT_EQ(root.error, 0) << proto;
	}
	// PPPoE's discovery frames too: every raw interface socket is the
	// superuser's.
	rawif_sock pppoe(RAWIF_PROTO_PPPOE, &user.td);
	EXPECT_EQ(pppoe.error, EACCES);
	rawif_sock root_pppoe(RAWIF_PROTO_PPPOE, &thread0);
	EXPECT_EQ(root_pppoe.error, 0);
}

} // namespace
} // namespace lacptest
