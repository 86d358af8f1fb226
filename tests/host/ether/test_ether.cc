// The Ethernet attach layer: the 802 destination filter, link-level
// address records and device requests, the attach itself, the input
// demultiplexer with its protocol-input table, and the send path.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "../net/net_fixture.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "machine/host_mbuf.h"

static ::testing::Environment *const net_env =
    ::testing::AddGlobalTestEnvironment(new nettest::NetEnv);

nettest::recorder *nettest::recorder::cur;

namespace {

using namespace kernel;

const uint8_t STATION[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
const uint8_t PEER[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
const uint8_t BCAST[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// ----- 802 filter

TEST(I802Filter, InitHoldsStationAndBroadcast)
{
	i802_filter f;
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0, 0, 1};
	EXPECT_EQ(i802_filter_init(&f, group, M_WAITOK), EINVAL);
	EXPECT_EQ(f.root, nullptr);
	ASSERT_EQ(i802_filter_init(&f, STATION, M_WAITOK), 0);
	EXPECT_EQ(f.full_ucast, 1);
	EXPECT_EQ(f.full_group, 1);
	EXPECT_EQ(f.station, 1);
	EXPECT_EQ(f.part_ucast + f.part_group + f.flags, 0);
	const i802_entry *s = i802_filter_lookup(&f, STATION);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->flags, I802FF_DEVICE);
	EXPECT_EQ(s->hwindex, -1);
	const i802_entry *b = i802_filter_lookup(&f, BCAST);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->flags, I802FF_BCAST);
	EXPECT_EQ(i802_filter_lookup(&f, PEER), nullptr);
	// The broadcast entry is permanent.
	EXPECT_EQ(i802_filter_remove(&f, 48, BCAST, 0, nullptr, nullptr, nullptr), EINVAL);
	i802_filter_free(&f);
	EXPECT_EQ(f.root, nullptr);
	EXPECT_EQ(i802_filter_add(&f, 48, PEER, 0, M_WAITOK, nullptr, nullptr), 49);
}

TEST(I802Filter, BitOrderPutsTheGroupBitFirst)
{
	const uint8_t a[6] = {0x01, 0x80, 0, 0, 0, 0x01};
	EXPECT_TRUE(i802_addr_bit(a, 0));
	EXPECT_FALSE(i802_addr_bit(a, 1));
	EXPECT_TRUE(i802_addr_bit(a, 8));
	EXPECT_TRUE(i802_addr_bit(a, 47));
	const uint8_t ul[6] = {0x02, 0, 0, 0, 0, 0};
	EXPECT_TRUE(i802_addr_bit(ul, 7));
	EXPECT_FALSE(i802_addr_bit(ul, 6));
}

TEST(I802Filter, ReferencesClaimsAndCoverage)
{
	i802_filter f;
	ASSERT_EQ(i802_filter_init(&f, STATION, M_WAITOK), 0);
	const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x05};
	int uncovered = -1;
	i802_entry *e = nullptr;
	// A full group address: new, visible.
	ASSERT_EQ(i802_filter_add(&f, 48, mcast, 0, M_WAITOK, &uncovered, &e), 0);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(uncovered, 1);
	EXPECT_EQ(e->flags, I802FF_MCAST);
	EXPECT_EQ(f.full_group, 2);
	// A second reference makes no new entry.
	ASSERT_EQ(i802_filter_add(&f, 48, mcast, 0, M_WAITOK, &uncovered, &e), 0);
	EXPECT_EQ(e, nullptr);
	// The all-group prefix covers every group address below it.
	ASSERT_EQ(i802_filter_add(&f, 1, mcast, 0, M_WAITOK, &uncovered, &e), 0);
	EXPECT_EQ(uncovered, 1);
	EXPECT_EQ(f.flags & I802F_ALL_GROUP, I802F_ALL_GROUP);
	EXPECT_EQ(f.part_group, 1);
	const uint8_t other[6] = {0x01, 0x80, 0xc2, 0, 0, 2};
	const i802_entry *hit = i802_filter_lookup(&f, other);
	ASSERT_NE(hit, nullptr);
	EXPECT_EQ(hit->len, 1);
	EXPECT_EQ(i802_filter_lookup(&f, mcast)->len, 48);	// longest match
	ASSERT_EQ(i802_filter_add(&f, 48, other, 0, M_WAITOK, &uncovered, &e), 0);
	EXPECT_EQ(uncovered, 0);
	// Claims: once each; a station claim needs a unicast address.
	EXPECT_EQ(i802_filter_add(&f, 48, mcast, I802FF_USER, M_WAITOK, nullptr, nullptr), 0);
	EXPECT_EQ(i802_filter_add(&f, 48, mcast, I802FF_USER, M_WAITOK, nullptr, nullptr), EEXIST);
	EXPECT_EQ(i802_filter_add(&f, 48, mcast, I802FF_DEVICE, M_WAITOK, nullptr, nullptr), EINVAL);
	EXPECT_EQ(i802_filter_add(&f, 0, PEER, I802FF_DEVICE, M_WAITOK, nullptr, nullptr), EINVAL);
	EXPECT_EQ(i802_filter_add(&f, 49, PEER, 0, M_WAITOK, nullptr, nullptr), EINVAL);
	// Removal: two references and a claim hold the entry.
	int16_t hw = 0;
	uint32_t cookie = 1;
	EXPECT_EQ(i802_filter_remove(&f, 48, mcast, 0, &uncovered, &hw, &cookie), 0);
	EXPECT_EQ(i802_filter_remove(&f, 48, mcast, 0, &uncovered, &hw, &cookie), 0);
	EXPECT_EQ(i802_filter_lookup(&f, mcast)->len, 48);
	EXPECT_EQ(i802_filter_remove(&f, 48, mcast, 0, nullptr, nullptr, nullptr), ENOENT);
	EXPECT_EQ(i802_filter_remove(&f, 48, mcast, I802FF_SA, nullptr, nullptr, nullptr), ENOENT);
	EXPECT_EQ(i802_filter_remove(&f, 48, mcast, I802FF_USER, &uncovered, &hw, &cookie), 0);
	EXPECT_EQ(uncovered, 0);	// the all-group prefix still covers it
	EXPECT_EQ(hw, -1);
	EXPECT_EQ(cookie, 0u);
	EXPECT_EQ(i802_filter_lookup(&f, mcast)->len, 1);
	EXPECT_EQ(f.full_group, 2);
	EXPECT_EQ(i802_filter_remove(&f, 1, mcast, 0, &uncovered, nullptr, nullptr), 0);
	EXPECT_EQ(uncovered, 1);
	EXPECT_EQ(f.flags & I802F_ALL_GROUP, 0);
	EXPECT_EQ(i802_filter_remove(&f, 2, mcast, 0, nullptr, nullptr, nullptr), ENOENT);
	// A partial unicast prefix and the match-all entry set their flags.
	ASSERT_EQ(i802_filter_add(&f, 24, PEER, 0, M_WAITOK, nullptr, nullptr), 0);
	EXPECT_EQ(f.flags & I802F_PART_UCAST, I802F_PART_UCAST);
	EXPECT_EQ(f.part_ucast, 1);
	ASSERT_EQ(i802_filter_add(&f, 0, PEER, 0, M_WAITOK, nullptr, nullptr), 0);
	EXPECT_EQ(f.flags & I802F_MATCH_ALL, I802F_MATCH_ALL);
	const uint8_t stranger[6] = {0x0a, 1, 2, 3, 4, 5};
	EXPECT_EQ(i802_filter_lookup(&f, stranger)->len, 0);
	i802_filter_free(&f);
}

// ----- link-level address records and requests

std::vector<uint8_t>
sdl_bytes(uint8_t len, uint8_t family, uint8_t nlen, uint8_t alen, const char *name,
    const uint8_t *addr, size_t total)
{
	std::vector<uint8_t> b(total, 0);
	b[0] = len;
	b[1] = family;
	b[8] = IFT_ETHER;
	b[9] = nlen;
	b[10] = alen;
	for (size_t i = 0; i < nlen && SDL_HEAD_LEN + i < total; i++)
		b[SDL_HEAD_LEN + i] = uint8_t(name[i]);
	for (size_t i = 0; i < 6 && SDL_HEAD_LEN + nlen + i < total; i++)
		b[SDL_HEAD_LEN + nlen + i] = addr[i];
	return b;
}

TEST(EtherLladdr, RecordChecks)
{
	struct {
		const char *what;
		std::vector<uint8_t> rec;
		uint32_t given;	// bytes the request holds
		int want;
	} cases[] = {
	    {"plain", sdl_bytes(18, 18, 0, 6, "", STATION, 18), 18, 0},
	    {"with a name", sdl_bytes(22, 18, 4, 6, "em0x", STATION, 22), 22, 0},
	    {"padded request", sdl_bytes(18, 18, 0, 6, "", STATION, 24), 24, 0},
	    {"too short", sdl_bytes(17, 18, 0, 6, "", STATION, 18), 18, EINVAL},
	    {"wrong family", sdl_bytes(18, 17, 0, 6, "", STATION, 18), 18, EINVAL},
	    {"wrong address length", sdl_bytes(18, 18, 0, 8, "", STATION, 18), 18, EINVAL},
	    {"address past the record", sdl_bytes(18, 18, 4, 6, "em0x", STATION, 18), 18, EINVAL},
	    {"longer than name and address", sdl_bytes(24, 18, 0, 6, "", STATION, 24), 24, EINVAL},
	    {"longer than the request", sdl_bytes(22, 18, 4, 6, "em0x", STATION, 22), 20, EINVAL},
	};
	for (auto &c : cases) {
		const uint8_t *addr = nullptr;
		EXPECT_EQ(ether_lladdr_check(c.rec.data(), c.given, &addr), c.want) << c.what;
		if (c.want == 0) {
			ASSERT_NE(addr, nullptr) << c.what;
			EXPECT_EQ(memcmp(addr, STATION, 6), 0) << c.what;
		}
	}
	const uint8_t *addr = nullptr;
	EXPECT_EQ(ether_lladdr_check(nullptr, 18, &addr), EINVAL);
}

TEST(EtherLladdr, DeviceMessageDecodes)
{
	ifdev_msg msg = {};
	ifd_config_req rq;
	uint8_t media[32] = {};
	ifd_media_req *mr = reinterpret_cast<ifd_media_req *>(media);
	mr->im_speed = 1000000000ull;
	mr->im_duplex = 2;
	mr->im_flags = 0x4;
	std::vector<uint8_t> sdl = sdl_bytes(18, 18, 0, 6, "", STATION, 18);
	msg.ifdm_state = 0x2;
	msg.ifdm_snmp_index.iflx_index = 17;
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof(media);
	msg.ifdm_lladdr = sdl.data();
	msg.ifdm_lladdr_len = uint32_t(sdl.size());
	ASSERT_EQ(ifd_config_req_decode(&msg, &rq), 0);
	EXPECT_EQ(rq.media, mr);
	EXPECT_EQ(rq.media->im_flags, 0x4);
	EXPECT_EQ(rq.lladdr, sdl.data());
	EXPECT_EQ(rq.lladdr_len, 18u);
	EXPECT_EQ(rq.down_reason, 0x2u);
	EXPECT_EQ(rq.snmp, 17u);
	EXPECT_EQ(rq.info, nullptr);
	msg.ifdm_media_len = sizeof(ifd_media_req) - 1;	// shorter than what is read
	EXPECT_EQ(ifd_config_req_decode(&msg, &rq), EINVAL);
	EXPECT_EQ(ifd_config_req_decode(nullptr, &rq), EINVAL);
}

// ----- attach, input and output

std::vector<std::vector<uint8_t>> sent;	// frames the device's output method took

int
capture_output(ifd *, mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	sent.push_back(b);
	m_freem(m);
	return 0;
}

struct delivery {
	uint16_t type;
	int hdrlen;
	uint32_t ifl_index;
	bool group;
	std::vector<uint8_t> bytes;
};
std::vector<delivery> delivered;

int
record_input(ifl *l, mbuf *m, int hdrlen)
{
	delivery d;
	d.hdrlen = hdrlen;
	d.ifl_index = l->ifl_index;
	d.group = m->flags & M_PROTO5;
	d.bytes.resize(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(d.bytes.size()), d.bytes.data());
	d.type = hdrlen >= 14 ? be16_get(d.bytes.data() + 12) : 0;
	delivered.push_back(d);
	m_freem(m);
	return 0;
}

mbuf *
frame(const uint8_t *dst, uint16_t type, int payload, uint8_t fill = 0x5a)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	int len = ETHER_HDR_LEN + payload;
	EXPECT_LE(len, MHLEN);
	auto *p = reinterpret_cast<uint8_t *>(m->data);
	memcpy(p, dst, 6);
	memcpy(p + 6, PEER, 6);
	be16_put(p + 12, type);
	memset(p + 14, fill, size_t(payload));
	m->len = len;
	m_pkthdr(m).len = len;
	return m;
}

constexpr uint16_t TYPE_TEST = 0x88B5;
constexpr uint16_t TYPE_STRIP = 0x88B6;
constexpr uint16_t TYPE_TNPLIKE = 0x88B7;
constexpr uint16_t TYPE_QUEUED = 0x88B8;

ifqueue test_q;
std::vector<uint32_t> queued_hdrlens;

void
queued_input(mbuf *m)
{
	if (m != nullptr) {
		queued_hdrlens.push_back(m_pkthdr(m).proto_word1);
		m_freem(m);
	}
}

class EtherDevice : public ::testing::Test {
protected:
	ifd dev = {};
	ifl unit0 = {};
	u_int mbufs_before = 0;
	const ether_input_reg regs[5] = {
	    {TYPE_TEST, 0, 0, record_input, 0},
	    {TYPE_STRIP, 0, ETHER_IN_STRIP, record_input, 0},
	    {TYPE_TNPLIKE, AF_TNP, 0, record_input, 0},
	    {ETHERTYPE_MPLS, 0, 0, record_input, 0},
	    {TYPE_QUEUED, 0, ETHER_IN_NETISR, nullptr, NETISR_L2PROT},
	};
	void SetUp() override
	{
		host_mbuf_boot();
		sent.clear();
		delivered.clear();
		queued_hdrlens.clear();
		strcpy(dev.ifd_name, "em7");
		dev.ifd_fpc = 255;
		dev.ifd_m.output = capture_output;
		ASSERT_EQ(ether_ifattach(&dev, STATION, nullptr), 0);
		unit0.ifl_unit = 0;
		ASSERT_EQ(ifl_attach(&dev, &unit0, 0), 0);
		for (auto &r : regs)
			ASSERT_EQ(ether_register_input(&r), 0);
		ifq_init(&test_q, "l2testq", 100000, 100, 100);
		netisr_register(NETISR_L2PROT, queued_input, &test_q, 0);
		mbufs_before = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		netisr_unregister(NETISR_L2PROT);
		for (auto &r : regs)
			EXPECT_EQ(ether_unregister_input(r.type), 0);
		ifl_detach(&unit0);
		ifd_detach(&dev);
		ether_ifdetach(&dev);
		EXPECT_EQ(dev.ifd_ether, nullptr);
	}
	ether_ifd *eth() { return ether_of(&dev); }
};

TEST_F(EtherDevice, AttachMakesAnEthernetDevice)
{
	EXPECT_EQ(ifd_find("em7", 3), &dev);
	EXPECT_EQ(dev.ifd_media[0], IFM_ETHER);
	EXPECT_EQ(dev.ifd_media[2], ETHER_HDR_LEN);
	EXPECT_EQ(dev.ifd_input, ether_input);
	ASSERT_NE(eth(), nullptr);
	auto *sdl = static_cast<const sockaddr_dl *>(dev.ifd_lladdr);
	ASSERT_EQ(sdl, &eth()->ed_lladdr);
	EXPECT_EQ(sdl->sdl_len, 18);
	EXPECT_EQ(sdl->sdl_family, AF_LINK_SDL);
	EXPECT_EQ(sdl->sdl_type, IFT_ETHER);
	EXPECT_EQ(sdl->sdl_nlen, 0);
	EXPECT_EQ(sdl->sdl_alen, 6);
	EXPECT_EQ(memcmp(sdl->sdl_data, STATION, 6), 0);
	EXPECT_EQ(memcmp(eth()->ed_hwaddr.sdl_data, STATION, 6), 0);
	EXPECT_EQ(i802_filter_lookup(&eth()->ed_filter, STATION)->flags, I802FF_DEVICE);
	// The record is what the routing socket and BPF read back.
	const uint8_t *addr = nullptr;
	EXPECT_EQ(ether_lladdr_check(reinterpret_cast<const uint8_t *>(sdl), 18, &addr), 0);
	EXPECT_EQ(addr, sdl->sdl_data);
}

// A unit's destination addresses go to its device's filter; an IRB port
// keeps its filters in its units, so the device's filter is never the one.
TEST_F(EtherDevice, DestinationFiltersGoToTheDevicesList)
{
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09};
	EXPECT_EQ(ifd_i802_filter_list(&dev, &unit0), &eth()->ed_filter);
	EXPECT_EQ(ifd_i802_filter_list(nullptr, nullptr), nullptr);
	ASSERT_EQ(ether_add_da_mac_filter(&dev, group, &unit0, true), 0);
	EXPECT_NE(i802_filter_find(&eth()->ed_filter, 48, group), nullptr);
	ASSERT_EQ(ether_add_da_mac_filter(&dev, group, &unit0, false), 0);
	EXPECT_EQ(i802_filter_find(&eth()->ed_filter, 48, group), nullptr);
	dev.ifd_type = 80;
	EXPECT_EQ(ifd_i802_filter_list(&dev, &unit0), nullptr);
	EXPECT_EQ(ether_add_da_mac_filter(&dev, group, &unit0, true), 0);
	EXPECT_EQ(i802_filter_find(&eth()->ed_filter, 48, group), nullptr)
	    << "an IRB port's device list is not its units'";
	dev.ifd_type = 0;
}

int mfilter_refuse;	// the op the test device's filter method refuses, or 0

int
refusing_mfilter(ifd *, const void *, int op)
{
	return op == mfilter_refuse ? EIO : 0;
}

// The OAM flag of a point change follows the slow-protocols group: a group
// the device refuses to take leaves the flag off; one it refuses to let go
// has left the list all the same, and the flag with it.
TEST_F(EtherDevice, OamFlagFollowsTheSlowProtocolsGroup)
{
	dev.ifd_m.mfilter = refusing_mfilter;
	struct {
		const char *what;
		bool on;
		int refuse, want;
		bool set;
	} rows[] = {
	    {"on, refused by the device", true, ETHER_MFILTER_ADD, EIO, false},
	    {"on", true, 0, 0, true},
	    {"on again", true, ETHER_MFILTER_ADD, 0, true},
	    {"off, refused by the device", false, ETHER_MFILTER_DELETE, EIO, false},
	    {"off again", false, 0, 0, false},
	    {"on once more", true, 0, 0, true},
	    {"off", false, 0, 0, false},
	};
	for (auto &r : rows) {
		mfilter_refuse = r.refuse;
		EXPECT_EQ(ether_ifdpointchange_flag(&dev, nullptr, ETHER_PC_FLAG_OAM, r.on, nullptr),
		    r.want) << r.what;
		EXPECT_EQ((dev.ifd_ifflags & ETHER_PC_FLAG_OAM) != 0, r.set) << r.what;
		EXPECT_EQ(i802_filter_find(&eth()->ed_filter, 48, slow_proto_macaddr) != nullptr, r.set)
		    << r.what;
	}
	mfilter_refuse = 0;
	EXPECT_EQ(ether_ifdpointchange_flag(&dev, nullptr, 0x10, true, nullptr), EOPNOTSUPP);
	EXPECT_EQ(ether_ifdpointchange_flag(&dev, nullptr, ETHER_PC_FLAG_HARDDOWN, true, nullptr), 0);
	EXPECT_TRUE(dev.ifd_ifflags & ETHER_PC_FLAG_HARDDOWN);
	dev.ifd_ifflags = 0;
	dev.ifd_m.mfilter = nullptr;
}

TEST(EtherUnits, UnitZeroThroughTheUnitRequests)
{
	host_mbuf_boot();
	ifd d = {};
	strcpy(d.ifd_name, "em5");
	d.ifd_m.output = capture_output;
	ASSERT_EQ(ether_ifattach(&d, STATION, nullptr), 0);
	ifl_msg msg = {};
	msg.iflm_flags = 0x1 | 0x8 | 0x10;	// only 0x10 is the daemons' to set
	ifl *l = nullptr;
	msg.iflm_unit = 1;
	EXPECT_EQ(ifl_request(nullptr, 1, &d, 1, &msg, &l), EINVAL);
	EXPECT_EQ(d.ifd_units.root, nullptr);
	msg.iflm_unit = 0;
	ASSERT_EQ(ifl_request(nullptr, 1, &d, 0, &msg, &l), 0);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(ifl_find(&d, 0), l);
	EXPECT_EQ(l->ifl_flags, 0x10u);
	EXPECT_EQ(l->ifl_encaps, 14);
	EXPECT_NE(l->ifl_counters, nullptr);
	EXPECT_EQ(ifl_request(nullptr, 1, &d, 0, &msg, nullptr), EEXIST);
	// Frames now reach the unit.
	const ether_input_reg reg = {TYPE_TEST, 0, 0, record_input, 0};
	ASSERT_EQ(ether_register_input(&reg), 0);
	delivered.clear();
	EXPECT_EQ(ether_input(&d, frame(STATION, TYPE_TEST, 46)), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0].ifl_index, l->ifl_index);
	// A unit marked down takes nothing.
	msg.iflm_flags = 0x2;
	EXPECT_EQ(ifl_request(nullptr, 2, &d, 0, &msg, nullptr), 0);
	EXPECT_EQ(l->ifl_flags, 0x2u);
	EXPECT_EQ(ether_input(&d, frame(STATION, TYPE_TEST, 46)), 0);
	EXPECT_EQ(delivered.size(), 1u);
	EXPECT_EQ(ether_unregister_input(TYPE_TEST), 0);
	EXPECT_EQ(d.ifd_m.iflconfig(&d, l, 4, &msg, nullptr), EOPNOTSUPP);
	EXPECT_EQ(ifl_request(nullptr, 3, &d, 0, &msg, nullptr), 0);
	EXPECT_EQ(ifl_find(&d, 0), nullptr);
	ifd_detach(&d);
	ether_ifdetach(&d);
}

TEST(EtherAttach, GroupAddressIsRefusedAndNothingStays)
{
	ifd d = {};
	strcpy(d.ifd_name, "em6");
	const uint8_t group[6] = {0x03, 0, 0, 0, 0, 1};
	EXPECT_EQ(ether_ifattach(&d, group, nullptr), EINVAL);
	EXPECT_EQ(d.ifd_ether, nullptr);
	EXPECT_EQ(d.ifd_input, nullptr);
	EXPECT_EQ(ifd_find("em6", 3), nullptr);
}

TEST_F(EtherDevice, FramesReachTheirInputByType)
{
	EXPECT_EQ(ether_input(&dev, frame(STATION, TYPE_TEST, 46)), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0].hdrlen, 14);
	EXPECT_EQ(delivered[0].type, TYPE_TEST);
	EXPECT_EQ(delivered[0].ifl_index, unit0.ifl_index);
	EXPECT_FALSE(delivered[0].group);
	EXPECT_EQ(delivered[0].bytes.size(), 60u);
	// A stripping input sees the payload only.
	EXPECT_EQ(ether_input(&dev, frame(BCAST, TYPE_STRIP, 20, 0x77)), 0);
	ASSERT_EQ(delivered.size(), 2u);
	EXPECT_EQ(delivered[1].hdrlen, 0);
	EXPECT_TRUE(delivered[1].group);
	EXPECT_EQ(delivered[1].bytes, std::vector<uint8_t>(20, 0x77));
	// A netisr input gets the frame queued with its header length.
	EXPECT_EQ(ether_input(&dev, frame(STATION, TYPE_QUEUED, 46)), 0);
	EXPECT_EQ(test_q.ifq_count, 1);
	netisr_processqueue(&netisrs[NETISR_L2PROT], NETISR_L2PROT);
	EXPECT_EQ(queued_hdrlens, std::vector<uint32_t>{14});
	EXPECT_EQ(eth()->ed_unknown, 0u);
	EXPECT_EQ(mbstat.m_mbufs, mbufs_before);
}

TEST_F(EtherDevice, FamilyNeededAndDrops)
{
	struct {
		const char *what;
		const uint8_t *dst;
		uint16_t type;
		int payload;
		int want;
		uint64_t unknown, badtag, noifl;
	} cases[] = {
	    {"no TNP family on the unit", STATION, TYPE_TNPLIKE, 46, 0, 1, 0, 0},
	    {"type nobody takes", STATION, 0x9999, 46, 0, 1, 0, 0},
	    {"type 1501 is a type", STATION, 1501, 46, 0, 1, 0, 0},
	    {"length 46 is LLC, BPDU SAP", STATION, 46, 46, 0, 1, 0, 0},
	    {"tiny LLC frame", STATION, 40, 2, 0, 0, 0, 0},
	    {"tagged frame on an untagged device", STATION, ETHERTYPE_VLAN, 46, 0, 0, 1, 0},
	    {"unicast MPLS to a group address", BCAST, ETHERTYPE_MPLS, 46, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		uint64_t unknown = eth()->ed_unknown;
		uint32_t badtag = eth()->ed_badtag, noifl = eth()->ed_noifl;
		mbuf *m = frame(c.dst, c.type, c.payload, LLC_SAP_BPDU);
		EXPECT_EQ(ether_input(&dev, m), c.want) << c.what;
		EXPECT_EQ(eth()->ed_unknown - unknown, c.unknown) << c.what;
		EXPECT_EQ(eth()->ed_badtag - badtag, c.badtag) << c.what;
		EXPECT_EQ(eth()->ed_noifl - noifl, c.noifl) << c.what;
	}
	EXPECT_TRUE(delivered.empty());
	// Unicast MPLS and the TNP-like type once the unit has the family.
	EXPECT_EQ(ether_input(&dev, frame(STATION, ETHERTYPE_MPLS, 46)), 0);
	iff tnp = {};
	tnp.iff_af = AF_TNP;
	iff_add(&unit0, &tnp);
	EXPECT_EQ(ether_input(&dev, frame(STATION, TYPE_TNPLIKE, 46)), 0);
	iff_remove(&tnp);
	ASSERT_EQ(delivered.size(), 2u);
	EXPECT_EQ(delivered[0].type, ETHERTYPE_MPLS);
	EXPECT_EQ(delivered[1].type, TYPE_TNPLIKE);
	EXPECT_EQ(mbstat.m_mbufs, mbufs_before);
}

ifqueue llc_q;
std::vector<std::vector<uint8_t>> llc_frames;
void
llc_input(mbuf *m)
{
	llc_frames.emplace_back(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, m_pkthdr(m).len, llc_frames.back().data());
	m_freem(m);
}

// The 802.3 length field of an LLC frame: a length past what arrived is
// dropped and counted, a shorter one trims the pad; a frame for a queue
// that nobody serves counts as unknown.
TEST_F(EtherDevice, LlcLengthAndQueues)
{
	struct {
		const char *what;
		uint16_t type;
		int payload;
		bool sna_taker;
		size_t queued_len;	// 0: none
		uint64_t unknown, badlen;
	} cases[] = {
	    {"length of the frame", 46, 46, true, 60, 0, 0},
	    {"length 1500 is LLC, past the frame", 1500, 46, true, 0, 0, 1},
	    {"length one past the frame", 47, 46, true, 0, 0, 1},
	    {"shorter length: the pad is trimmed", 20, 46, true, 34, 0, 0},
	    {"length 3: the LLC header alone", 3, 46, true, 17, 0, 0},
	    {"length below an LLC header", 2, 46, true, 0, 1, 0},
	    {"jumbo LLC carries no length", ETHERTYPE_LLC_JUMBO, 46, true, 60, 0, 0},
	    {"no LLC2 taker", 46, 46, false, 0, 1, 0},
	};
	for (auto &c : cases) {
		if (c.sna_taker) {
			ifq_init(&llc_q, "llctestq", 100000, 100, 100);
			netisr_register(NETISR_SNA, llc_input, &llc_q, 0);
		}
		llc_frames.clear();
		uint64_t unknown = eth()->ed_unknown;
		uint32_t badlen = eth()->ed_badlen;
		EXPECT_EQ(ether_input(&dev, frame(STATION, c.type, c.payload, 0x04)), 0) << c.what;
		if (c.sna_taker) {
			netisr_processqueue(&netisrs[NETISR_SNA], NETISR_SNA);
			netisr_unregister(NETISR_SNA);
		}
		EXPECT_EQ(eth()->ed_unknown - unknown, c.unknown) << c.what;
		EXPECT_EQ(eth()->ed_badlen - badlen, c.badlen) << c.what;
		if (c.queued_len == 0) {
			EXPECT_TRUE(llc_frames.empty()) << c.what;
		} else {
			ASSERT_EQ(llc_frames.size(), 1u) << c.what;
			EXPECT_EQ(llc_frames[0].size(), c.queued_len) << c.what;
		}
	}
	EXPECT_EQ(mbstat.m_mbufs, mbufs_before);
}

TEST_F(EtherDevice, DownDeviceMissingUnitAndNamedUnit)
{
	dev.ifd_ifflags = 0x2;	// administratively down
	EXPECT_EQ(ether_input(&dev, frame(STATION, TYPE_TEST, 46)), 0);
	dev.ifd_ifflags = 0;
	unit0.ifl_flags = 0x1;
	EXPECT_EQ(ether_input(&dev, frame(STATION, TYPE_TEST, 46)), 0);
	unit0.ifl_flags = 0;
	EXPECT_EQ(eth()->ed_unknown + eth()->ed_noifl + eth()->ed_badtag, 0u);
	// A frame that names a logical interface that does not exist.
	mbuf *m = frame(STATION, TYPE_TEST, 46);
	m_pkthdr(m).rcv_ifl_index = 0xfffff0;
	EXPECT_EQ(ether_input(&dev, m), ETHER_INPUT_NOIFL);
	EXPECT_EQ(eth()->ed_noifl, 1u);
	// One that names the unit.
	m = frame(STATION, TYPE_TEST, 46);
	m_pkthdr(m).rcv_ifl_index = unit0.ifl_index;
	EXPECT_EQ(ether_input(&dev, m), 0);
	// A device without units drops quietly.
	ifl_detach(&unit0);
	EXPECT_EQ(ether_input(&dev, frame(STATION, TYPE_TEST, 46)), 0);
	ASSERT_EQ(ifl_attach(&dev, &unit0, 0), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(mbstat.m_mbufs, mbufs_before);
}

int
other_input(ifl *, mbuf *m, int)
{
	m_freem(m);
	return 0;
}

TEST_F(EtherDevice, RegistrationRules)
{
	ether_input_reg bad[] = {
	    {1500, 0, 0, other_input, 0},
	    {ETHERTYPE_LLC_JUMBO, 0, 0, other_input, 0},
	    {ETHERTYPE_VLAN, 0, 0, other_input, 0},
	    {0x9000, 0, 0, nullptr, 0},
	    {0x9000, 0, ETHER_IN_NETISR, nullptr, NETISR_MAX},
	    {0x9000, AF_MAX, 0, other_input, 0},
	};
	for (auto &r : bad)
		EXPECT_EQ(ether_register_input(&r), EINVAL) << r.type;
	EXPECT_EQ(ether_register_input(nullptr), EINVAL);
	ether_input_reg dup = {TYPE_TEST, 0, 0, other_input, 0};
	EXPECT_EQ(ether_register_input(&dup), EEXIST);
	EXPECT_EQ(ether_input_lookup(TYPE_TEST), &regs[0]);
	std::vector<ether_input_reg> more;
	more.reserve(ETHER_INPUT_SLOTS);
	int error = 0;
	for (uint16_t t = 0xA000; error == 0; t++) {
		more.push_back({t, 0, 0, other_input, 0});
		error = ether_register_input(&more.back());
	}
	EXPECT_EQ(error, ENOSPC);
	EXPECT_EQ(more.size(), size_t(ETHER_INPUT_SLOTS - 5 + 1));
	more.pop_back();
	for (auto &r : more)
		EXPECT_EQ(ether_unregister_input(r.type), 0);
	EXPECT_EQ(ether_unregister_input(0xA000), ENOENT);
}

TEST_F(EtherDevice, SendPutsTheHeaderInFront)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m->data += 32;	// room in front, as a protocol leaves it
	memset(m->data, 0xab, 50);
	m->len = 50;
	m_pkthdr(m).len = 50;
	EXPECT_EQ(ether_send(&dev, PEER, TYPE_TEST, m), 0);
	// Without room in front the header goes into a new first buffer.
	m = m_gethdr(M_DONTWAIT, MT_DATA);
	memset(m->data, 0xcd, 46);
	m->len = 46;
	m_pkthdr(m).len = 46;
	EXPECT_EQ(ether_send(&dev, BCAST, 0x0806, m), 0);
	ASSERT_EQ(sent.size(), 2u);
	std::vector<uint8_t> want(PEER, PEER + 6);
	want.insert(want.end(), STATION, STATION + 6);
	want.push_back(0x88);
	want.push_back(0xB5);
	want.insert(want.end(), 50, 0xab);
	EXPECT_EQ(sent[0], want);
	ASSERT_EQ(sent[1].size(), 60u);
	EXPECT_EQ(memcmp(sent[1].data(), BCAST, 6), 0);
	EXPECT_EQ(be16_get(sent[1].data() + 12), 0x0806);
	EXPECT_EQ(sent[1][59], 0xcd);
	// Frames of impossible lengths, and devices that are not Ethernet.
	m = frame(PEER, TYPE_TEST, 0);
	m_pkthdr(m).len = 13;
	EXPECT_EQ(ether_output_frame(&dev, m), EINVAL);
	m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	m->len = m_pkthdr(m).len = 1515;
	EXPECT_EQ(ether_output_frame(&dev, m), EINVAL);
	ifd plain = {};
	plain.ifd_m.output = capture_output;
	EXPECT_EQ(ether_send(&plain, PEER, TYPE_TEST, frame(PEER, TYPE_TEST, 10)), ENXIO);
	EXPECT_EQ(sent.size(), 2u);
	EXPECT_EQ(mbstat.m_mbufs, mbufs_before);
}

} // namespace
