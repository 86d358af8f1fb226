// The rewrite-information record in front of frames leaving by a port of
// a wenpic PIC: the device's channel and the unit's index, the keepalive
// mark, frame-relay keepalives naming the device's first unit, and PPPoE
// and dialer units redirected to the unit below them.

#include <vector>

#include "pppoe_world.h"

#include "netwan/if_wenpic.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

struct port {
	ifd dev = {};
	ifl first = {}, second = {};
	port(const char *name, uint16_t type, uint16_t encaps, bool units = true)
	{
		pppoeworld::boot();
		strcpy(dev.ifd_name, name);
		dev.ifd_type = type;
		dev.ifd_encaps = encaps;
		EXPECT_EQ(ifd_attach(&dev), 0);
		if (!units)
			return;
		first.ifl_unit = 1;
		second.ifl_unit = 2;
		EXPECT_EQ(ifl_attach(&dev, &second, 0), 0);
		EXPECT_EQ(ifl_attach(&dev, &first, 0), 0);
	}
	~port()
	{
		if (first.ifl_ifd != nullptr)
			ifl_detach(&first);
		if (second.ifl_ifd != nullptr)
			ifl_detach(&second);
		ifd_detach(&dev);
	}
};

mbuf *
frame()
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	const uint8_t payload[4] = {0xde, 0xad, 0xbe, 0xef};
	EXPECT_NE(m_append(m, 4, payload), 0);
	return m;
}

bytes
front(mbuf *m, int n)
{
	bytes b(static_cast<size_t>(n), 0);
	m_copydata(m, 0, n, b.data());
	return b;
}

bytes
record(uint8_t mark, uint16_t chan, uint32_t index)
{
	return {0, 0, mark, 0, 0, 0, 0, 0, uint8_t(chan >> 8), uint8_t(chan),
	    uint8_t(index >> 8), uint8_t(index), uint8_t(index >> 24), uint8_t(index >> 16), 0, 0};
}

TEST(Wenpic, FrameRelayDevicesOfTheWenpicPortTypes)
{
	struct row {
		uint16_t type, encaps;
		int fr;
	} rows[] = {{52, 5, 1}, {18, 48, 1}, {95, 50, 1}, {20, 5, 0}, {52, 39, 0}, {52, 1, 0}};
	for (const row &r : rows) {
		port p("t1-0/0/0:1", r.type, r.encaps, false);
		EXPECT_EQ(if_pfe_is_pic_fr(&p.dev), r.fr) << r.type << "/" << r.encaps;
	}
	EXPECT_EQ(if_pfe_is_pic_fr(nullptr), 0);
}

TEST(Wenpic, TheRecordNamesTheChannelAndTheUnit)
{
	port p("t1-0/0/0:5", 52, 5);
	mbuf *m = frame();
	ASSERT_EQ(wenpic_append_rewrite_info(&m, &p.second, &p.dev, 0), 0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m_pkthdr(m).len, 20);
	EXPECT_EQ(front(m, 16), record(0, 5, p.second.ifl_index));
	EXPECT_EQ(front(m, 20)[16], 0xde);
	m_freem(m);
	// The index field is 32 bits in two halves, low first: 70000 gives
	// 11 70 00 01.
	const uint32_t kept = p.second.ifl_index;
	p.second.ifl_index = 70000;
	uint8_t rec[WENPIC_RWINFO_LEN];
	if_pfe_wenpic_getrewrite(&p.second, 0, rec);
	p.second.ifl_index = kept;
	EXPECT_EQ(bytes(rec + 10, rec + 14), (bytes{0x11, 0x70, 0x00, 0x01}));
}

TEST(Wenpic, AKeepaliveOfAFrameRelayDeviceNamesItsFirstUnit)
{
	// Port type 52 frame relay, and MFR on any port type.
	for (auto [type, encaps] : {std::pair<uint16_t, uint16_t>{52, 5}, {20, 39}}) {
		port p("t1-0/0/0:3", type, encaps);
		mbuf *m = frame();
		ASSERT_EQ(wenpic_append_rewrite_info(&m, &p.second, &p.dev, 1), 0);
		EXPECT_EQ(front(m, 16), record(WENPIC_KEEPALIVE_MARK, 3, p.first.ifl_index)) << type;
		m_freem(m);
	}
	// Frame relay on port type 20 is no wenpic frame relay: its own unit.
	port q("t1-0/0/0:3", 20, 5);
	mbuf *m = frame();
	ASSERT_EQ(wenpic_append_rewrite_info(&m, &q.second, &q.dev, 1), 0);
	EXPECT_EQ(front(m, 16), record(WENPIC_KEEPALIVE_MARK, 3, q.second.ifl_index));
	m_freem(m);
}

TEST(Wenpic, WithoutTheUnitToNameTheFrameIsDropped)
{
	port bare("t1-0/0/0:1", 52, 5, false);
	mbuf *m = frame();
	EXPECT_EQ(wenpic_append_rewrite_info(&m, nullptr, &bare.dev, 1), EINVAL);
	EXPECT_EQ(m, nullptr);
	m = frame();
	EXPECT_EQ(wenpic_append_rewrite_info(&m, nullptr, &bare.dev, 0), EINVAL);
	EXPECT_EQ(m, nullptr);
}

TEST(Wenpic, APppoeUnitNamesTheUnitCarryingItsSession)
{
	pppoeworld::world w;
	ASSERT_NE(w.pp, nullptr);
	ifl *s = nullptr;
	ASSERT_EQ(w.add(1, 0x22, 0, &s), 0);
	ASSERT_NE(s, nullptr);
	s->ifl_encaps = UPPP_ENC_PPPOE;
	uint8_t rec[WENPIC_RWINFO_LEN];
	if_pfe_wenpic_getrewrite(s, 0, rec);
	EXPECT_EQ(bytes(rec, rec + 16), record(0, 0, w.eunit.ifl_index));
	EXPECT_EQ(s->ifl_ifd->ifd_m.iflconfig(s->ifl_ifd, s, 3, nullptr, nullptr), 0);
}

TEST(Wenpic, ADialerUnitWithoutSubordinateGetsAZeroRecord)
{
	port dl("dl0", 68, 0);
	uint8_t rec[WENPIC_RWINFO_LEN];
	memset(rec, 0xff, sizeof rec);
	if_pfe_wenpic_getrewrite(&dl.first, 1, rec);
	EXPECT_EQ(bytes(rec, rec + 16), bytes(16, 0));
}

} // namespace
