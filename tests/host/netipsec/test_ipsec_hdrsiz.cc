// The header size a socket's traffic is told: the SA its bindings choose
// for the packet's addresses, AH or ESP, transport or tunnel; nothing
// without bindings or without a binding that applies; and TCP's question
// asked with its header template.

#include <gtest/gtest.h>

#include "../rtsock/sainfo_socket.h"
#include "ah_paths_fixture.h"
#include "netinet/in_pending.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_var.h"
#include "netipsec/paths/ipsec_hdrsiz.h"

namespace kernel {
namespace {

using namespace testvec;

using IpsecHdrsiz = AhPathTest;

// An outbound SA named "t" of the family's tunnel endpoints: AH with
// HMAC-SHA1, or ESP with 3DES and HMAC-SHA1.
void
add_outbound(uint8_t proto, uint16_t mode, uint8_t af)
{
	OutSa sa(proto == SADB_PROTO_ESP ? 3 : 0, fill(24, 0x5a), 3, fill(20, 0x11), mode);
	sa.e.sadbe_proto = proto;
	if (af == 2)
		sa.endpoints(2, TUN4_SRC, TUN4_DST);
	else
		sa.endpoints(28, TUN6_SRC, TUN6_DST);
	AhPathTest::add_sa(sa, af, SADB_DIR_OUT, "t");
}

ipsec_sainfo_req
binding_to(const std::vector<uint8_t> &peer)
{
	ipsec_sainfo_req r{};
	r.op = SAINFO_OP_ADD;
	r.flags = SAINFO_ADDR;
	memcpy(r.key.addr, peer.data(), peer.size());
	memcpy(r.name, "t", 2);
	return r;
}

TEST_F(IpsecHdrsiz, TheBoundSasOverhead)
{
	const std::vector<uint8_t> peer4 = {10, 0, 0, 2}, stranger4 = {10, 0, 0, 3};
	struct Case {
		const char *what;
		uint8_t af, proto;
		uint16_t mode;
		std::vector<uint8_t> bound_to;
		int size;
	} const cases[] = {
		{"AH transport", 2, SADB_PROTO_AH, SADB_MODE_TRANSPORT, peer4, 24},
		{"AH tunnel", 2, SADB_PROTO_AH, SADB_MODE_TUNNEL, peer4, 44},
		{"ESP 3DES HMAC-SHA1 tunnel", 2, SADB_PROTO_ESP, SADB_MODE_TUNNEL, peer4, 57},
		{"a binding for another peer", 2, SADB_PROTO_AH, SADB_MODE_TUNNEL, stranger4,
		    0},
		{"IPv6 AH transport", 28, SADB_PROTO_AH, SADB_MODE_TRANSPORT, IP6_DST, 24},
		{"IPv6 AH tunnel", 28, SADB_PROTO_AH, SADB_MODE_TUNNEL, IP6_DST, 64},
	};
	for (const auto &c : cases) {
		add_outbound(c.proto, c.mode, c.af);
		inet_socket s(c.af == 2 ? AF_INET : AF_INET6), unbound(c.af == 2 ? AF_INET : AF_INET6);
		unbound.so.so_sainfo = nullptr;
		ASSERT_EQ(s.set(binding_to(c.bound_to)), 0) << c.what;
		inpcb inp{}, plain_inp{};
		inp.inp_socket = &s.so;
		plain_inp.inp_socket = &unbound.so;
		auto pkt = c.af == 2 ? ah_plain(4) : ah_plain(6);
		mbuf *m = chain_of(pkt, {});
		const auto hdrsiz = c.af == 2 ? ipsec4_hdrsiz : ipsec6_hdrsiz;
		EXPECT_EQ(hdrsiz(m, 2, &inp), c.size) << c.what;
		EXPECT_EQ(hdrsiz(m, 2, &plain_inp), 0) << c.what << ": a socket without bindings";
		EXPECT_EQ(hdrsiz(nullptr, 2, &inp), 0) << c.what;
		m_freem(m);
		unbound.so.so_sainfo = &unbound.tree;
		ipsec_sadb_flush();
	}
}

TEST_F(IpsecHdrsiz, TcpSizesItsSegmentsWithIt)
{
	add_outbound(SADB_PROTO_AH, SADB_MODE_TUNNEL, 2);
	inet_socket s(AF_INET);
	ASSERT_EQ(s.set(binding_to({10, 0, 0, 2})), 0);
	inpcb inp{};
	inp.inp_vflag = INP_IPV4;
	inp.inp_socket = &s.so;
	const uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
	memcpy(&inp.inp_laddr.ia4, local, 4);
	memcpy(&inp.inp_faddr.ia4, peer, 4);
	tcpcb tp{};
	tp.t_inpcb = &inp;
	ipsec4_hdrsiz_hook = nullptr;
	EXPECT_EQ(ipsec_hdrsiz_tcp(&tp), 0) << "without IPsec";
	ipsec_hdrsiz_attach(nullptr);
	EXPECT_EQ(ipsec_hdrsiz_tcp(&tp), 44);
	inp.inp_faddr.ia4 ^= 0x01000000u;	// another peer: no SA applies
	EXPECT_EQ(ipsec_hdrsiz_tcp(&tp), 0);
	EXPECT_EQ(ipsec_hdrsiz_tcp(nullptr), 0);
}

} // namespace
} // namespace kernel
