// The local TTP socket and the forwarding-engine tag hooks of the TTP
// output.

#include "tnp_fixture.h"
#include "sys/mbuf.h"

namespace kernel {
namespace tnptest {
namespace {

using TtpSocket = TnpTest;

mbuf *
packet(const std::vector<uint8_t> &b)
{
	return m_devget(reinterpret_cast<const char *>(b.data()), int(b.size()), 0, 0, nullptr);
}

TEST_F(TtpSocket, OneLocalSocketConnectedToTheMasterTakesLocalPackets)
{
	mbuf *m = packet({1, 2, 3});
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(ttp_appendrcvbuf(m), EHOSTUNREACH) << "no socket: the packet stays ours";
	m_freem(m);

	int s = sock(AF_TNP, SOCK_RAW, TNPPROTO_TTP);
	ASSERT_GE(s, 0);
	EXPECT_EQ(sock(AF_TNP, SOCK_RAW, TNPPROTO_TTP), -EBUSY);
	tcb *cb = sototcb(so_of(s));
	EXPECT_EQ(cb->tcb_raddr.stnp_addr, TNP_ADDR_MASTER);
	EXPECT_EQ(cb->tcb_raddr.stnp_port, 0);
	EXPECT_TRUE(so_of(s)->so_state & SS_ISCONNECTED);

	nbio(s);
	for (uint8_t i = 0; i < 2; i++)
		ASSERT_EQ(ttp_appendrcvbuf(packet({0x10, uint8_t(0x20 + i), 0x30, 0x40})), 0);
	uint8_t buf[16];
	ASSERT_EQ(recv_bytes(s, buf, sizeof(buf)), 4) << "one record per packet";
	EXPECT_EQ(buf[1], 0x20);
	ASSERT_EQ(recv_bytes(s, buf, sizeof(buf)), 4);
	EXPECT_EQ(buf[1], 0x21);

	// A packet larger than the room left is refused and stays ours.
	std::vector<uint8_t> big(so_of(s)->so_rcv.sb_hiwat + 1, 7);
	m = packet(big);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(ttp_appendrcvbuf(m), ENOBUFS);
	m_freem(m);

	EXPECT_EQ(do_close(s), 0);
	EXPECT_EQ(localttp_socket, nullptr);
	s = sock(AF_TNP, SOCK_RAW, TNPPROTO_TTP);
	ASSERT_GE(s, 0) << "a new one once the first is closed";
	do_close(s);
}

TEST_F(TtpSocket, ClusterMemberConnectsToItsClusterMasterAndSecondaryTakesTtpFromTheWire)
{
	tnp_cluster = {2, 0, 2};
	int s = sock(AF_TNP, SOCK_RAW, TNPPROTO_TTP);
	ASSERT_GE(s, 0);
	EXPECT_EQ(sototcb(so_of(s))->tcb_raddr.stnp_addr, (2u << 20) | 0x0F000001u);
	nbio(s);
	feed(board_packet(TNP_PROTO_TTP, 0, 9, {0xaa, 0xbb, 0xcc, 0xdd, 0xee}));
	pump();
	uint8_t buf[16];
	ASSERT_EQ(recv_bytes(s, buf, sizeof(buf)), 5) << "the TNP header is gone";
	EXPECT_EQ(buf[0], 0xaa);
	EXPECT_EQ(buf[4], 0xee);
	// A short (version-1) header is removed as it is, not as 16 bytes.
	frame v1 = board_packet(TNP_PROTO_TTP, 0, 11, {0x51, 0x52, 0x53});
	uint8_t *h = v1.data() + 14;
	h[0] = uint8_t(1 << 4 | TNP_PROTO_TTP);
	h[6] = uint8_t(LOCAL);
	h[7] = uint8_t(BOARD);
	v1.erase(v1.begin() + 14 + 8, v1.begin() + 14 + 16);
	feed(v1);
	pump();
	ASSERT_EQ(recv_bytes(s, buf, sizeof(buf)), 3);
	EXPECT_EQ(buf[0], 0x51);
	do_close(s);
	// Without the socket the packet is dropped.
	feed(board_packet(TNP_PROTO_TTP, 0, 10, {1, 2}));
	pump();
	tnp_cluster = {};
}

// A forwarding-engine tag (cookie 0, type 36) with the given magic, a
// variable part of `var` bytes and a layer-3 length.
m_tag *
pfe_tag(mbuf *m, uint32_t magic, uint16_t var, uint32_t l3len)
{
	m_tag *t = m_tag_alloc(0, 36, 36 + var, M_NOWAIT);
	if (t == nullptr)
		return nullptr;
	auto *d = reinterpret_cast<uint8_t *>(t + 1);
	memset(d, 0, 36 + var);
	memcpy(d, &magic, 4);
	memcpy(d + 4, &var, 2);
	uint32_t in = 0x11, out = 0x22;
	memcpy(d + 8, &in, 4);
	memcpy(d + 12, &out, 4);
	memcpy(d + 32, &l3len, 4);
	m_tag_prepend(m, t);
	return t;
}

TEST_F(TtpSocket, TagHooksFindTheOutgoingTagAndCopyItWithTheLayerThreeOffset)
{
	mbuf *m = packet(std::vector<uint8_t>(100, 0));
	ASSERT_NE(m, nullptr);
	int len = -1;
	EXPECT_EQ(usp_find_pfe_tag_in_mbuf(m, 0, &len), nullptr);
	EXPECT_EQ(usp_copy_pfe_tag_to_ttp_data(m, nullptr, nullptr, 0, 0, 0), 0);

	m_tag *in = pfe_tag(m, 0x9110115, 4, 60);
	ASSERT_NE(in, nullptr);
	EXPECT_EQ(usp_find_pfe_tag_in_mbuf(m, 0, &len), in);
	EXPECT_EQ(len, -1) << "an incoming tag leaves the length alone";
	m_tag_delete(m, in);

	m_tag *t = pfe_tag(m, 0x9110114, 4, 60);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(usp_find_pfe_tag_in_mbuf(m, 0, &len), t);
	ASSERT_EQ(len, 40);
	uint8_t dst[40] = {};
	ttp_l3_offset_debug = 1;
	EXPECT_EQ(usp_copy_pfe_tag_to_ttp_data(m, dst, t, len, 0, 120), 1);
	ttp_l3_offset_debug = 0;
	uint32_t off;
	memcpy(&off, dst + 32, 4);
	EXPECT_EQ(off, 120u - (60 + 40)) << "the layer-3 length became the offset";
	uint32_t magic;
	memcpy(&magic, dst, 4);
	EXPECT_EQ(magic, 0x9110114u);
	EXPECT_EQ(m_tag_locate(m, 0, 36, nullptr), nullptr) << "the tag is gone";
	m_freem(m);
}

// The hooks trust no length the tag states: a variable part longer than
// the tag holds is no usable tag, and a copy whose lengths do not fit the
// tag or the TTP packet copies nothing of the tag and leaves no stale bytes.
TEST_F(TtpSocket, TagHooksRefuseLengthsTheTagDoesNotHold)
{
	mbuf *m = packet(std::vector<uint8_t>(100, 0));
	ASSERT_NE(m, nullptr);
	m_tag *t = pfe_tag(m, 0x9110114, 4, 60);
	ASSERT_NE(t, nullptr);
	uint16_t claim = 40;
	memcpy(reinterpret_cast<uint8_t *>(t + 1) + 4, &claim, 2);
	int len = -1;
	EXPECT_EQ(usp_find_pfe_tag_in_mbuf(m, 0, &len), nullptr)
	    << "36 + 40 bytes claimed, 40 held";
	EXPECT_EQ(len, -1);
	claim = 4;
	memcpy(reinterpret_cast<uint8_t *>(t + 1) + 4, &claim, 2);
	struct row {
		const char *what;
		int taglen, ttp_len;
	} rows[] = {
		{"longer than the tag", 41, 120},
		{"shorter than the tag's fixed part", 20, 120},
		{"layer 3 and tag past the TTP length", 40, 99},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		uint8_t dst[48];
		memset(dst, 0xee, sizeof dst);
		EXPECT_EQ(usp_copy_pfe_tag_to_ttp_data(m, dst, t, c.taglen, 0, c.ttp_len), 0);
		for (int i = 0; i < c.taglen; i++)
			ASSERT_EQ(dst[i], 0) << i;
		EXPECT_EQ(m_tag_locate(m, 0, 36, nullptr), t) << "the tag stays";
		uint32_t l3;
		memcpy(&l3, reinterpret_cast<uint8_t *>(t + 1) + 32, 4);
		EXPECT_EQ(l3, 60u) << "the layer-3 length is left alone";
	}
	uint8_t dst[40];
	EXPECT_EQ(usp_copy_pfe_tag_to_ttp_data(m, dst, t, 40, 0, 100), 1) << "exactly fits";
	uint32_t off;
	memcpy(&off, dst + 32, 4);
	EXPECT_EQ(off, 0u);
	m_freem(m);
}

} // namespace
} // namespace tnptest
} // namespace kernel
