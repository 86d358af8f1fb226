#pragma once
// The AH packet paths' test bed: the computation module installed, inbound
// SAs, our output of IPv4 and IPv6 packets in both modes, and our input
// with what it delivers to a protocol or queues on an IP input queue.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../net/ifq_drain.h"
#include "ah_fixture.h"
#include "chain_fixture.h"
#include "icv_module.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_sainfo.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netinet/raw/raw_ip_var.h"
#include "netinet6/ip6_var.h"
#include "netipsec/paths/ah_input.h"
#include "netipsec/paths/ah_output.h"
#include "netipsec/paths/ipsec_xmit.h"
#include "sys/protosw.h"

namespace kernel::testvec {

inline const std::vector<uint8_t> TUN4_SRC = {192, 0, 2, 1}, TUN4_DST = {192, 0, 2, 9};
inline const std::vector<uint8_t> TUN6_SRC = hex("20010db8ffff00000000000000000001");
inline const std::vector<uint8_t> TUN6_DST = hex("20010db8ffff00000000000000000009");

// The packet the tests protect: IPv4 with options or IPv6 with extension
// headers, carrying n bytes of UDP data.
inline std::vector<uint8_t>
ah_plain(int v, size_t n = 30)
{
	return v == 4 ? ah_ip4(IP4_OPTIONS, 17, ah_udp(n)) : ah_ip6_packet(n);
}

// An outbound SA of the family's tunnel endpoints.
inline AhSa
ah_sa_for(int v, uint16_t mode, const AhAuth &a)
{
	AhSa sa(a.alg, a.key, mode);
	if (v == 4)
		sa.endpoints(2, TUN4_SRC, TUN4_DST);
	else
		sa.endpoints(28, TUN6_SRC, TUN6_DST);
	return sa;
}

// A protected packet and its AH's offset.
struct Protected {
	std::vector<uint8_t> wire;
	int off;
};

struct AhPathTest : ChainTest {
	static constexpr int SPARE_ROW = 16;	// an unused protocol switch row
	// What input handed on: to a protocol (with its offset and SA tag) or
	// to an input queue.
	struct Delivery {
		std::vector<uint8_t> bytes;
		int off;			// -1: queued
		int isr;
		const ipsec_sadb_entry *sa;
	};
	static inline std::vector<Delivery> delivered;

	ModuleInstalled module;
	ifqueue q4{}, q6{};
	uint8_t saved_protox = 0;
	void (*saved_input)(mbuf *, int) = nullptr;

	static void capture(mbuf *m, int off)
	{
		delivered.push_back({chain_bytes(m), off, 0, ipsec_get_sa_from_mbuf(m)});
		m_freem(m);
	}
	static void no_handler(mbuf *m) { m_freem(m); }

	void SetUp() override
	{
		ChainTest::SetUp();
		static bool raw_up;
		if (!raw_up)
			rip_init();	// VRRP's AH packets go to raw IP
		raw_up = true;
		delivered.clear();
		saved_protox = ip_protox[17];
		saved_input = inetsw[SPARE_ROW].pr_input;
		ip_protox[17] = SPARE_ROW;
		inetsw[SPARE_ROW].pr_input = capture;
		ifq_init(&q4, "ah test 4", 1 << 20, 64, 64);
		ifq_init(&q6, "ah test 6", 1 << 20, 64, 64);
		netisr_register(NETISR_IP, no_handler, &q4, NETISR_QUOTA);
		netisr_register(NETISR_IPV6, no_handler, &q6, NETISR_QUOTA);
	}
	void TearDown() override
	{
		drain();
		netisr_unregister(NETISR_IP);
		netisr_unregister(NETISR_IPV6);
		inetsw[SPARE_ROW].pr_input = saved_input;
		ip_protox[17] = saved_protox;
		ipsec_sadb_flush();
		ChainTest::TearDown();
	}
	void drain()
	{
		for (auto [q, isr] : {std::pair{&q4, NETISR_IP}, std::pair{&q6, NETISR_IPV6}}) {
			nettest::drain_queue(*q, [&](mbuf *m) {
				delivered.push_back({chain_bytes(m), -1, isr, nullptr});
				m_freem(m);
			});
		}
	}

	// An SA of the database like o, of family af (2, 28), named name in
	// direction dir; a tunnel's endpoints as o's.
	static ipsec_sadb_entry *add_sa(const OutSa &o, uint8_t af, uint16_t dir, const char *name,
	    uint32_t window = 4)
	{
		ipsec_sadb_req rq{};
		rq.af = af;
		rq.mode = o.e.sadbe_mode;
		rq.direction = dir;
		rq.proto = o.e.sadbe_proto;
		rq.spi = OUT_SPI;
		rq.replay = window;
		rq.auth_key = o.auth.empty() ? nullptr : o.auth.data();
		rq.auth_len = uint16_t(o.auth.size());
		rq.enc_key = o.enc.empty() ? nullptr : o.enc.data();
		rq.enc_len = uint16_t(o.enc.size());
		rq.iv = o.enc.empty() ? nullptr : o.iv.data();
		rq.iv_len = o.enc.empty() ? 0 : uint16_t(o.iv.size());
		if (o.e.sadbe_mode == SADB_MODE_TUNNEL) {
			rq.src = o.e.sadbe_src;
			rq.src_len = o.e.src_len;
			rq.dst = o.e.sadbe_dst;
			rq.dst_len = o.e.dst_len;
		}
		ipsec_sadb_entry *sa = nullptr;
		EXPECT_EQ(ipsec_sadb_request(SADB_OP_ADD, 0, uint32_t(strlen(name)), name, &rq, &sa),
		    0);
		return sa;
	}
	// The inbound twin of an outbound SA.
	ipsec_sadb_entry *add_inbound(const OutSa &o, uint8_t af, uint32_t window = 4)
	{
		return add_sa(o, af, SADB_DIR_IN, "in", window);
	}

	// Our IPv4 output; empty when it refused.
	std::vector<uint8_t> protect4(const std::vector<uint8_t> &pkt, AhSa &sa, int *err = nullptr)
	{
		// A first buffer with the header, then clusters' worth.
		std::vector<int> lens = {int(std::min<size_t>(pkt.size(), 200))};
		for (size_t at = size_t(lens[0]); at < pkt.size(); at += 2000)
			lens.push_back(2000);
		mbuf *m = chain_of(pkt, lens);
		const int e = ipsec4_protect(&m, nullptr, &sa.e);
		if (err != nullptr)
			*err = e;
		if (m == nullptr)
			return {};
		auto w = chain_bytes(m);
		m_freem(m);
		return w;
	}
	// Our IPv6 output of a packet whose first unfragmentable bytes (the
	// IPv6 header and what must stay before the AH) are front; nxt_at is
	// the offset of the next-header byte naming what follows them.
	std::vector<uint8_t> protect6(const std::vector<uint8_t> &pkt, AhSa &sa, int front,
	    int nxt_at, int *err = nullptr)
	{
		mbuf *m = chain_of(pkt, {front, 1000000});
		const int e = ah6_output(m, reinterpret_cast<uint8_t *>(m->data) + nxt_at, m->next,
		    &sa.e);
		if (err != nullptr)
			*err = e;
		if (e != 0)
			return {};
		auto w = chain_bytes(m);
		m_freem(m);
		return w;
	}
	// Our output in either family and mode; IPv6 tunnel packets get their
	// outer header here (the IPv6 tunnel wrapper is IPv6 output's).
	Protected protect(int v, uint16_t mode, AhSa &sa, const std::vector<uint8_t> &pkt,
	    int *err = nullptr)
	{
		if (v == 4) {
			auto w = protect4(pkt, sa, err);
			return {w, w.empty() ? 0 : (w[0] & 0xf) * 4};
		}
		if (mode == SADB_MODE_TUNNEL) {
			auto outer = ah_ip6_header(41, pkt.size(), TUN6_SRC, TUN6_DST);
			outer.insert(outer.end(), pkt.begin(), pkt.end());
			return {protect6(outer, sa, 40, 6, err), 40};
		}
		return {protect6(pkt, sa, 48, 40, err), 48};
	}
	// Our input: IPv4 at the header's length, IPv6 at off; the IPv6 step's
	// result in *r6.
	void input(int v, const std::vector<uint8_t> &w, int off = -1, std::vector<int> lens = {},
	    int *r6 = nullptr)
	{
		if (v == 4) {
			ah4_input(chain_of(w, std::move(lens)), (w[0] & 0xf) * 4);
		} else {
			mbuf *m = chain_of(w, {});
			int o = off;
			int r = ah6_input(&m, &o, 51);
			if (r6 != nullptr)
				*r6 = r;
			if (r < IP6_INPUT_TAKEN) {
				EXPECT_EQ(o, off);
				delivered.push_back({chain_bytes(m), o, r, ipsec_get_sa_from_mbuf(m)});
				m_freem(m);
			} else {
				EXPECT_EQ(m, nullptr);
			}
		}
		drain();
	}
};

// The packet with its IPv4 header checksum cleared (input leaves it
// stale, output recomputes it).
inline std::vector<uint8_t>
no_sum(std::vector<uint8_t> p)
{
	if (p.size() >= 12 && (p[0] >> 4) == 4)
		p[10] = p[11] = 0;
	return p;
}

} // namespace kernel::testvec
