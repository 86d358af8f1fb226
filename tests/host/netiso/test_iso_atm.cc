// ISO on ATM units, over a stand-in of the ATM layer's unit view: only
// point-to-point units the layer knows take the family, the MTU rules of
// a 4482-byte device and of the header's room, the header of each
// encapsulation behind the VC header (never segmented), the units that
// carry no ISO, the refused next-hop request and the sender's link
// address of a received frame.

#include "iso_fixture.h"

#include "net/if_fambind.h"
#include "netinet/media/in_atm.h"
#include "netiso/iso_atm.h"
#include "netiso/iso_p2p.h"

#include <map>

namespace isoatm {

using isotest::bytes;
using isotest::pdu;
using namespace kernel;

std::map<const ifl *, in_atm_unit> units;
std::vector<bytes> frames;
struct counted {
	const ifl *l;
	uint32_t key, bytes, packets;
};
std::vector<counted> counts;

const in_atm_module_ops layer = {
    [](const ifl *l, in_atm_unit *out) {
	    auto i = units.find(l);
	    if (i == units.end())
		    return false;
	    *out = i->second;
	    return true;
    },
    nullptr, nullptr, nullptr, nullptr,
    [](ifl *l, uint32_t key, uint32_t bytes, uint32_t packets) {
	    counts.push_back({l, key, bytes, packets});
    },
    nullptr, nullptr,
};

int
capture(ifd *, mbuf *m)
{
	frames.push_back(isotest::bytes_of(m));
	m_freem(m);
	return 0;
}

constexpr uint32_t VC = 0x00100020;	// VPI 16, VCI 32
const bytes VC_HDR = {0x00, 0x10, 0x00, 0x20};

struct atm_port {
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	atm_port(uint32_t devmtu, uint8_t encaps, bool corra = false, uint32_t flags = 0,
	    const char *name = "at-0/0/0")
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = capture;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		unit.ifl_encaps = encaps;
		unit.ifl_flags |= flags;
		in_atm_unit u = {};
		u.corra = corra;
		u.hdrflag = true;
		u.hdr[0] = VC;
		u.hdr[1] = 0x01020304;
		u.devmtu = devmtu;
		units[&unit] = u;
		in_atm_module = &layer;
		frames.clear();
		counts.clear();
	}
	~atm_port()
	{
		if (fam != nullptr)
			EXPECT_EQ(iso_atm_iffconfig(&unit, fam, 3, nullptr, nullptr, nullptr), 0);
		units.erase(&unit);
		in_atm_module = nullptr;
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	int add(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff_config_req rq = {};
		rq.mtu = mtu;
		rq.flags = flags;
		rq.af = AF_ISO_RT;
		return iso_atm_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr);
	}
	atm_port(const atm_port &) = delete;
	atm_port &operator=(const atm_port &) = delete;
};

constexpr uint8_t SNAP = 2, NLPID_LLC = 3, PPP_VCMUX = 6, PPP_LLC = 7;

bytes
cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

TEST(IsoAtm, PointToPointUnitsOnlyAndTheirMtu)
{
	{
		atm_port p(4482, SNAP, false, ATM_IFL_MULTIPOINT);
		EXPECT_EQ(p.add(), ENODEV);
	}
	{
		atm_port p(4482, SNAP);
		units.erase(&p.unit);
		EXPECT_EQ(p.add(), ENODEV);
	}
	struct {
		uint32_t dev;
		uint8_t encaps;
		uint32_t mtu;
		uint64_t flags;
		int error;
		uint32_t want;
	} rows[] = {
	    {4482, SNAP, 0, 0, 0, 4470},
	    {4482, SNAP, 9000, 0, 0, 4470},
	    {4482, SNAP, 1000, ISO_IFF_MTU_SET, 0, 1000},
	    {1500, SNAP, 0, 0, 0, 1493},
	    {1500, SNAP, 1200, 0, 0, 1200},
	    {1500, SNAP, 1497, ISO_IFF_MTU_SET, 0, 1497},
	    {1500, SNAP, 1498, ISO_IFF_MTU_SET, E2BIG, 0},
	    {1500, PPP_LLC, 1494, ISO_IFF_MTU_SET, 0, 1494},
	    {1500, PPP_LLC, 1495, ISO_IFF_MTU_SET, E2BIG, 0},
	    {1500, PPP_VCMUX, 1498, ISO_IFF_MTU_SET, 0, 1498},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << r.dev << " " << int(r.encaps) << " " << r.mtu);
		atm_port p(r.dev, r.encaps);
		EXPECT_EQ(p.add(r.mtu, r.flags), r.error);
		if (r.error == 0) {
			ASSERT_NE(p.fam, nullptr);
			EXPECT_EQ(p.fam->iff_mtu, r.want);
			EXPECT_EQ(bool(p.fam->iff_flags & ISO_IFF_CTL_DOWN),
			    r.encaps == PPP_LLC || r.encaps == PPP_VCMUX);
		}
	}
	atm_port p(1500, SNAP);
	ASSERT_EQ(p.add(), 0);
	iff *second = nullptr;
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	EXPECT_EQ(iso_atm_iffconfig(&p.unit, nullptr, 1, &rq, &second, nullptr), EISCONN);
	// The device MTU shrinking lowers the family's, never raises it.
	p.fam->iff_mtu = 9000;
	EXPECT_EQ(iso_atm_ifchange(p.fam, 0x4, 0), 0);
	EXPECT_EQ(p.fam->iff_mtu, 1493u);
	p.fam->iff_mtu = 600;
	EXPECT_EQ(iso_atm_ifchange(p.fam, 0x4, 0), 0);
	EXPECT_EQ(p.fam->iff_mtu, 600u);
}

TEST(IsoAtm, PdusLeaveWholeBehindTheVcHeader)
{
	const bytes corra_hdr = {0x00, 0x10, 0x00, 0x20, 0x01, 0x02, 0x03, 0x04};
	struct {
		uint8_t encaps;
		bool corra;
		bytes hdr;
	} rows[] = {
	    {SNAP, false, cat(VC_HDR, {0xfe, 0xfe, 0x03})},
	    {PPP_VCMUX, false, cat(VC_HDR, {0x00, 0x23})},
	    {PPP_LLC, false, cat(VC_HDR, {0xfe, 0xfe, 0x03, 0xcf, 0x00, 0x23})},
	    {SNAP, true, cat(corra_hdr, {0xfe, 0xfe, 0x03})},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.encaps) << " " << r.corra);
		atm_port p(4482, r.encaps, r.corra);
		ASSERT_EQ(p.add(), 0);
		pdu big;
		big.type = CLNP_DT;
		big.data = bytes(6000, 0x42);
		const bytes b = big.build();
		ASSERT_EQ(iso_atm_output(&p.unit, isotest::chain_of(b, 0), nullptr), 0);
		ASSERT_EQ(frames.size(), 1u);
		EXPECT_EQ(frames[0], cat(r.hdr, b));
		// The unit and its circuit count the frame by the VC's word.
		ASSERT_EQ(counts.size(), 1u);
		EXPECT_EQ(counts[0].l, &p.unit);
		EXPECT_EQ(counts[0].key, VC);
		EXPECT_EQ(counts[0].bytes, frames[0].size());
		EXPECT_EQ(counts[0].packets, 1u);
	}
	// Encapsulations without ISO: dropped, nothing sent.
	atm_port p(4482, NLPID_LLC);
	ASSERT_EQ(p.add(), 0);
	EXPECT_EQ(iso_atm_output(&p.unit, isotest::chain_of(bytes(30, 0x81), 0), nullptr), 0);
	EXPECT_TRUE(frames.empty());
	atm_port q(4482, SNAP, false, 0, "at-0/0/1");
	ASSERT_EQ(q.add(), 0);
	q.unit.ifl_flags |= 0x2;
	EXPECT_EQ(iso_atm_output(&q.unit, isotest::chain_of(bytes(30, 0x81), 0), nullptr), ENETDOWN);
	EXPECT_TRUE(frames.empty());
	EXPECT_TRUE(counts.empty()) << "nothing sent, nothing counted";
	rnh *nh = nullptr;
	EXPECT_EQ(iso_nhrequest(q.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), EOPNOTSUPP);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(q.fam->iff_proc->nh_request, &iso_nhrequest);
	// Another family's record is refused, not trusted.
	iff other = {};
	other.iff_af = AF_INET_RT;
	EXPECT_EQ(iso_nhrequest(&other, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
}

TEST(IsoAtm, SenderOfAReceivedFrame)
{
	struct {
		uint8_t encaps;
		bool corra;
		int strip;
		uint8_t alen;
	} rows[] = {{SNAP, false, 3, 7}, {PPP_LLC, false, 0, 7}, {SNAP, true, 3, 11}};
	for (auto &r : rows) {
		SCOPED_TRACE(int(r.encaps));
		atm_port p(4482, r.encaps, r.corra);
		ASSERT_EQ(p.add(), 0);
		mbuf *m = isotest::chain_of(cat({0xfe, 0xfe, 0x03}, bytes(20, 0x83)), p.unit.ifl_index);
		iso_link_address sdl;
		ASSERT_EQ(iso_atm_sdl(p.fam, m, &sdl), r.strip);
		EXPECT_EQ(sdl.sdl_family, ISO_AF_LINKOUT);
		EXPECT_EQ(sdl.sdl_index, p.unit.ifl_index);
		ASSERT_EQ(sdl.sdl_alen, r.alen);
		EXPECT_EQ(bytes(sdl.sdl_data, sdl.sdl_data + 4), VC_HDR);
		EXPECT_EQ(bytes(sdl.sdl_data + r.alen - 3, sdl.sdl_data + r.alen),
		    (bytes{0xfe, 0xfe, 0x03}));
		m_freem(m);
	}
}

} // namespace isoatm
