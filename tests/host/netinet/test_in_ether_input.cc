// IPv4 and ARP frames from the Ethernet demultiplexer: each type reaches
// its input (the IPv4 receive path, the ARP queue and its handler) only on
// a unit with the IPv4 family, and frames shorter than their headers are
// counted and dropped without a read past their bytes.

#include "inet_fixture.h"
#include "irb_resolver_fixture.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/netisr.h"
#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_ether.h"
#include "netinet/in_var.h"

namespace {

using namespace kernel;
using namespace inettest;

std::vector<std::vector<uint8_t>> sent;

int
capture(ifd *, mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	sent.push_back(b);
	m_freem(m);
	return 0;
}

const uint8_t our_mac[6] = {0x52, 0x54, 0x00, 0x4e, 0x01, 0x00};
const uint8_t peer_mac[6] = {0x52, 0x54, 0x00, 0x4c, 0x02, 0x00};
const uint8_t our_ip[4] = {10, 9, 0, 1};
const uint8_t peer_ip[4] = {10, 9, 0, 2};

// An Ethernet port with unit 0 and, when asked, the IPv4 family with
// 10.9.0.1/24 in the default table.
struct port {
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	ifa *addr = nullptr;
	uint8_t local[4], net[4] = {10, 9, 0, 0};
	explicit port(const char *name, bool inet)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = capture;
		EXPECT_EQ(ether_ifattach(&dev, our_mac, our_mac), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		if (inet) {
			iff_config_req rq = {};
			rq.af = AF_INET_RT;
			EXPECT_EQ(in_ether_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr), 0);
			std::memcpy(local, our_ip, 4);
			ifa_req ar = {};
			ar.a[0] = {32, local};
			ar.a[1] = {24, net};
			ar.word = 24;
			EXPECT_EQ(arp_ifarequest(fam, 1, &ar, &addr), 0);
		}
		sent.clear();
	}
	~port()
	{
		if (fam != nullptr) {
			ifa_req ar = {};
			ar.a[0] = {32, local};
			EXPECT_EQ(arp_ifarequest(fam, 3, &ar, nullptr), 0);
			iff_config_req rq = {};
			EXPECT_EQ(in_ether_iffconfig(&unit, fam, 3, &rq, nullptr, nullptr), 0);
		}
		ifl_detach(&unit);
		ifd_detach(&dev);
		ether_ifdetach(&dev);
	}
	// A frame from the peer, in one buffer or split after split bytes.
	void input(const std::vector<uint8_t> &frame, int split = 0)
	{
		mbuf *m = make_mbuf(frame, 0, split);
		(void)ether_input(&dev, m);
	}
};

std::vector<uint8_t>
ether_frame(uint16_t type, const std::vector<uint8_t> &payload, const uint8_t *dst = our_mac)
{
	std::vector<uint8_t> f(dst, dst + 6);
	f.insert(f.end(), peer_mac, peer_mac + 6);
	f.push_back(uint8_t(type >> 8));
	f.push_back(uint8_t(type));
	f.insert(f.end(), payload.begin(), payload.end());
	return f;
}

// A request from the peer for our address, padded as a minimum frame.
std::vector<uint8_t>
arp_request(size_t cut = 0, bool pad = false)
{
	std::vector<uint8_t> a = {0, 1, 8, 0, 6, 4, 0, 1};
	a.insert(a.end(), peer_mac, peer_mac + 6);
	a.insert(a.end(), peer_ip, peer_ip + 4);
	a.insert(a.end(), 6, 0);
	a.insert(a.end(), our_ip, our_ip + 4);
	a.resize(a.size() - cut);
	if (pad)
		a.resize(46, 0);
	const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	return ether_frame(ETHERTYPE_ARP, a, bcast);
}

std::vector<uint8_t>
ip_to_us(int cut = -1)
{
	ip_pkt p;
	std::memcpy(p.src, peer_ip, 4);
	std::memcpy(p.dst, our_ip, 4);
	p.cut = cut;
	return ether_frame(ETHERTYPE_IP, p.bytes());
}

class InEtherInput : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(in_ether_input_attach(), 0);
		arp_stats = {};
		ipstat = {};
	}
	void TearDown() override
	{
		drain_all();
		while (arpinit_done && ifq_dequeue(&arpintrq) != nullptr)
			ADD_FAILURE() << "a frame left on the ARP queue";
	}
};

TEST_F(InEtherInput, RegistersBothTypesForTheInetFamilyOnce)
{
	const ether_input_reg *ip = ether_input_lookup(ETHERTYPE_IP);
	const ether_input_reg *arp = ether_input_lookup(ETHERTYPE_ARP);
	ASSERT_NE(ip, nullptr);
	ASSERT_NE(arp, nullptr);
	EXPECT_EQ(ip->af, AF_INET_RT);
	EXPECT_EQ(arp->af, AF_INET_RT);
	EXPECT_EQ(ip->flags & ETHER_IN_STRIP, ETHER_IN_STRIP);
	EXPECT_EQ(arp->flags & ETHER_IN_STRIP, 0);
	// Start-up run again keeps what is there.
	EXPECT_EQ(in_ether_input_attach(), 0);
	EXPECT_EQ(ether_input_lookup(ETHERTYPE_IP), ip);
}

TEST_F(InEtherInput, ArpRequestForUsIsQueuedAndAnswered)
{
	port p("em7", true);
	for (int split : {0, 20}) {
		SCOPED_TRACE(split);
		sent.clear();
		p.input(arp_request(0, true), split);
		ASSERT_EQ(arpintrq.ifq_count, 1);
		EXPECT_EQ(m_pkthdr(arpintrq.ifq_head).rcv_ifl_index, p.unit.ifl_index);
		EXPECT_NE(netisr & (1u << NETISR_ARP), 0u);
		arpintr(nullptr);
		EXPECT_EQ(arpintrq.ifq_count, 0);
		ASSERT_EQ(sent.size(), 1u);
		const std::vector<uint8_t> &r = sent[0];
		ASSERT_GE(r.size(), 42u);
		EXPECT_EQ(std::memcmp(r.data(), peer_mac, 6), 0);
		EXPECT_EQ(std::memcmp(r.data() + 6, our_mac, 6), 0);
		EXPECT_EQ(r[12] << 8 | r[13], ETHERTYPE_ARP);
		EXPECT_EQ(r[14 + 7], 2);	// a reply
		EXPECT_EQ(std::memcmp(r.data() + 14 + 8, our_mac, 6), 0);
		EXPECT_EQ(std::memcmp(r.data() + 14 + 14, our_ip, 4), 0);
		EXPECT_EQ(std::memcmp(r.data() + 14 + 18, peer_mac, 6), 0);
		EXPECT_EQ(std::memcmp(r.data() + 14 + 24, peer_ip, 4), 0);
	}
	EXPECT_EQ(arp_stats.ars_received, 2u);
	EXPECT_EQ(arp_stats.ars_replies_out, 2u);
}

TEST_F(InEtherInput, IpPacketForUsReachesTheReceivePathWithoutItsLinkHeader)
{
	port p("em8", true);
	p.input(ip_to_us());
	EXPECT_EQ(ipstat.ips_total, 1u);
	ASSERT_EQ(splnet_Q.ifq_count, 1);
	mbuf *m = splnet_Q.ifq_head;
	EXPECT_EQ(m_pkthdr(m).len, 28);
	EXPECT_EQ(mtod<const uint8_t *>(m)[0], 0x45);
	EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, p.unit.ifl_index);
	// A broadcast destination marks the packet as received so.
	p.input(ether_frame(ETHERTYPE_IP, ip_pkt{}.bytes(),
	    std::vector<uint8_t>(6, 0xff).data()));
	EXPECT_EQ(ipstat.ips_total, 2u);
}

struct short_case {
	const char *name;
	std::vector<uint8_t> frame;
	size_t arp_counter;	// offset of the ARP word raised, or SIZE_MAX
	size_t ip_counter;	// offset of the ipstat word raised, or SIZE_MAX
};

TEST_F(InEtherInput, ShortFramesAreCountedWhereTheyStop)
{
	constexpr size_t NONE = SIZE_MAX;
	const short_case cases[] = {
	    {"ARP short by one byte", arp_request(1), offsetof(arp_stats_t, ars_too_short), NONE},
	    {"ARP fixed part only", arp_request(20), offsetof(arp_stats_t, ars_too_short), NONE},
	    {"ARP without a message", ether_frame(ETHERTYPE_ARP, {}),
		offsetof(arp_stats_t, ars_too_short), NONE},
	    {"ARP of two bytes", ether_frame(ETHERTYPE_ARP, {0, 1}),
		offsetof(arp_stats_t, ars_too_short), NONE},
	    {"IPv4 header cut", ip_to_us(19), NONE, offsetof(struct ipstat, ips_tooshort)},
	    {"IPv4 payload cut", ip_to_us(24), NONE, offsetof(struct ipstat, ips_tooshort)},
	    {"IPv4 without a packet", ether_frame(ETHERTYPE_IP, {}), NONE,
		offsetof(struct ipstat, ips_tooshort)},
	};
	port p("em9", true);
	for (const short_case &c : cases) {
		SCOPED_TRACE(c.name);
		for (int split : {0, 15}) {
			if (split >= int(c.frame.size()))
				continue;
			arp_stats = {};
			ipstat = {};
			sent.clear();
			int64_t before = mbufs_live();
			p.input(c.frame, split);
			arpintr(nullptr);
			drain_all();
			std::vector<uint32_t> aw(35), iw = ipstat_words();
			std::memcpy(aw.data(), &arp_stats, sizeof arp_stats);
			for (size_t i = 0; i < aw.size(); i++)
				EXPECT_EQ(aw[i], i * 4 == c.arp_counter ? 1u : 0u) << "arp word " << i;
			for (size_t i = 0; i < iw.size(); i++)
				EXPECT_EQ(iw[i], i * 4 == c.ip_counter || (c.ip_counter != NONE && i == 0) ?
				    1u : 0u) << "ipstat word " << i;
			EXPECT_TRUE(sent.empty());
			EXPECT_EQ(mbufs_live(), before);
		}
	}
}

TEST_F(InEtherInput, LongAddressesTheFrameHoldsReachTheChecks)
{
	port p("em12", true);
	// Hardware length 200: the message needs 8 + 2 * (200 + 4) bytes.
	std::vector<uint8_t> a = {0, 1, 8, 0, 200, 4, 0, 1};
	a.resize(8 + 2 * 204, 0);
	// In one cluster, as the port's receive ring hands it over.
	std::vector<uint8_t> f = ether_frame(ETHERTYPE_ARP, a);
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	ASSERT_NE(m, nullptr);
	std::memcpy(m->data, f.data(), f.size());
	m->len = int32_t(f.size());
	m_pkthdr(m).len = m->len;
	(void)ether_input(&p.dev, m);
	arpintr(nullptr);
	EXPECT_EQ(arp_stats.ars_too_short, 0u);
	EXPECT_EQ(arp_stats.ars_received, 1u);
	EXPECT_EQ(arp_stats.ars_bad_hw_len, 1u);
}

// An IRB unit's frames, handed to its device naming the unit, come behind
// the bridge domain's tag: ARP is read after the tag (in one buffer or
// split inside the message) and answered behind it, and IPv4 loses the
// whole header.
TEST_F(InEtherInput, AnIrbUnitsFramesComeBehindItsBridgeDomainsTag)
{
	port p("irb", true);
	irbres::irb_scope scope(&p.dev, 1);
	// The fixture's bridge domain: outer TPID 0x88a8, tag 100.
	const uint8_t tag[4] = {0x88, 0xa8, 0x00, 100};
	auto tagged = [&](std::vector<uint8_t> f) {
		f.insert(f.begin() + 12, tag, tag + 4);
		return f;
	};
	for (int split : {0, 24}) {
		SCOPED_TRACE(split);
		sent.clear();
		(void)ether_input(&p.dev, make_mbuf(tagged(arp_request(0, true)), p.unit.ifl_index,
		    split));
		ASSERT_EQ(arpintrq.ifq_count, 1);
		arpintr(nullptr);
		ASSERT_EQ(sent.size(), 1u);
		const std::vector<uint8_t> &r = sent[0];
		ASSERT_GE(r.size(), 46u);
		EXPECT_EQ(std::memcmp(r.data(), peer_mac, 6), 0);
		EXPECT_EQ(std::memcmp(r.data() + 12, tag, 4), 0);
		EXPECT_EQ(r[16] << 8 | r[17], ETHERTYPE_ARP);
		EXPECT_EQ(r[18 + 7], 2);	// a reply
		EXPECT_EQ(std::memcmp(r.data() + 18 + 14, our_ip, 4), 0);
		EXPECT_EQ(std::memcmp(r.data() + 18 + 24, peer_ip, 4), 0);
	}
	EXPECT_EQ(arp_stats.ars_received, 2u);
	(void)ether_input(&p.dev, make_mbuf(tagged(ip_to_us()), p.unit.ifl_index));
	EXPECT_EQ(ipstat.ips_total, 1u);
	ASSERT_EQ(splnet_Q.ifq_count, 1);
	EXPECT_EQ(m_pkthdr(splnet_Q.ifq_head).len, 28);
	EXPECT_EQ(mtod<const uint8_t *>(splnet_Q.ifq_head)[0], 0x45);
}

TEST_F(InEtherInput, UnitWithoutTheFamilyTakesNeither)
{
	port p("em10", false);
	uint64_t unknown = ether_of(&p.dev)->ed_unknown;
	p.input(arp_request(0, true));
	p.input(ip_to_us());
	EXPECT_EQ(ether_of(&p.dev)->ed_unknown, unknown + 2);
	EXPECT_EQ(arpintrq.ifq_count, 0);
	EXPECT_EQ(ipstat.ips_total, 0u);
	EXPECT_EQ(arp_stats.ars_received, 0u);
}

TEST_F(InEtherInput, FullArpQueueDropsAndCounts)
{
	port p("em11", true);
	int drops = arpintrq.ifq_drops;
	int room = arpintrq.ifq_maxcount;
	for (int i = 0; i <= room; i++)
		p.input(arp_request(0, true));
	// A frame is refused once the bytes have reached the limit.
	EXPECT_LE(arpintrq.ifq_count, room);
	EXPECT_LT(arpintrq.ifq_len - 60, arpintrq.ifq_maxlen);
	EXPECT_GT(arpintrq.ifq_drops, drops);
	while (mbuf *m = ifq_dequeue(&arpintrq))
		m_freem(m);
}

} // namespace
