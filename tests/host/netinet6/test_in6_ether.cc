// IPv6 over Ethernet: the family configuration's MTU rules and refusals,
// the neighbour's link header, and the frames that leave the port for
// unicast, group and ND output (RFC 2464 mappings), checked as they lie.

#include "nd6_fixture.h"
#include "../net/ether_family_port.h"

#include "machine/host_console.h"
#include "net/ether/ethernet.h"
#include "sys/cons.h"

namespace {

using namespace kernel;
using namespace nd6test;

// The capture belongs to nettest and not to a test. Each test that sends counts from frames[0], so
// it relies on the capture being empty by the time it sends its first packet.
auto &frames = nettest::port_frames;
auto &frame_flags = nettest::port_frame_flags;

// The array is a template argument of ether6_port below, so it must be a namespace-scope object
// and not a local. The tests expect it as the source address at offset 6 of a frame.
const uint8_t our_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

using ether6_port = nettest::ether_family_port<in6_ether_iffconfig, AF_INET6_RT, our_mac>;

// Builds an IPv6 packet whose payload is filled with 0xab. The default payload of 16 bytes gives
// 40 + 16 = 56 bytes on the wire before the link header. Only a payload above 1400 passes 1400 as
// make_mbuf's last argument, which here is the 3000-byte packet of the fragmentation test.
mbuf *
packet_to(const addr6 &dst, size_t payload = 16)
{
	ip6_pkt p;
	p.dst = dst;
	p.payload.assign(payload, 0xab);
	return make_mbuf(p.bytes(), 0, payload > 1400 ? 1400 : 0);
}

TEST(In6Ether, FamilyConfiguration)
{
	ether6_port port("e6cfg0");
	iff_config_req rq = {};
	iff *out = reinterpret_cast<iff *>(1);
	struct {
		uint32_t mtu;
		// The rows pin the MTU rule on add: 1 and 63 are refused, 0 takes the Ethernet default of
		// 1500, 1280 and 1500 are kept, and 9000 is cut down to 1500 and not refused.
		int error;
		uint32_t want;
	} adds[] = {{1, EINVAL, 0}, {63, EINVAL, 0}, {0, 0, 1500}, {1280, 0, 1280},
	    {1500, 0, 1500}, {9000, 0, 1500}};
	for (auto &c : adds) {
		SCOPED_TRACE(c.mtu);
		int e = port.add(c.mtu);
		EXPECT_EQ(e, c.error);
		if (e == 0) {
			ASSERT_NE(port.fam, nullptr);
			EXPECT_EQ(port.fam->iff_mtu, c.want);
			EXPECT_EQ(port.fam->iff_af, AF_INET6_RT);
			EXPECT_EQ(iff_by_index(port.unit.ifl_index, AF_INET6_RT), port.fam);
			// Operation 3 deletes the family, so the next row adds to a unit without one. Clearing
			// port.fam afterwards keeps the fixture from holding a pointer to the deleted family.
			EXPECT_EQ(in6_ether_iffconfig(&port.unit, port.fam, 3, &rq, nullptr, nullptr), 0);
			port.fam = nullptr;
		}
	}
	ASSERT_EQ(port.add(0), 0);
	uint64_t gen = port.fam->iff_gen;
	// A change that repeats everything publishes nothing.
	rq.af = AF_INET6_RT;
	// rq.mtu is still zero here, so the request names no MTU and the family keeps its 1500. The
	// unchanged generation number shows that nothing was published.
	EXPECT_EQ(in6_ether_iffconfig(&port.unit, port.fam, 2, &rq, &out, nullptr), 0);
	EXPECT_EQ(port.fam->iff_gen, gen);
	rq.mtu = 1400;
	EXPECT_EQ(in6_ether_iffconfig(&port.unit, port.fam, 2, &rq, &out, nullptr), 0);
	EXPECT_EQ(port.fam->iff_mtu, 1400u);
	rq.mtu = 20;
	EXPECT_EQ(in6_ether_iffconfig(&port.unit, port.fam, 2, &rq, &out, nullptr), EINVAL);
	// The refused 20 must leave the 1400 of the change before it, so the MTU is checked before
	// anything is stored.
	EXPECT_EQ(port.fam->iff_mtu, 1400u);
	EXPECT_EQ(in6_ether_iffconfig(&port.unit, port.fam, 7, &rq, &out, nullptr), EOPNOTSUPP);
}

// A unit's family request reaches the binding through the device with its
// MTU; a change without one keeps the family's.
TEST(In6Ether, TheRequestsMtuReachesTheFamily)
{
	ether6_port port("in6e10");
	port.expect_request_mtu(1300, 1400);
}

TEST(In6Ether, NeighbourHeaderAndUnicastFrame)
{
	ether6_port port("e6uni0");
	ASSERT_EQ(port.add(0), 0);
	// The next hop is laid out in a raw zeroed buffer. It is aligned to 8 for the cast to rnh, and
	// the extra IN6_ETHER_LINKHDR_BOUND bytes leave room for the link header stored behind the
	// fixed part.
	alignas(8) uint8_t bytes[ND6_NH_BASE + IN6_ETHER_LINKHDR_BOUND] = {};
	rnh *nh = reinterpret_cast<rnh *>(bytes);
	nd6_nh *n = ND(nh);
	nh->rnh_iff = port.fam;
	EXPECT_EQ(in6_ether_setrewrite(port.fam, nh, peer_mac.data(), &port.dev), 1);
	ASSERT_EQ(n->nd_rwlen, 14);
	// Destination peer_mac, source our_mac, then EtherType 0x86dd for IPv6: 6 + 6 + 2 = 14 bytes,
	// the length checked in nd_rwlen.
	const uint8_t header[14] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x00, 0x5e, 0x10,
	    0x00, 0x01, 0x86, 0xdd};
	EXPECT_EQ(0, memcmp(n->nd_rewrite, header, 14));
	EXPECT_EQ(in6_ether_setrewrite(port.fam, nh, peer_mac.data(), &port.dev), 0)
	    << "the same address changes nothing";
	cninit();
	// The console is emptied just before the address changes, so the text searched below can only
	// come from this change and not from the first setting of the header.
	host_console_clear();
	EXPECT_EQ(in6_ether_setrewrite(port.fam, nh, other_mac.data(), &port.dev), 1);
	EXPECT_EQ(0, memcmp(n->nd_rewrite, other_mac.data(), 6));
	char moved[96];
	snprintf(moved, sizeof moved,
	    "KERN_ARP_ADDR_CHANGE: nd6 info overwritten from "
	    "%02x:%02x:%02x:%02x:%02x:%02x to %02x:%02x:%02x:%02x:%02x:%02x\n",
	    peer_mac[0], peer_mac[1], peer_mac[2], peer_mac[3], peer_mac[4], peer_mac[5],
	    other_mac[0], other_mac[1], other_mac[2], other_mac[3], other_mac[4], other_mac[5]);
	EXPECT_NE(strstr(host_console_text(), moved), nullptr) << host_console_text();
	EXPECT_EQ(in6_ether_output(nh, packet_to(peer(2)), 0), 0);
	ASSERT_EQ(frames.size(), 1u);
	// A link header of 14 bytes, an IPv6 header of 40 and the default payload of 16 make 70 bytes.
	// The frame goes to other_mac, so output uses the rewrite as it was last changed.
	EXPECT_EQ(frames[0].size(), 14u + 56u);
	EXPECT_EQ(0, memcmp(frames[0].data(), other_mac.data(), 6));
	EXPECT_EQ(frames[0][12], 0x86);
	EXPECT_EQ(frames[0][14] >> 4, 6);
	// The replication record: 18 bytes, the MAC at 12.
	uint8_t *rec = nullptr;
	// rnh_type is still zero from the cleared buffer and the record is returned all the same. Of
	// the types tried here only RNH_HOLD gives length 0, and it also clears the caller's pointer.
	EXPECT_EQ(in6_ether_getrewrite(nh, IFFP_GETREPLICATION, &rec), 18);
	nh->rnh_type = RNH_UNICAST;
	EXPECT_EQ(in6_ether_getrewrite(nh, IFFP_GETREPLICATION, &rec), 18);
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec[1], 18);
	EXPECT_EQ(0, memcmp(rec + 12, other_mac.data(), 6));
	nh->rnh_type = RNH_HOLD;
	EXPECT_EQ(in6_ether_getrewrite(nh, IFFP_GETREPLICATION, &rec), 0);
	EXPECT_EQ(rec, nullptr);
	// A unit that is down drops and counts.
	port.unit.ifl_flags |= 0x1;
	// The bit 0x1 in ifl_flags means down when set, the reverse of the usual "up" flag. The
	// refused packet must not reach the capture, so the frame count stays at 1.
	EXPECT_EQ(in6_ether_output(nh, packet_to(peer(2)), 0), ENETDOWN);
	port.unit.ifl_flags &= ~0x1u;
	EXPECT_EQ(frames.size(), 1u);
}

TEST(In6Ether, GroupAndNdFrames)
{
	ether6_port port("e6grp0");
	ASSERT_EQ(port.add(0), 0);
	EXPECT_EQ(in6_ether_moutput(port.fam, packet_to(a6({0xff02, 0, 0, 0, 0, 1, 0xff00,
	    0x1234})), nullptr), 0);
	ASSERT_EQ(frames.size(), 1u);
	// The group address maps to 33:33 followed by its last four bytes: ff02::1:ff00:1234 ends in
	// ff 00 12 34, which gives 33:33:ff:00:12:34.
	const uint8_t group_mac[6] = {0x33, 0x33, 0xff, 0x00, 0x12, 0x34};
	EXPECT_EQ(0, memcmp(frames[0].data(), group_mac, 6));
	EXPECT_EQ(0, memcmp(frames[0].data() + 6, our_mac, 6));
	// ND output without a rewrite to a unicast address: the MAC its
	// interface identifier was made from, the universal bit set.
	const addr6 dst = a6({0x2001, 0xdb8, 0, 0, 0x211, 0x22ff, 0xfe33, 0x4455});
	// The identifier 02 11 22 ff fe 33 44 55 loses its middle ff fe and leaves 02:11:22:33:44:55.
	// Its first byte already carries the 0x02 bit, so setting that bit changes nothing here.
	EXPECT_EQ(in6_ether_ndoutput(&port.unit, packet_to(dst), 0, nullptr, dst.data()), 0);
	ASSERT_EQ(frames.size(), 2u);
	const uint8_t iid_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	EXPECT_EQ(0, memcmp(frames[1].data(), iid_mac, 6));
	// With a rewrite its destination is used.
	const uint8_t rw[14] = {0x52, 0x54, 0, 1, 2, 3};
	// The packet and destination are the same as before. Only the length of 14 and the header
	// differ, so the frame going to 52:54:00:01:02:03 shows that a given rewrite wins over the
	// derived MAC.
	EXPECT_EQ(in6_ether_ndoutput(&port.unit, packet_to(dst), 14, rw, dst.data()), 0);
	ASSERT_EQ(frames.size(), 3u);
	EXPECT_EQ(0, memcmp(frames[2].data(), rw, 6));
	// An Ethernet group address has the lowest bit of its first byte set: 0x33 has it and 0x02
	// does not.
	EXPECT_EQ(in6_ether_is_mcast(group_mac), 1);
	EXPECT_EQ(in6_ether_is_mcast(iid_mac), 0);
}

TEST(In6Ether, LargePacketsLeaveFragmented)
{
	ether6_port port("e6frag0");
	ASSERT_EQ(port.add(1280), 0);
	alignas(8) uint8_t bytes[ND6_NH_BASE + IN6_ETHER_LINKHDR_BOUND] = {};
	rnh *nh = reinterpret_cast<rnh *>(bytes);
	nh->rnh_iff = port.fam;
	(void)in6_ether_setrewrite(port.fam, nh, peer_mac.data(), &port.dev);
	// The counters are read before packet_to allocates, so their equality after the send covers
	// the original packet as well as the fragments made from it.
	const u_int mbufs = mbstat.m_mbufs, clusters = mbstat.m_mclusts;
	EXPECT_EQ(in6_ether_output(nh, packet_to(peer(2), 3000), 0), 0);
	EXPECT_EQ(mbstat.m_mbufs, mbufs) << "the packet is freed once its fragments are sent";
	EXPECT_EQ(mbstat.m_mclusts, clusters);
	// With an MTU of 1280 a fragment carries at most 1280 - 40 - 8 = 1232 payload bytes, already a
	// multiple of 8. A payload of 3000 therefore needs three: 1232, 1232 and 536.
	ASSERT_GE(frames.size(), 3u);
	for (auto &f : frames) {
		EXPECT_LE(f.size(), 14u + 1280u);
		EXPECT_EQ(0, memcmp(f.data(), peer_mac.data(), 6));
		// Offset 14 skips the link header and byte 6 of an IPv6 header is its next-header field,
		// where 44 is the fragment header.
		EXPECT_EQ(f[14 + 6], 44) << "a fragment header follows";
	}
}

TEST(In6Ether, ReceiveRegistration)
{
	EXPECT_EQ(in6_ether_input_attach(), 0);
	EXPECT_EQ(in6_ether_input_attach(), 0) << "a second start-up keeps the first";
	const ether_input_reg *r = ether_input_lookup(ETHERTYPE_IPV6);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->af, AF_INET6_RT);
}

} // namespace
