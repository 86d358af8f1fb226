// Socket SA bindings: option 0x1021 on real sockets, the key rule, the
// outbound SA of a packet, whether a received packet may be delivered,
// the copy to an accepted socket, and the packet SA tags.

#include <gtest/gtest.h>

#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"

#include "../socket/socket_fixture.h"
#include "rt_ifstate_boot.h"
#include "sainfo_socket.h"

namespace kernel {

namespace {

const uint8_t PEER[4] = {192, 0, 2, 9}, LOCAL[4] = {192, 0, 2, 1}, GROUP[4] = {224, 0, 0, 5};

ipsec_sainfo_req
binding(uint16_t op, uint16_t flags, const char *name, uint32_t ifl = 0, uint16_t rtbl = 0,
    const uint8_t *addr = nullptr)
{
	ipsec_sainfo_req r = {};
	r.op = op;
	r.flags = flags;
	r.key.ifl = ifl;
	r.key.rtbl = rtbl;
	if (addr != nullptr)
		memcpy(r.key.addr, addr, 4);
	strncpy(r.name, name, sizeof r.name);
	return r;
}

struct Sainfo : SocketTest {
	void SetUp() override
	{
		rt_ifstate_test_boot();
		ipsec_sainfo_attach(nullptr);
		SocketTest::SetUp();
	}
	void TearDown() override
	{
		ipsec_sadb_flush();
		SocketTest::TearDown();
	}
	int set(int s, const ipsec_sainfo_req &r)
	{
		return setopt(s, SOL_SOCKET, SO_IPSEC_SAINFO, &r, sizeof r);
	}
	// An ESP SA, with an authentication key blob when one is given.
	static ipsec_sadb_entry *add_sa(const char *name, uint16_t dir, uint32_t spi,
	    const uint8_t *auth = nullptr, uint16_t auth_len = 0)
	{
		ipsec_sadb_req rq = {};
		rq.af = AF_INET;
		rq.mode = SADB_MODE_TRANSPORT;
		rq.direction = dir;
		rq.proto = SADB_PROTO_ESP;
		rq.spi = spi;
		rq.auth_key = auth;
		rq.auth_len = auth_len;
		ipsec_sadb_entry *sa = nullptr;
		EXPECT_EQ(ipsec_sadb_request(SADB_OP_ADD, 0, uint32_t(strlen(name)), name, &rq, &sa),
		    0);
		return sa;
	}
	static uint32_t refs(struct socket *so, const ipsec_sainfo_req &r)
	{
		for (auto *n = static_cast<sainfo *>(so->so_sainfo->st_root); n != nullptr;
		    n = n->sainfo_node)
			if (memcmp(&n->key, &r.key, sizeof r.key) == 0)
				return n->refcnt;
		return 0;
	}
};

TEST_F(Sainfo, TheOptionAddsCountsAndDeletesBindings)
{
	int s = sock(AF_ROUTE, SOCK_SEQPACKET);
	ASSERT_GE(s, 0);
	struct socket *so = so_of(s);
	add_sa("peer-out", SADB_DIR_OUT, 0x500);
	add_sa("peer-in", SADB_DIR_IN, 0x501);
	const ipsec_sainfo_req a = binding(SAINFO_OP_ADD, SAINFO_ADDR, "peer-out", 0, 0, PEER);
	struct row {
		const char *what;
		ipsec_sainfo_req r;
		int error;
		uint32_t refs;		// of binding a afterwards
	} rows[] = {
		{"add", a, 0, 1},
		{"the same key again", a, 0, 2},
		{"one delete keeps it", binding(SAINFO_OP_DELETE, SAINFO_ADDR, "peer-out", 0, 0, PEER),
		    0, 1},
		{"an absent key", binding(SAINFO_OP_DELETE, SAINFO_ADDR, "x", 9), 0, 1},
		{"op 0", binding(0, SAINFO_ADDR, "peer-out"), EINVAL, 1},
		{"op 4", binding(4, SAINFO_ADDR, "peer-out"), EINVAL, 1},
		{"no name", binding(SAINFO_OP_ADD, SAINFO_ADDR, ""), EINVAL, 1},
		{"a name no SA has, checked", binding(SAINFO_OP_ADD, SAINFO_NAME_CHECK, "nobody"),
		    EINVAL, 1},
		{"the kernel's own name, not yet installed", binding(SAINFO_OP_ADD, SAINFO_NAME_CHECK,
		    "__velorin_internal_ipsec_sa__"), EINVAL, 1},
		{"an inbound SA's name is not an outbound one", binding(SAINFO_OP_ADD,
		    SAINFO_NAME_CHECK, "peer-in", 7), EINVAL, 1},
		{"an outbound name, checked", binding(SAINFO_OP_ADD, SAINFO_NAME_CHECK, "peer-out",
		    7), 0, 1},
		{"the second delete removes it", binding(SAINFO_OP_DELETE, SAINFO_ADDR, "peer-out", 0,
		    0, PEER), 0, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(set(s, c.r), c.error);
		EXPECT_EQ(refs(so, a), c.refs);
		EXPECT_EQ(so->so_sainfo->st_flags, uint32_t(c.r.flags | SAINFO_IN_USE))
		    << "the socket takes the option's flags, in use whatever follows";
	}
	EXPECT_EQ(so->so_sainfo->st_count, 1u) << "the checked binding of ifl 7";
	EXPECT_EQ(set(s, binding(SAINFO_OP_DELETE_ALL, 0, "")), 0);
	EXPECT_EQ(so->so_sainfo->st_count, 0u);
	do_close(s);
}

TEST(SainfoKey, WhatAPacketIsKeyedOn)
{
	const uint8_t v6peer[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
	const uint8_t v6ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t v6mc[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
	const uint8_t v6site[16] = {0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	struct row {
		const char *what;
		uint16_t flags;
		int af;
		const uint8_t *peer, *local, *dst;
		uint32_t ifl;
		uint16_t rtbl;
		const uint8_t *addr;
	} rows[] = {
		{"nothing", 0, AF_INET, PEER, LOCAL, PEER, 0, 0, nullptr},
		{"the peer", SAINFO_ADDR, AF_INET, PEER, LOCAL, PEER, 0, 0, PEER},
		{"the interface", SAINFO_IFL, AF_INET, PEER, LOCAL, PEER, 12, 0, nullptr},
		{"table and peer", SAINFO_RTBL | SAINFO_ADDR, AF_INET, PEER, LOCAL, PEER, 0, 3, PEER},
		{"automatic, unicast", SAINFO_AUTO, AF_INET, PEER, LOCAL, PEER, 0, 3, PEER},
		{"automatic, multicast", SAINFO_AUTO, AF_INET, GROUP, LOCAL, GROUP, 12, 0, nullptr},
		{"automatic, IPv6 unicast", SAINFO_AUTO, AF_INET6, v6peer, v6site, v6peer, 0, 3,
		    v6peer},
		{"automatic, IPv6 multicast", SAINFO_AUTO, AF_INET6, v6mc, v6site, v6mc, 12, 0,
		    nullptr},
		{"automatic, from link-local", SAINFO_AUTO, AF_INET6, v6peer, v6ll, v6peer, 12, 0,
		    nullptr},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		sainfo_key k;
		memset(&k, 0xee, sizeof k);
		ipsec_sainfo_key(&k, c.flags, c.af, c.peer, c.local, c.dst, 12, 3);
		sainfo_key want = {};
		want.ifl = c.ifl;
		want.rtbl = c.rtbl;
		if (c.addr != nullptr)
			memcpy(want.addr, c.addr, c.af == AF_INET6 ? 16 : 4);
		EXPECT_EQ(memcmp(&k, &want, sizeof k), 0);
	}
}

TEST_F(Sainfo, OutboundAndInboundFollowTheBindings)
{
	inet_socket bound, open, plain, route(AF_ROUTE);
	ipsec_sadb_entry *out = add_sa("p", SADB_DIR_OUT, 0x600);
	ipsec_sadb_entry *in = add_sa("p", SADB_DIR_IN, 0x601);
	ipsec_sadb_entry *other = add_sa("q", SADB_DIR_IN, 0x602);
	add_sa("p", SADB_DIR_OUT, 0x603);	// a second SPI: the first is used
	ASSERT_EQ(bound.set(binding(SAINFO_OP_ADD, SAINFO_ADDR, "p", 0, 0, PEER)), 0);
	const uint8_t elsewhere[4] = {198, 51, 100, 1};
	ASSERT_EQ(bound.set(binding(SAINFO_OP_ADD, SAINFO_ADDR, "gone", 0, 0, elsewhere)), 0);
	ASSERT_EQ(open.set(binding(SAINFO_OP_ADD, SAINFO_ADDR | SAINFO_CLEAR_OK, "p", 0, 0,
	    PEER)), 0);
	ASSERT_EQ(route.set(binding(SAINFO_OP_ADD, SAINFO_ADDR, "p", 0, 0, PEER)), 0);
	const uint8_t stranger[4] = {203, 0, 113, 4};
	struct out_row {
		inet_socket *s;
		const uint8_t *dst;
		void *sa;
		int allowed;
	} outs[] = {
		{&bound, PEER, out, 1},
		{&bound, stranger, nullptr, 0},		// bindings, none applies
		{&bound, elsewhere, nullptr, 0},	// a binding whose SA is gone
		{&open, stranger, nullptr, 1},		// in clear
		{&plain, stranger, nullptr, 1},
		{&route, PEER, nullptr, 0},		// no Internet family
	};
	for (const out_row &c : outs) {
		SCOPED_TRACE(c.s - &bound);
		int allowed = -1;
		EXPECT_EQ(ipsec_find_sa_in_so(&c.s->so, LOCAL, c.dst, 0, 0, &allowed), c.sa);
		EXPECT_EQ(allowed, c.allowed);
	}
	struct in_row {
		const char *what;
		inet_socket *s;
		const uint8_t *src;
		ipsec_sadb_entry *sa;
		int deliver;
	} ins[] = {
		{"through the bound SA", &bound, PEER, in, 1},
		{"through another SA", &bound, PEER, other, 0},
		{"through an SA, no binding applies", &bound, stranger, in, 0},
		{"through an SA to a socket without bindings", &plain, PEER, in, 0},
		{"in clear to a binding", &bound, PEER, nullptr, 0},
		{"in clear, no binding applies", &bound, stranger, nullptr, 0},
		{"in clear, no binding, clear allowed", &open, stranger, nullptr, 1},
		{"in clear to a socket without bindings", &plain, PEER, nullptr, 1},
		{"to a bound socket of no Internet family", &route, PEER, in, 0},
	};
	for (const in_row &c : ins) {
		SCOPED_TRACE(c.what);
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		if (c.sa != nullptr)
			ASSERT_EQ(ipsec_set_sa_in_mbuf(m, c.sa), c.sa);
		EXPECT_EQ(ipsec_is_inbound_pkt_valid(m, &c.s->so, c.src, LOCAL, 0, 0), c.deliver);
		m_freem(m);
	}
}

// A packet's SA record holds its SA: deleted meanwhile, the SA keeps its
// name for the receiving socket's check (its keys are gone), and a copied
// packet's record holds it too; the last record frees it.
TEST_F(Sainfo, PacketRecordsHoldADeletedSa)
{
	// HMAC-MD5 with a 128-bit key: {u16 algorithm, u16 bits, key}.
	uint8_t auth[4 + 16] = {2, 0, 128, 0};
	memset(auth + 4, 0x5a, 16);
	ipsec_sadb_entry *sa = add_sa("held", SADB_DIR_IN, 0x900, auth, sizeof auth);
	ASSERT_NE(sa, nullptr);
	ASSERT_NE(sa->sadbe_key_auth.data, nullptr);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	ASSERT_EQ(ipsec_set_sa_in_mbuf(m, sa), sa);
	EXPECT_EQ(sa->refcnt, 2u);
	mbuf *copy = m_copypacket(m, M_DONTWAIT);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(ipsec_get_sa_from_mbuf(copy), sa);
	EXPECT_EQ(sa->refcnt, 3u);

	ipsec_sadb_entry *gone = nullptr;
	ASSERT_EQ(ipsec_sadb_request(SADB_OP_DELETE, sa->sadbe_index, 4, "held", nullptr, &gone), 0);
	EXPECT_EQ(ipsec_sadb_inbound_lookup(be32(0x900), SADB_PROTO_ESP), nullptr);
	EXPECT_EQ(sa->refcnt, 2u);
	EXPECT_STREQ(sa->sadbe_name, "held");
	EXPECT_EQ(sa->sadbe_key_auth.data, nullptr) << "a deleted SA's keys go at once";
	m_freem(m);
	EXPECT_STREQ(ipsec_get_sa_from_mbuf(copy)->sadbe_name, "held");
	EXPECT_EQ(sa->refcnt, 1u);
	m_freem(copy);	// the last record: freed (ASan sees any later read)
}

TEST_F(Sainfo, AnAcceptedSocketGetsItsOwnCopy)
{
	inet_socket head, child;
	const ipsec_sainfo_req r = binding(SAINFO_OP_ADD, SAINFO_ADDR | SAINFO_CLEAR_OK, "p", 0,
	    0, PEER);
	ASSERT_EQ(head.set(r), 0);
	sainfo_key other = r.key;
	other.ifl = 4;
	ipsec_copy_sainfo(&head.so, &child.so, &other);
	EXPECT_EQ(child.so.so_sainfo->st_count, 0u) << "no binding of that key";
	ipsec_copy_sainfo(&head.so, &child.so, &r.key);
	EXPECT_EQ(refs(&child.so, r), 1u);
	EXPECT_EQ(child.so.so_sainfo->st_flags, head.so.so_sainfo->st_flags);
	ASSERT_EQ(child.set(binding(SAINFO_OP_DELETE, r.flags, "p", 0, 0, PEER)), 0);
	EXPECT_EQ(child.so.so_sainfo->st_count, 0u) << "one delete ends the copy";
	EXPECT_EQ(refs(&head.so, r), 1u) << "the listening socket keeps its own";
}

TEST_F(Sainfo, PacketTags)
{
	inet_socket bound, plain;
	ASSERT_EQ(bound.set(binding(SAINFO_OP_ADD, SAINFO_ADDR, "p", 0, 0, PEER)), 0);
	ipsec_sadb_entry *a = add_sa("a", SADB_DIR_IN, 0x700), *b = add_sa("b", SADB_DIR_IN, 0x701);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(ipsec_get_sa_from_mbuf(m), nullptr);
	ipsec_set_sa_in_mbuf(m, a);
	ipsec_set_sa_in_mbuf(m, b);
	EXPECT_EQ(ipsec_get_sa_from_mbuf(m), a) << "a second SA tag leaves the first";
	ipsec_set_sa_in_mbuf(m, nullptr);
	EXPECT_EQ(ipsec_get_sa_from_mbuf(m), nullptr);
	EXPECT_EQ(ipsec_set_so_in_mbuf(m, &plain.so), 1);
	EXPECT_EQ(ipsec_get_so_from_mbuf(m), nullptr) << "a socket without bindings is not tagged";
	EXPECT_EQ(ipsec_set_so_in_mbuf(m, &bound.so), 1);
	EXPECT_EQ(ipsec_get_so_from_mbuf(m), &bound.so);
	EXPECT_EQ(ipsec_set_so_in_mbuf(m, nullptr), 1);
	EXPECT_EQ(ipsec_get_so_from_mbuf(m), nullptr);
	m_freem(m);
}

} // namespace

} // namespace kernel
