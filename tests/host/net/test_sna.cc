// The SNA socket domain: its one raw socket and the privilege it needs,
// the send path by unit index with its refusals, and received LLC frames
// through the software interrupt to the socket with their unit's index.

#include "lacp_fixture.h"
#include "net/ether/if_llc2.h"
#include "netsna/sna.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

mbuf *
send_control(uint32_t len, int32_t type, uint32_t index)
{
	mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
	const uint32_t words[5] = {len, 0, uint32_t(type), index, 0};
	memcpy(mtod<uint8_t *>(c), words, sizeof(words));
	c->len = int32_t(len < 20 ? 20 : len);
	return c;
}

class Sna : public ::testing::Test {
protected:
	void SetUp() override
	{
		sna_init();
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		while (mbuf *m = ifq_dequeue(&sna_intrq))
			m_freem(m);
		EXPECT_EQ(mbstat.m_mbufs, mbufs);
	}
	u_int mbufs = 0;
};

TEST_F(Sna, OneRawSocketWithPrivilege)
{
	bundle_world w(0);
	rawif_sock dgram(&snasw[0], nullptr, SOCK_DGRAM);
	EXPECT_EQ(dgram.error, EINVAL);
	{
		user_thread user;
		rawif_sock unpriv(&snasw[0], &user.td);
		EXPECT_EQ(unpriv.error, EACCES);
	}
	rawif_sock s(&snasw[0], &thread0);
	ASSERT_EQ(s.error, 0);
	EXPECT_EQ(snacb_ptr->snacb_socket, s.so);
}

TEST_F(Sna, SendNamesItsUnit)
{
	bundle_world w(0);
	rawif_sock s(&snasw[0], nullptr);
	ASSERT_EQ(s.error, 0);
	auto frame = [&] { return slow_frame(w, 0, 60, 0); };
	struct {
		uint32_t len;
		int32_t type;
		uint32_t index;
		int result;
		size_t sent;
	} cases[] = {
	    {20, SNA_CMSG_SEND, w.unit[1].ifl_index, 0, 1},
	    {16, SNA_CMSG_SEND, w.unit[1].ifl_index, EMSGSIZE, 0},
	    {20, SNA_CMSG_SEND, 0xfffff, ENOENT, 0},
	    {20, 5, w.unit[1].ifl_index, ENOENT, 0},	// no index message
	};
	for (auto &c : cases) {
		w.sent.clear();
		mbuf *ctl = send_control(c.len, c.type, c.index);
		EXPECT_EQ(sna_usrreqs.pru_send(s.so, 0, frame(), nullptr, ctl, nullptr), c.result) << c.len;
		EXPECT_EQ(w.sent.size(), c.sent);
		if (c.sent)
			EXPECT_EQ(w.sent[0].member, 1);
	}
	// Without control data nothing leaves, and that is no error.
	w.sent.clear();
	EXPECT_EQ(sna_usrreqs.pru_send(s.so, 0, frame(), nullptr, nullptr, nullptr), 0);
	EXPECT_TRUE(w.sent.empty());
	// A device that is down.
	w.member[1].ifd_ifflags |= 0x1;
	mbuf *ctl = send_control(20, SNA_CMSG_SEND, w.unit[1].ifl_index);
	EXPECT_EQ(sna_usrreqs.pru_send(s.so, 0, frame(), nullptr, ctl, nullptr), ENETDOWN);
	EXPECT_TRUE(w.sent.empty());
}

TEST_F(Sna, LlcFramesReachTheSocketWithTheirUnit)
{
	bundle_world w(0);
	rawif_sock s(&snasw[0], nullptr);
	ASSERT_EQ(s.error, 0);
	w.unit[0].ifl_flags |= IFL_SNA;
	auto llc = [&](uint8_t tag) {
		mbuf *m = slow_frame(w, 0, 60, 0);
		auto *f = mtod<uint8_t *>(m);
		f[12] = 0;
		f[13] = 46;	// an 802.3 length: the LLC header follows
		f[14] = 0x04;	// an individual DSAP
		f[15] = 0x04;
		f[16] = 0x03;
		f[17] = tag;
		m_pkthdr(m).rcv_ifl_index = 0;
		return m;
	};
	for (int i = 0; i < 60; i++)
		EXPECT_EQ(ether_input(&w.member[0], llc(uint8_t(i))), 0);
	EXPECT_EQ(sna_intrq.ifq_count, 60);
	const u_int saved = netratelimit;
	snaintr(nullptr);
	EXPECT_EQ(sna_intrq.ifq_count, 9);
	EXPECT_TRUE(netratelimit & (1u << NETISR_SNA));
	netratelimit = saved;
	// The first record: the control message, then the frame.
	SOCKBUF_LOCK(&s.so->so_rcv);
	mbuf *rec = s.so->so_rcv.sb_mb;
	ASSERT_NE(rec, nullptr);
	ASSERT_EQ(rec->type, MT_CONTROL);
	uint32_t words[5];
	m_copydata(rec, 0, 20, words);
	SOCKBUF_UNLOCK(&s.so->so_rcv);
	EXPECT_EQ(words[0], 20u);
	EXPECT_EQ(words[2], uint32_t(SNA_CMSG_RECV));
	EXPECT_EQ(words[3], w.unit[0].ifl_index);
	std::vector<uint8_t> got = s.take();
	ASSERT_EQ(got.size(), 60u);
	EXPECT_EQ(got[17], 0);
	// A unit that does not take SNA drops its frames silently.
	w.unit[0].ifl_flags &= ~IFL_SNA;
	EXPECT_EQ(ether_input(&w.member[0], llc(0x77)), 0);
	snaintr(nullptr);
	snaintr(nullptr);
	EXPECT_TRUE(s.take().empty());
}

TEST_F(Sna, TypedFramesOfLlc2UnitsAreQueued)
{
	bundle_world w(0);
	llc2_init();
	w.unit[0].ifl_flags |= IFL_LLC2;
	auto typed = [&](int len, bool tagged = false) {
		mbuf *m = slow_frame(w, 0, len < 18 ? 18 : len, 0, tagged);
		m->len = m_pkthdr(m).len = len;
		auto *f = mtod<uint8_t *>(m);
		if (tagged) {
			f[16] = 0x80;
			f[17] = 0xd5;
		} else {
			f[12] = 0x80;
			f[13] = 0xd5;
		}
		m_pkthdr(m).rcv_ifl_index = 0;
		return m;
	};
	const ether_ifd *e = ether_of(&w.member[0]);
	const uint64_t unknown = e->ed_unknown;
	EXPECT_EQ(sna_recv_input(&w.unit[0], typed(14), 14), 0);
	EXPECT_EQ(sna_intrq.ifq_count, 0);
	EXPECT_EQ(ether_input(&w.member[0], typed(15)), 0);	// through the demultiplexer
	EXPECT_EQ(sna_intrq.ifq_count, 1);
	EXPECT_EQ(sna_recv_input(&w.unit[0], typed(60, true), 18), 0);
	EXPECT_EQ(e->ed_unknown - unknown, 1u);
	w.unit[0].ifl_flags &= ~IFL_LLC2;
	EXPECT_EQ(sna_recv_input(&w.unit[0], typed(60), 14), 0);
	EXPECT_EQ(sna_intrq.ifq_count, 1);
	EXPECT_EQ(e->ed_unknown - unknown, 1u);
}

} // namespace
} // namespace lacptest
