// IPv4 on st units: a multipoint unit's subnet rejects, its peers come
// with host routes and virtual circuits from the routing daemon's
// requests (and go with them, or with the subnet), a second address of a
// subnet shares its next hop, a new local address replaces the peer of
// that address, and packets leave without a link header.

#include <cstring>
#include <vector>

#include "inet_fixture.h"

#include "net/if_vc.h"
#include "net/route/route.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/media/in_st.h"
#include "sys/endian.h"
#include "sys/errno.h"

namespace st_t {

using namespace kernel;
using namespace inettest;

// A peer route's gateway: a link-level address naming the circuit.
std::vector<uint8_t>
gateway(uint32_t key, uint8_t alen = 4, uint8_t family = 18, uint8_t len = 16)
{
	std::vector<uint8_t> g(16, 0);
	g[0] = len;
	g[1] = family;
	g[10] = alen;
	std::memcpy(&g[12], &key, 4);
	return g;
}

class St : public ::testing::Test {
protected:
	ifd dev = {};
	uint8_t media[16] = {};
	ifl units[2] = {};
	iff *fam[2] = {};
	rtb *t = rt_table_find(AF_INET_RT, 0);
	std::vector<std::vector<uint8_t>> frames;

	void SetUp() override
	{
		frame_sink = &frames;
		std::strcpy(dev.ifd_name, "st0");
		const uint32_t mtu = 1500;
		std::memcpy(media + 8, &mtu, 4);
		dev.ifd_media_rec = media;
		dev.ifd_m.output = frame_capture;
		ASSERT_EQ(ifd_attach(&dev), 0);
		ASSERT_NE(t, nullptr);
		for (int i = 0; i < 2; i++) {
			units[i].ifl_unit = uint32_t(i);
			units[i].ifl_flags = i == 1 ? IFF_POINTOPOINT : 0;
			ASSERT_EQ(ifl_attach(&dev, &units[i], 0), 0);
			iff_config_req rq = {};
			rq.af = AF_INET_RT;
			ASSERT_EQ(in_st_iffconfig(&units[i], nullptr, 1, &rq, &fam[i], nullptr), 0);
		}
	}
	void TearDown() override
	{
		for (int i = 0; i < 2; i++) {
			while (ifa *a = fam[i]->iff_addrs) {
				ifa_req rq = {};
				rq.a[0] = {uint8_t(a->ifa_local_nh != nullptr ? 32 : 0), a->ifa_addr};
				rq.a[1] = {uint8_t(a->ifa_remote_nh != nullptr ? a->ifa_plen : 0),
					a->ifa_dest};
				ASSERT_EQ(in_st_ifarequest(fam[i], 3, &rq, nullptr), 0);
			}
			ASSERT_EQ(in_st_iffconfig(&units[i], fam[i], 3, nullptr, nullptr, nullptr), 0);
			ifl_detach(&units[i]);
		}
		ifd_detach(&dev);
		frame_sink = nullptr;
	}

	int address(int u, const uint8_t *local, const uint8_t *dst, uint8_t dlen, int op = 1)
	{
		ifa_req rq = {};
		rq.a[0] = {32, local};
		rq.a[1] = {dlen, dst};
		rq.word = dlen;
		return in_st_ifarequest(fam[u], op, &rq, nullptr);
	}

	int peer(int op, const uint8_t *addr, const std::vector<uint8_t> &gw, uint8_t type = 9,
	    int u = 0, uint16_t plen = 32)
	{
		rt *r = nullptr;
		return in_st_rtrequest(t, op, plen, addr, type, units[u].ifl_index, RNH_UNICAST, 0,
		    gw.data(), &r);
	}

	rt *host(const uint8_t *addr)
	{
		return ip_rtfind(addr, 0xc9, units[0].ifl_index, 0, 0, t);
	}
};

const uint8_t LOCAL[4] = {10, 9, 0, 1}, LOCAL2[4] = {10, 9, 0, 2}, NET[4] = {10, 9, 0, 0},
	      PEER[4] = {10, 9, 0, 5}, PEER2[4] = {10, 9, 0, 6}, OUTSIDE[4] = {10, 8, 0, 5};

TEST_F(St, MultipointSubnetRejectsAndPeersComeWithCircuits)
{
	ASSERT_EQ(address(0, LOCAL, NET, 24), 0);
	rt *sub = ip_rtmatch(IP_MATCH_IFROUTE, PEER, units[0].ifl_index, t);
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->rt_plen, 24);
	EXPECT_EQ(sub->rt_nh->rnh_type, RNH_REJECT);

	ASSERT_EQ(peer(1, PEER, gateway(0x1234)), 0);
	rt *r = host(PEER);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_type, 9);
	EXPECT_EQ(r->rt_nh->rnh_type, RNH_UNICAST);
	ifvc *vc = ifvc_find(&units[0], be32(0x1234));
	ASSERT_NE(vc, nullptr);
	EXPECT_EQ(vc->ifvc_ipdest, 0x0a090005u);
	EXPECT_TRUE(vc->ifvc_flags & 0x2);

	struct refusal {
		const char *what;
		int op;
		const uint8_t *addr;
		std::vector<uint8_t> gw;
		uint8_t type;
		int unit;
		uint16_t plen;
		int error;
	} rows[] = {
		{"same circuit key", 1, PEER2, gateway(0x1234), 9, 0, 32, EEXIST},
		{"peer again", 1, PEER, gateway(0x99), 9, 0, 32, EEXIST},
		{"the local address", 1, LOCAL, gateway(0x98), 9, 0, 32, EEXIST},
		{"outside every subnet", 1, OUTSIDE, gateway(0x97), 9, 0, 32, ENOENT},
		{"point to point", 1, PEER2, gateway(0x96), 9, 1, 32, EOPNOTSUPP},
		{"route type", 1, PEER2, gateway(0x95), 7, 0, 32, EINVAL},
		{"not a host route", 1, PEER2, gateway(0x95), 9, 0, 24, EINVAL},
		{"short circuit address", 1, PEER2, gateway(0x95, 3), 9, 0, 32, EINVAL},
		{"not link level", 1, PEER2, gateway(0x95, 4, 2), 9, 0, 32, EDESTADDRREQ},
		{"too short", 1, PEER2, gateway(0x95, 4, 18, 13), 9, 0, 32, EDESTADDRREQ},
		{"no room for the key", 1, PEER2, gateway(0x95, 4, 18, 15), 9, 0, 32, EINVAL},
		{"change of no peer", 2, PEER2, gateway(0x95), 9, 0, 32, ENOENT},
		{"unknown op", 4, PEER, gateway(0x95), 9, 0, 32, EOPNOTSUPP},
	};
	for (const refusal &q : rows)
		EXPECT_EQ(peer(q.op, q.addr, q.gw, q.type, q.unit, q.plen), q.error) << q.what;
	EXPECT_EQ(host(PEER2), nullptr);
	EXPECT_EQ(ifvc_find(&units[0], be32(0x95)), nullptr);

	// The same key again changes nothing; a new one moves the peer.
	ASSERT_EQ(peer(2, PEER, gateway(0x1234)), 0);
	EXPECT_EQ(ifvc_find(&units[0], be32(0x1234)), vc);
	ASSERT_EQ(peer(2, PEER, gateway(0x4321)), 0);
	EXPECT_EQ(ifvc_find(&units[0], be32(0x1234)), nullptr);
	EXPECT_NE(ifvc_find(&units[0], be32(0x4321)), nullptr);
	EXPECT_EQ(host(PEER), r);

	// Packets to a peer leave as they are.
	ip_pkt p;
	std::memcpy(p.dst, PEER, 4);
	ASSERT_EQ(r->rt_nh->rnh_output(r->rt_nh, make_mbuf(p.bytes(), 0), 0), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0], p.bytes());

	ASSERT_EQ(peer(3, PEER, gateway(0)), 0);
	EXPECT_EQ(host(PEER), nullptr);
	EXPECT_EQ(ifvc_find(&units[0], be32(0x4321)), nullptr);
}

TEST_F(St, SubnetAddressesShareAndTakeTheirPeersAlong)
{
	ASSERT_EQ(address(0, LOCAL, NET, 24), 0);
	ifa *first = fam[0]->iff_addrs;
	ASSERT_NE(first, nullptr);
	rnh *subnet = first->ifa_remote_nh;
	rt *sub = static_cast<rt *>(subnet->rnh_link);
	// A second address of the subnet shares its next hop and route.
	ASSERT_EQ(address(0, LOCAL2, NET, 24), 0);
	EXPECT_EQ(address(0, LOCAL2, NET, 24), EEXIST);
	int n = 0;
	for (ifa *a = fam[0]->iff_addrs; a != nullptr; a = a->ifa_next, n++)
		EXPECT_EQ(a->ifa_remote_nh, subnet);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(ip_rtmatch(IP_MATCH_IFROUTE, PEER, units[0].ifl_index, t), sub);

	// A local address that a peer had replaces its host route.
	ASSERT_EQ(peer(1, PEER, gateway(7)), 0);
	ASSERT_EQ(peer(1, PEER2, gateway(8)), 0);
	ASSERT_EQ(address(0, PEER, NET, 24), 0);
	EXPECT_EQ(host(PEER), nullptr);
	EXPECT_EQ(ifvc_find(&units[0], be32(7)), nullptr);

	// One address of the subnet goes: the next hop stays for the others.
	ASSERT_EQ(address(0, LOCAL, NET, 24, 3), 0);
	EXPECT_EQ(ip_rtmatch(IP_MATCH_IFROUTE, PEER2, units[0].ifl_index, t), sub);
	EXPECT_NE(subnet->rnh_ifa, first);
	EXPECT_EQ(subnet->rnh_ifa, fam[0]->iff_addrs);
	// Deleting a subnet address of a multipoint unit removes every peer.
	EXPECT_EQ(host(PEER2), nullptr);
	EXPECT_EQ(ifvc_find(&units[0], be32(8)), nullptr);
	EXPECT_EQ(address(0, LOCAL, NET, 24, 3), ENOENT);
}

TEST_F(St, PointToPointSubnetAndTheFamilyNextHop)
{
	ASSERT_EQ(address(1, LOCAL, NET, 24), 0);
	rt *sub = ip_rtmatch(IP_MATCH_IFROUTE, PEER, units[1].ifl_index, t);
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->rt_nh->rnh_type, RNH_UNICAST);
	EXPECT_EQ(sub->rt_nh->rnh_output, in_st_output);

	rnh *nh = nullptr, *again = nullptr;
	ASSERT_EQ(in_st_nhrequest(fam[1], 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_EQ(in_st_nhrequest(fam[1], 1, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
	EXPECT_EQ(nh, again);
	EXPECT_TRUE(nh->rnh_kflags & RNHKF_REQUESTED);
	rnh *none = nullptr;
	EXPECT_EQ(in_st_nhrequest(fam[1], 1, RNH_REJECT, 0, nullptr, nullptr, &none), EPFNOSUPPORT);
	EXPECT_EQ(in_st_nhrequest(fam[1], 3, RNH_UNICAST, 0, nullptr, nullptr, &none), EINVAL);
	EXPECT_EQ(none, nullptr);

	// Down and busy are refused; the family MTU cuts fragments.
	fam[1]->iff_mtu = 100;
	ip_pkt p;
	p.payload.assign(200, 0x11);
	ASSERT_EQ(nh->rnh_output(nh, make_mbuf(p.bytes(), 0, 100), 0), 0);
	EXPECT_EQ(frames.size(), 3u);
	for (const auto &f : frames) {
		EXPECT_LE(f.size(), 100u);
		EXPECT_TRUE(ip_sum_ok(f.data()));
	}
	fam[1]->iff_flags |= 0x4;
	EXPECT_EQ(nh->rnh_output(nh, make_mbuf(p.bytes(), 0), 0), ENETDOWN);
	fam[1]->iff_flags &= ~uint64_t(0x4);
}

} // namespace st_t
