#pragma once
// An ARP link for the host tests: a unit of an IPv4 table with our
// address 10.1.0.1/24 (its local host route and the subnet's resolve
// route), link procedures that record what ARP sends, a tenths clock the
// test moves, and ARP frames built from their fields.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "inet_fixture.h"
#include "net/ether/if_ether.h"
#include "net/route/route_ifdest.h"
#include "netinet/in_arp.h"
#include "netinet/in_procs.h"
#include "netinet/ip/ip_lookup.h"

namespace arptest {

using namespace kernel;
using namespace inettest;

using mac_t = std::array<uint8_t, 6>;
using ip4_t = std::array<uint8_t, 4>;

inline const mac_t our_mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline const ip4_t our_ip = {10, 1, 0, 1};

struct sent_frame {
	std::vector<uint8_t> msg;	// the ARP message
	int prepend;
	std::vector<uint8_t> target;	// the link header given (empty: broadcast)
};

struct arp_link;
inline arp_link *cur_link;
inline uint32_t fake_tenths;
inline uint32_t fake_clock() { return fake_tenths; }

struct arp_link {
	rtb *t = nullptr;
	nettest::ipv4_unit unit;
	in_link_procs procs = {};
	ifa addr = {};
	rnh *local = nullptr, *resolve = nullptr;
	rt *local_rt = nullptr, *subnet_rt = nullptr;
	std::vector<sent_frame> sent;
	int unicast_out = 0;
	int driver_fail = 0;

	std::vector<std::vector<uint8_t>> packets;	// what the unicast output sent

	static int out(rnh *, mbuf *m, int)
	{
		cur_link->unicast_out++;
		cur_link->packets.push_back(packet_bytes(static_cast<mbuf *>(m)));
		m_freem(static_cast<mbuf *>(m));
		return 0;
	}
	static int arpoutput(iff *, mbuf *m, int prepend, const uint8_t *target)
	{
		sent_frame s;
		s.msg.assign(m->data, m->data + m->len);
		s.prepend = prepend;
		if (target != nullptr && prepend > 0)
			s.target.assign(target, target + prepend);
		cur_link->sent.push_back(s);
		m_freem(m);
		return 0;
	}
	static int setrewrite(iff *, rnh *nh, const uint8_t *ll, ifd *)
	{
		arp_node *an = AN(nh);
		uint8_t h[14];
		std::memcpy(h, ll, 6);
		std::memcpy(h + 6, our_mac.data(), 6);
		h[12] = 0x08;
		h[13] = 0x00;
		bool same = an->arp_rewrite_len == 14 && std::memcmp(an->arp_rewrite, h, 14) == 0;
		std::memcpy(an->arp_rewrite, h, 14);
		an->arp_rewrite_len = 14;
		an->arp_mac_offset = 0;
		return same ? 0 : 1;
	}
	static void setlocal(rnh *nh, const uint8_t *ll) { std::memcpy(AN(nh)->arp_rewrite + 6, ll, 6); }
	static uint16_t arpoffset(iff *, mbuf *) { return 14; }
	static int driver_nh(int, rnh *) { return cur_link->driver_fail; }
	static const uint8_t *getenaddr(iff *) { return our_mac.data(); }

	arp_link() : unit("arptest0", nullptr)
	{
		cur_link = this;
		arpinit();
		arp_clock = fake_clock;
		fake_tenths = 1000;
		procs.base.nh_free = arp_nhfree;
		procs.base.getrewrite = arp_getrewrite;
		procs.base.mfilter = arp_mfilter;
		procs.output = out;
		procs.arpoutput = arpoutput;
		procs.setrewrite = setrewrite;
		procs.setlocal = setlocal;
		procs.arpoffset = arpoffset;
		procs.driver_nh = driver_nh;
		procs.getenaddr = getenaddr;
		procs.linkhdr_bound = 22;
		unit.fam.iff_proc = &procs.base;
		t = make_ipv4_table(50, "arp-main");
		EXPECT_NE(t, nullptr);
		unit.fam.iff_rtbindex = 50;
		addr.ifa_iff = &unit.fam;
		addr.ifa_plen = 24;
		std::memcpy(addr.ifa_addr, our_ip.data(), 4);
		unit.fam.iff_addrs = &addr;
		local = plain_nh(RNH_LOCAL);
		resolve = plain_nh(RNH_RESOLVE);
		ip4_t net = {10, 1, 0, 0};
		local_rt = rt_add(t, 32, our_ip.data(), 0, RT_IFROUTE, ifl(), 0, local, nullptr);
		subnet_rt = rt_add(t, 24, net.data(), 0, RT_IFSUBNET_ARP, ifl(), 0, resolve, nullptr);
		EXPECT_NE(local_rt, nullptr);
		EXPECT_NE(subnet_rt, nullptr);
	}
	~arp_link()
	{
		// Every entry left goes with its host route.
		for (int q = 0; q < ARPQ_N; q++)
			while (arp_node *an = arp_queue_first(q))
				(void)arp_free(an, 1, 1);
		rt_delete(t, subnet_rt);
		rt_delete(t, local_rt);
		(void)nettest::drop_table(t);
		arp_clock = nullptr;
		cur_link = nullptr;
	}
	static constexpr uint8_t RT_IFSUBNET_ARP = 7;
	rnh *plain_nh(uint8_t type)
	{
		rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_type = type;
		nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
		nh->rnh_output = discard_output;
		nh->rnh_iff = &unit.fam;
		nh->rnh_ifa = &addr;
		rnh_attach(nh);
		return nh;
	}
	uint32_t ifl() const { return unit.unit.ifl_index; }
	// The neighbour's entry, found through its host route.
	arp_node *entry(ip4_t a)
	{
		rt *r = ip_rtfind(a.data(), 0xc9, ifl(), 0, 0, t);
		return r != nullptr && r->rt_nh != nullptr && (r->rt_nh->rnh_flags & ARPF_ARP) ?
		    AN(r->rt_nh) : nullptr;
	}
};

// An ARP frame behind a 14-byte Ethernet header.
struct arp_frame {
	uint16_t hrd = 1, pro = 0x0800;
	uint8_t hln = 6, pln = 4;
	uint16_t op = 1;
	mac_t sha = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	ip4_t spa = {10, 1, 0, 5};
	mac_t tha = {};
	ip4_t tpa = our_ip;
	int cut = 0;		// bytes taken off the end

	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> b(14, 0);
		std::memset(b.data(), 0xff, 6);
		std::memcpy(b.data() + 6, sha.data(), 6);
		b[12] = 0x08;
		b[13] = 0x06;
		auto put16 = [&](uint16_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); };
		put16(hrd);
		put16(pro);
		b.push_back(hln);
		b.push_back(pln);
		put16(op);
		b.insert(b.end(), sha.begin(), sha.end());
		b.insert(b.end(), spa.begin(), spa.end());
		b.insert(b.end(), tha.begin(), tha.end());
		b.insert(b.end(), tpa.begin(), tpa.end());
		b.resize(b.size() - size_t(cut));
		return b;
	}
};

// Queues the frame as the Ethernet input would and runs the handler.
inline void
receive(const arp_frame &f, uint32_t iflidx)
{
	mbuf *m = make_mbuf(f.bytes(), iflidx);
	EXPECT_TRUE(ifq_enqueue(&arpintrq, m));
	arpintr(nullptr);
}

// Host 10.1.0.host's entry once its reply from 02:00:00:00:00:host to us
// has come in on the link.
inline arp_node *
learn_neighbour(arp_link &link, uint8_t host)
{
	arp_frame f;
	f.op = 2;
	f.spa = {10, 1, 0, host};
	f.sha = {0x02, 0, 0, 0, 0, host};
	f.tha = our_mac;
	receive(f, link.ifl());
	return link.entry(f.spa);
}

// The same, as received on an IRB unit through layer-2 unit l2idx (the
// tag Ethernet input puts on such a frame).
inline void
receive_irb(const arp_frame &f, uint32_t iflidx, uint32_t l2idx)
{
	mbuf *m = make_mbuf(f.bytes(), iflidx);
	m_tag *t = m_tag_alloc(0, ETHER_TAG_IRB_L2IFL, sizeof(l2idx), M_DONTWAIT);
	ASSERT_NE(t, nullptr);
	std::memcpy(t + 1, &l2idx, sizeof(l2idx));
	m_tag_prepend(m, t);
	EXPECT_TRUE(ifq_enqueue(&arpintrq, m));
	arpintr(nullptr);
}

// A link-level socket address: the name, then the link address.
inline std::vector<uint8_t>
sdl(const mac_t &mac, uint8_t family = 18, uint8_t type = 6, uint8_t alen = 6,
    std::string name = "ge0", int len = -1)
{
	std::vector<uint8_t> b(12, 0);
	b[1] = family;
	b[8] = type;
	b[9] = uint8_t(name.size());
	b[10] = alen;
	b.insert(b.end(), name.begin(), name.end());
	b.insert(b.end(), mac.begin(), mac.end());
	while (b.size() < 18 + name.size())
		b.push_back(0);
	b[0] = uint8_t(len >= 0 ? len : int(b.size()));
	return b;
}

inline std::vector<uint32_t>
arp_words()
{
	std::vector<uint32_t> w(35);
	std::memcpy(w.data(), &arp_stats, sizeof arp_stats);
	return w;
}

} // namespace arptest
