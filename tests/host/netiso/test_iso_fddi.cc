// ISO over FDDI against a stand-in FDDI medium: the family MTU behind the
// 16-byte header, the four group addresses in the device's filter (all
// or none), the MAC and LLC header of every PDU and where output without
// a link address goes, the sender of a received frame, and the MTU an
// interface change lowers.

#include "iso_fixture.h"
#include "../net/ether_family_port.h"
#include "net/if_fambind.h"
#include "net/ether/if_fddi.h"
#include "netinet/ip/ip_var.h"
#include "netiso/iso_ether.h"
#include "netiso/iso_fddi.h"
#include "netiso/iso_ifaddr.h"

#include <array>
#include <vector>

using namespace isotest;

namespace isofddi {

auto &frames = nettest::port_frames;
auto &frame_flags = nettest::port_frame_flags;

const uint8_t station[6] = {0x00, 0x00, 0xf8, 0x11, 0x22, 0x33};
const uint8_t peer[6] = {0x00, 0x00, 0xf8, 0x44, 0x55, 0x66};

// The stand-in medium: one MTU for every device, its filter's calls, a
// refusal of the nth add, and the multicast counter.
struct filter_call {
	// In bits: one whole 6-byte address is 48.
	int plen;
	bytes addr;
	bool on;
};
uint32_t medium_mtu = 4500;
std::vector<filter_call> filter_calls;
int refuse_add = -1;	// the index of the add to refuse, -1 none
int adds_seen = 0;
int mcasts = 0;

const fddi_link_ops standin = {
    [](const ifd *) { return station; },
    [](const ifd *) { return medium_mtu; },
    [](ifd *, ifl *, int plen, const uint8_t *addr, bool on) -> int {
	    // The && keeps withdrawals out of the count. Counting starts at 0, so refuse_add = 2 fails
	    // the third add and -1 matches none. A refused add returns before it is recorded, which
	    // leaves filter_calls with just the calls that succeeded.
	    if (on && adds_seen++ == refuse_add)
		    return ENOSPC;
	    filter_calls.push_back({plen, bytes(addr, addr + 6), on});
	    return 0;
    },
    [](ifd *) { mcasts++; },
};

class IsoFddi : public ::testing::Test {
protected:
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	int saved_systype = iso_systype;

	void SetUp() override
	{
		std::strcpy(dev.ifd_name, "fddi0");
		dev.ifd_m.output = nettest::port_capture;
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fddi_link = &standin;
		medium_mtu = 4500;
		filter_calls.clear();
		refuse_add = -1;
		adds_seen = 0;
		mcasts = 0;
		frames.clear();
		frame_flags.clear();
	}
	void TearDown() override
	{
		// The family goes first: its delete withdraws the group addresses through fddi_link, so
		// the table has to stay set until that is done.
		iff_config_req rq = {};
		if (fam != nullptr)
			EXPECT_EQ(iso_fddi_iffconfig(&unit, fam, 3, &rq, nullptr, nullptr), 0);
		ifl_detach(&unit);
		fddi_link = nullptr;
		iso_systype = saved_systype;
	}
	// op 1 makes the family, 2 changes it and 3 deletes it. Only a successful add sets fam; a
	// delete leaves the old pointer there, so the caller must clear it or TearDown deletes the
	// family a second time.
	int config(int op, uint32_t mtu)
	{
		iff_config_req rq = {};
		rq.mtu = mtu;
		rq.af = AF_ISO_RT;
		iff *out = nullptr;
		int e = iso_fddi_iffconfig(&unit, op == 1 ? nullptr : fam, op, &rq, &out, nullptr);
		if (e == 0 && op == 1)
			fam = out;
		return e;
	}
	static iso_link_address to(const uint8_t *mac, uint8_t family = ISO_AF_LINKOUT,
	    uint8_t alen = 6)
	{
		iso_link_address a = {};
		a.sdl_len = 18;
		a.sdl_family = family;
		a.sdl_type = IFT_FDDI;
		a.sdl_alen = alen;
		memcpy(a.sdl_data, mac, 6);
		return a;
	}
};

TEST_F(IsoFddi, TableAndRefusedRequests)
{
	const iff_procs &p = iso_fddi_linkprocs.base;
	EXPECT_EQ(p.nh_request, iso_nhrequest);
	EXPECT_EQ(p.nh_free, iso_nhfree);
	EXPECT_EQ(p.getrewrite, nullptr);
	EXPECT_EQ(p.ifchange, iso_fddi_ifchange);
	EXPECT_EQ(iso_fddi_linkprocs.output, iso_fddi_output);
	EXPECT_EQ(iso_fddi_linkprocs.sdl, iso_fddi_sdl);
	EXPECT_EQ(config(4, 0), EOPNOTSUPP);
	// Without an FDDI medium no family is made.
	fddi_link = nullptr;
	EXPECT_EQ(config(1, 0), ENXIO);
	EXPECT_EQ(fam, nullptr);
	fddi_link = &standin;
	ASSERT_EQ(config(1, 0), 0);
	EXPECT_EQ(fam->iff_proc, &p);
	EXPECT_EQ(iff_by_index(unit.ifl_index, AF_ISO_RT), fam);
	// The routing daemon gets no next hops on FDDI.
	rnh *nh = nullptr;
	EXPECT_EQ(p.nh_request(fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), EOPNOTSUPP);
	EXPECT_EQ(nh, nullptr);
}

TEST_F(IsoFddi, FamilyMtuBehindTheHeader)
{
	struct row {
		int op;
		uint32_t mtu;
		int error;
		uint32_t want;
	} rows[] = {
	    {1, 63, EINVAL, 0}, {1, 64, 0, 64}, {2, 0, 0, 4484}, {2, 4483, 0, 4483},
	    {2, 4484, 0, 4484}, {2, 9000, 0, 4484}, {2, 63, EINVAL, 4484}, {2, 1500, 0, 1500},
	};
	// The rows share one family and run in order. The ceiling is 4500 - 16 = 4484: a request of 0
	// takes it, 9000 is cut to it and 4483 stands. The refused 63 must leave the 4484 of the row
	// before; the first 63 has no family to compare.
	for (const row &w : rows) {
		SCOPED_TRACE(testing::Message() << w.op << " " << w.mtu);
		EXPECT_EQ(config(w.op, w.mtu), w.error);
		if (fam != nullptr)
			EXPECT_EQ(fam->iff_mtu, w.want);
	}
}

TEST_F(IsoFddi, GroupAddressesAllOrNone)
{
	const std::array<bytes, 4> groups = {bytes(all_es_snpa, all_es_snpa + 6),
	    bytes(all_is_snpa, all_is_snpa + 6), bytes(all_l1is_snpa, all_l1is_snpa + 6),
	    bytes(all_l2is_snpa, all_l2is_snpa + 6)};
	ASSERT_EQ(config(1, 0), 0);
	ASSERT_EQ(filter_calls.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(filter_calls[i].plen, 48);
		EXPECT_EQ(filter_calls[i].addr, groups[i]);
		EXPECT_TRUE(filter_calls[i].on);
	}
	filter_calls.clear();
	ASSERT_EQ(config(3, 0), 0);
	fam = nullptr;
	ASSERT_EQ(filter_calls.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(filter_calls[i].addr, groups[i]);
		EXPECT_FALSE(filter_calls[i].on);
	}
	// The third address refused: the two taken are withdrawn, no family.
	filter_calls.clear();
	// The first family already counted four adds. Starting from 0 again makes index 2 the third
	// group.
	adds_seen = 0;
	refuse_add = 2;
	EXPECT_EQ(config(1, 0), ENOSPC);
	EXPECT_EQ(fam, nullptr);
	EXPECT_EQ(iff_by_index(unit.ifl_index, AF_ISO_RT), nullptr);
	// Two adds and their two withdrawals, in the order taken; the refused add is not recorded.
	ASSERT_EQ(filter_calls.size(), 4u);
	EXPECT_TRUE(filter_calls[0].on && filter_calls[1].on);
	EXPECT_FALSE(filter_calls[2].on || filter_calls[3].on);
	EXPECT_EQ(filter_calls[2].addr, groups[0]);
	EXPECT_EQ(filter_calls[3].addr, groups[1]);
}

TEST_F(IsoFddi, FramesCarryTheMacAndLlcHeaders)
{
	ASSERT_EQ(config(1, 1500), 0);
	const iso_link_address unicast = to(peer), group = to(all_l2is_snpa);
	struct row {
		const char *what;
		const iso_link_address *dst;
		int systype;
		const uint8_t *want;
		bool multicast;
		size_t pdu;
	} rows[] = {
	    {"to the neighbour", &unicast, 4, peer, false, 100},
	    {"to a group", &group, 4, all_l2is_snpa, true, 100},
	    {"an end system, no link address", nullptr, 4, all_is_snpa, true, 100},
	    {"an intermediate system, no link address", nullptr, 6, all_es_snpa, true, 100},
	    {"above the MTU, whole", &unicast, 4, peer, false, 2000},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		frames.clear();
		frame_flags.clear();
		// The system type matters just in the rows without a link address: an end system sends to
		// the intermediate systems' group, an intermediate system to the end systems'.
		iso_systype = w.systype;
		const int before = mcasts;
		const bytes pdu(w.pdu, 0x83);
		ASSERT_EQ(iso_fddi_output(&unit, chain_of(pdu, 0), w.dst), 0);
		// The last row's 2000 bytes exceed the family's 1500 and still leave as one frame of 2016,
		// since this output does not segment as the Ethernet one does.
		ASSERT_EQ(frames.size(), 1u);
		const bytes &f = frames[0];
		// The 16 bytes are 1 leading byte, 6 of destination, 6 of source and 3 of LLC; unlike
		// 802.3 framing there is no length field.
		ASSERT_EQ(f.size(), pdu.size() + 16);
		EXPECT_EQ(f[0], 0x54);
		EXPECT_EQ(bytes(f.begin() + 1, f.begin() + 7), bytes(w.want, w.want + 6));
		EXPECT_EQ(bytes(f.begin() + 7, f.begin() + 13), bytes(station, station + 6));
		EXPECT_EQ(bytes(f.begin() + 13, f.begin() + 16), (bytes{0xfe, 0xfe, 0x03}));
		EXPECT_EQ(bytes(f.begin() + 16, f.end()), pdu);
		EXPECT_EQ((frame_flags[0] & M_LINK_BMCAST) != 0, w.multicast);
		EXPECT_EQ(mcasts - before, w.multicast ? 1 : 0);
	}
}

TEST_F(IsoFddi, BadLinkAddressesAreRefused)
{
	ASSERT_EQ(config(1, 0), 0);
	struct row {
		const char *what;
		iso_link_address dst;
	} rows[] = {
	    {"another family", to(peer, 2)},
	    {"a 4-byte address", to(peer, ISO_AF_LINK, 4)},
	    {"no address", to(peer, ISO_AF_LINK, 0)},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		EXPECT_EQ(iso_fddi_output(&unit, chain_of(bytes(40, 0x81), 0), &w.dst), EDESTADDRREQ);
	}
	EXPECT_TRUE(frames.empty());
	EXPECT_EQ(mcasts, 0);
}

TEST_F(IsoFddi, SenderOfAReceivedFrame)
{
	ASSERT_EQ(config(1, 0), 0);
	bytes frame = {0x54};
	frame.insert(frame.end(), all_is_snpa, all_is_snpa + 6);
	frame.insert(frame.end(), peer, peer + 6);
	frame.insert(frame.end(), {0xfe, 0xfe, 0x03});
	const bytes pdu(30, 0x82);
	frame.insert(frame.end(), pdu.begin(), pdu.end());
	struct row {
		size_t len;
		int strip;
	} rows[] = {{frame.size(), 16}, {16, 16}, {15, -1}, {0, -1}};
	// A frame of just the 16 header bytes is enough to name the sender. At 15 the source address,
	// offsets 7 to 12, is complete but the last LLC byte is missing, and the result is -1.
	for (const row &w : rows) {
		SCOPED_TRACE(w.len);
		// Pieces of 5 bytes split the source address between the second and third mbufs, so
		// reading it from the first buffer alone would fail.
		mbuf *m = chain_of(bytes(frame.begin(), frame.begin() + long(w.len)), unit.ifl_index, 5);
		iso_link_address a;
		// The fill makes a field that the call leaves unwritten fail the checks below.
		memset(&a, 0xee, sizeof a);
		EXPECT_EQ(iso_fddi_sdl(fam, m, &a), w.strip);
		if (w.strip > 0) {
			EXPECT_EQ(a.sdl_len, ISO_LINKADDR_SIZE);
			EXPECT_EQ(a.sdl_family, ISO_AF_LINK);
			EXPECT_EQ(a.sdl_index, unit.ifl_index);
			EXPECT_EQ(a.sdl_type, IFT_FDDI);
			EXPECT_EQ(a.sdl_alen, 6);
			EXPECT_EQ(bytes(a.sdl_data, a.sdl_data + 6), bytes(peer, peer + 6));
		}
		m_freem(m);
	}
}

TEST_F(IsoFddi, InterfaceChangeOnlyLowersTheMtu)
{
	ASSERT_EQ(config(1, 0), 0);
	ASSERT_EQ(fam->iff_mtu, 4484u);
	struct row {
		uint32_t mask, dev, want;
	} rows[] = {{0x4, 4000, 3984}, {0x4, 4500, 3984}, {0x8, 1000, 3984}, {0x4, 1016, 1000}};
	// The MTU carries over from row to row. A device MTU of 4000 gives 4000 - 16 = 3984; going
	// back to 4500 would allow 4484 but raises nothing; mask 0x8 has no effect, or 1000 would give
	// 984; 1016 then lowers it to 1000.
	for (const row &w : rows) {
		SCOPED_TRACE(testing::Message() << w.mask << " " << w.dev);
		medium_mtu = w.dev;
		EXPECT_EQ(iso_fddi_ifchange(fam, w.mask, 0), 0);
		EXPECT_EQ(fam->iff_mtu, w.want);
	}
}

} // namespace isofddi
