// The IRB device's output through a layer-2 unit, and the multicast
// membership records following an IRB unit from table to table.

#include "irb_fixture.h"

#include "machine/host_mbuf.h"
#include "net/if_stats.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/mbuf.h"

namespace irbtest {
namespace output {

struct sent {
	static inline std::vector<std::pair<ifd *, uint32_t>> log;
	static inline std::vector<int32_t> flags;
	static int method(ifd *d, mbuf *m)
	{
		log.push_back({d, m_pkthdr(m).rcv_ifl_index});
		flags.push_back(m->flags);
		m_freem(m);
		return 0;
	}
};

uint32_t
odrops(const ifd &d)
{
	uint32_t v;
	std::memcpy(&v, d.ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	return v;
}

struct irb_output : ::testing::Test {
	vrtb *t = make_vrtb();
	l2_port a{"irbo-a", 1514}, b{"irbo-b", 1514}, other{"irbo-c", 1514};
	irb_ifl irb;
	void SetUp() override
	{
		sent::log.clear();
		sent::flags.clear();
		a.dev.ifd_m.output = b.dev.ifd_m.output = other.dev.ifd_m.output = sent::method;
		a.join(t);
		b.join(t);
		ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	}
	mbuf *packet(uint32_t out, uint32_t l2, bool group = false)
	{
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m_pkthdr(m).lookup_ifl_index = out;
		m_pkthdr(m).rcv_ifl_index = l2;
		if (group)
			m_setflags(m, m->flags | M_PROTO5);
		return m;
	}
	int send(mbuf *m) { return if_pfe_irb_ttp_output(&irb_device(), m); }
};

TEST_F(irb_output, UnicastLeavesByTheResolvedUnit)
{
	EXPECT_EQ(send(packet(irb.unit.ifl_index, b.index())), 0);
	ASSERT_EQ(sent::log.size(), 1u);
	EXPECT_EQ(sent::log[0], (std::pair<ifd *, uint32_t>{&b.dev, b.index()}));
	EXPECT_FALSE(sent::flags[0] & M_PROTO4);
}

TEST_F(irb_output, GroupLeavesByAnyUsableUnit)
{
	a.dev.ifd_devflags = IFD_DOWN;
	EXPECT_EQ(send(packet(irb.unit.ifl_index, 0, true)), 0);
	ASSERT_EQ(sent::log.size(), 1u);
	EXPECT_EQ(sent::log[0], (std::pair<ifd *, uint32_t>{&b.dev, b.index()}));
	EXPECT_TRUE(sent::flags[0] & M_PROTO4);
	b.dev.ifd_devflags = IFD_HARDDOWN;
	EXPECT_EQ(send(packet(irb.unit.ifl_index, 0, true)), ENOENT);
	EXPECT_EQ(sent::log.size(), 1u);
}

TEST_F(irb_output, RefusedPackets)
{
	struct {
		uint32_t out, l2;
		int want;
	} const cases[] = {
		{a.index(), a.index(), ENOENT},		// not an IRB unit
		{irb.unit.ifl_index, 0, ENOENT},	// no layer-2 unit resolved
		{irb.unit.ifl_index, 0x7ffffff0, ENETDOWN},	// unknown layer-2 unit
		{irb.unit.ifl_index, irb.unit.ifl_index, ENETDOWN},	// the IRB unit itself
		{irb.unit.ifl_index, other.index(), ENETDOWN},	// a port of another instance
	};
	for (const auto &c : cases)
		EXPECT_EQ(send(packet(c.out, c.l2)), c.want) << c.out << "/" << c.l2;
	EXPECT_TRUE(sent::log.empty());
	EXPECT_EQ(if_pfe_irb_ttp_output(&irb_device(), nullptr), EINVAL);
}

TEST_F(irb_output, DownLayer2DeviceCountsADrop)
{
	uint32_t before = odrops(a.dev);
	a.dev.ifd_devflags = IFD_DOWN;
	EXPECT_EQ(send(packet(irb.unit.ifl_index, a.index())), ENOENT);
	EXPECT_EQ(odrops(a.dev), before + 1);
	EXPECT_TRUE(sent::log.empty());
}

TEST(IrbMnh, MembershipRecordsFollowTheUnit)
{
	vrtb *t1 = make_vrtb(), *t2 = make_vrtb();
	ASSERT_EQ(vpls_rtb_aux_op(&t1->vrtb_rtb, 1), 0);
	ASSERT_EQ(vpls_rtb_aux_op(&t2->vrtb_rtb, 1), 0);
	vpls_rtb_aux *x1 = get_vpls_rtb_aux(t1->vrtb_rtb.rtb_index);
	vpls_rtb_aux *x2 = get_vpls_rtb_aux(t2->vrtb_rtb.rtb_index);
	irb_ifl irb;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t1->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(irb_get_mnh_head(&irb.unit), &x1->vra_mnh_list);
	mnh_member rec = {};
	rec.mm_prevp = &x1->vra_mnh_list.mmh_first;
	x1->vra_mnh_list.mmh_first = &rec;
	x1->vra_mnh_list.mmh_owner = &irb.unit;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t2->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(irb_get_mnh_head(&irb.unit), &x2->vra_mnh_list);
	EXPECT_EQ(x2->vra_mnh_list.mmh_first, &rec);
	EXPECT_EQ(x2->vra_mnh_list.mmh_owner, &irb.unit);
	EXPECT_EQ(rec.mm_prevp, &x2->vra_mnh_list.mmh_first);
	EXPECT_EQ(x1->vra_mnh_list.mmh_first, nullptr);
	x2->vra_mnh_list.mmh_first = nullptr;
	EXPECT_EQ(vpls_rtb_aux_op(&t1->vrtb_rtb, 3), 0);
	EXPECT_EQ(vpls_rtb_aux_op(&t2->vrtb_rtb, 3), 0);
	irb_ifl unbound;
	EXPECT_EQ(irb_get_mnh_head(&unbound.unit), nullptr);
}

// A medium's rewrite of its unit, as a getrewrite method gives it.
const uint8_t rewrite_bytes[4] = {0xde, 0xad, 0xbe, 0xef};
ifl *rewrite_of;
const uint8_t *
four_byte_rewrite(ifl *l, uint8_t *len)
{
	rewrite_of = l;
	*len = sizeof(rewrite_bytes);
	return rewrite_bytes;
}

TEST_F(irb_output, RewriteInFrontOfUnicastOutput)
{
	struct row {
		const char *what;
		bool known_l2, l2_down, enobufs, rewrite;
		int error;
	} rows[] = {
	    {"no layer-2 index", false, false, false, false, ENOENT},
	    {"layer-2 unit down", true, true, false, false, ENETDOWN},
	    {"down, device reporting no buffers", true, true, true, false, ENOBUFS},
	    {"no rewrite of the medium", true, false, false, false, 0},
	    {"a four-byte rewrite", true, false, false, true, 0},
	};
	for (const row &r : rows) {
		b.unit.ifl_flags = r.l2_down ? 0x1 : 0;
		irb_device().ifd_devflags = r.enobufs ? 0x200 : 0;
		b.dev.ifd_m.getrewrite = r.rewrite ? ttp_method_slot(four_byte_rewrite) : nullptr;
		rewrite_of = nullptr;
		mbuf *m = packet(irb.unit.ifl_index, r.known_l2 ? b.index() : 0);
		m->data += 16;
		const uint8_t payload[2] = {0x45, 0x00};
		std::memcpy(m->data, payload, 2);
		m->len = 2;
		m_pkthdr(m).len = 2;
		const uint32_t drops = odrops(irb_device());
		EXPECT_EQ(irb_append_rewrite_info(&m, &irb.unit), r.error) << r.what;
		if (r.error != 0) {
			EXPECT_EQ(m, nullptr) << r.what;
			EXPECT_EQ(odrops(irb_device()), drops + (r.l2_down ? 1 : 0)) << r.what;
			continue;
		}
		ASSERT_NE(m, nullptr) << r.what;
		const int grown = r.rewrite ? 4 : 0;
		EXPECT_EQ(m_pkthdr(m).len, 2 + grown) << r.what;
		if (r.rewrite) {
			EXPECT_EQ(rewrite_of, &b.unit) << "the layer-2 unit's rewrite";
			EXPECT_EQ(std::memcmp(mtod<uint8_t *>(m), rewrite_bytes, 4), 0) << r.what;
		}
		EXPECT_EQ(mtod<uint8_t *>(m)[grown], 0x45) << r.what;
		m_freem(m);
	}
	b.unit.ifl_flags = 0;
	irb_device().ifd_devflags = 0;
	b.dev.ifd_m.getrewrite = nullptr;
	// Not an IRB unit: dropped.
	mbuf *m = packet(a.index(), a.index());
	EXPECT_EQ(irb_append_rewrite_info(&m, &a.unit), ENOENT);
	EXPECT_EQ(m, nullptr);
}

} // namespace output
} // namespace irbtest
