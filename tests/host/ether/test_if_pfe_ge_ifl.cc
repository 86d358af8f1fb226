// Logical units of Ethernet ports: the tag configurations port types
// refuse, and the rewrite each port-type family reads in front of a
// packet sent through a unit.

#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "ge_peer_fixture.h"

namespace geifl {

using namespace kernel;

using bytes = std::vector<uint8_t>;

// A port made for one test and removed after it.
struct port {
	// The request object that adds the port is also the one that removes it, so both are kept
	// together.
	gepeer::port_request req;
	ifd *d = nullptr;
	// ASSERT_NE cannot be used in a constructor, so a failed add is reported here and d stays
	// null. Tests check d themselves before they use it.
	port(const char *name, uint16_t porttype)
	{
		host_mbuf_boot();
		d = req.add(name, porttype, 0x41);
		EXPECT_NE(d, nullptr) << name;
	}
	// Runs at the end of the scope, so a port declared inside a loop is gone before the next row
	// makes its own. The tests delete their units first.
	~port()
	{
		if (d != nullptr)
			EXPECT_EQ(req.remove(d), 0);
	}
};

// The defaults describe a unit with one tag, VLAN 100. Inner 4095 fills the place of an absent
// second tag, and native 0 means no native VLAN.
struct unit_cfg {
	uint16_t outer = 100, inner = 4095, native = 0, tags = 1;
	ge_vlan_map maps[GE_VLAN_MAPS] = {};
};

// Builds the unit's record as raw bytes, 16-bit fields big-endian, and hands it to ifl_request.
// The tests pass op 1 to add and op 2 to change; they delete with op 3 and no record. The record
// is a local, so its address is good for this call alone.
int
unit_request(ifd *d, uint32_t u, const unit_cfg &c, int op, ifl **out = nullptr)
{
	bytes rec(GE_VLAN_MAPS_OFF + sizeof(c.maps), 0);
	// The first byte carries the length of the whole record, maps included, which therefore has to
	// fit in eight bits.
	rec[0] = uint8_t(rec.size());
	be16_put(rec.data() + 12, c.outer);
	be16_put(rec.data() + 14, c.inner);
	be16_put(rec.data() + 18, c.native);
	be16_put(rec.data() + 22, 0x8100);
	be16_put(rec.data() + 26, c.tags);
	memcpy(rec.data() + GE_VLAN_MAPS_OFF, c.maps, sizeof(c.maps));
	ifl_msg um = {};
	um.iflm_unit = u;
	um.iflm_lladdr = rec.data();
	um.iflm_lladdr_len = uint32_t(rec.size());
	return ifl_request(nullptr, op, d, u, &um, out);
}

// Returns a copy, so a test can alter it without touching the unit's own bytes. A null pointer and
// the GE_NO_REWRITE length both come back as an empty vector.
bytes
rewrite_of(ifl *l)
{
	uint8_t len = 0;
	const uint8_t *rw = if_pfe_hge_getrewrite(l, &len);
	if (rw == nullptr || len == GE_NO_REWRITE)
		return {};
	return bytes(rw, rw + len);
}

// Calls ge_cookie_build with a bare device that has just a type and a media record, so the layouts
// are checked without ports or units. In the 77 rows VLAN 100 (0x064) moves up four bits and port
// 3 fills the low nibble: 0x0640 | 3 gives 0x06, 0x43. The inner id 0x123 likewise becomes 0x12,
// 0x30.
TEST(GeRewrite, FamilyLayouts)
{
	struct row {
		const char *what;
		uint16_t type;
		// For type 7 these bits pick the layout. With 0 the first channel value moves up six bits
		// (0x41 << 6 is 0x1040); with 1 the second value, 0x0205, follows it and makes eight
		// bytes; with 2 the channel goes in unshifted; with 3 there is no rewrite.
		uint8_t media72;
		// Filled by position, starting with two channel values, the VLAN id and the port. The
		// channel values differ in two of the type 7 rows, which shows which one lands in the
		// rewrite.
		ge_cookie c;
		bytes want;
	} rows[] = {
	    {"77, VLAN 100 on channel 5 of port 3", 77, 0,
		{5, 5, 100, 3, 0, 0, 1, 0, 2, 0, 0, 0, 0}, {0x00, 0x00, 0x00, 0x05, 0x06, 0x43, 0x42, 0x10}},
	    {"77 with a native VLAN and an inner map", 77, 0,
		{5, 5, 100, 3, 1, 1, 1, 0, 2, 2, 1, 1, 0x123},
		{0xc0, 0x00, 0x00, 0x05, 0x06, 0x43, 0x42, 0x12, 0x12, 0x30, 0x89, 0x00}},
	    {"81, TPID 2", 81, 0, {5, 5, 100, 3, 0, 0, 1, 0, 2, 0, 0, 0, 0},
		{0x00, 0x00, 0x00, 0x05, 0x06, 0x43, 0x41, 0x08}},
	    {"81, TPID 3", 81, 0, {5, 5, 100, 3, 0, 0, 1, 0, 3, 0, 0, 0, 0},
		{0x00, 0x00, 0x00, 0x05, 0x06, 0x43, 0x41, 0x88}},
	    {"100", 100, 0, {0x105, 0x105, 100, 2, 0, 0, 1, 0x6, 3, 2, 0x2, 1, 0x456},
		{0x41, 0x05, 0x01, 0x96, 0x06, 0x4b, 0x45, 0x61}},
	    {"7, media bits 2", 7, 2, {5, 5, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{0x00, 0x05, 0x06, 0x40, 0x00, 0x10}},
	    {"7, media bits 0", 7, 0, {0x41, 5, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{0x10, 0x40, 0x06, 0x40, 0x00, 0x10}},
	    {"7, media bits 1", 7, 1, {0x41, 0x205, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{0x10, 0x40, 0x02, 0x05, 0x06, 0x40, 0x00, 0x10}},
	    {"7, media bits 3", 7, 3, {5, 5, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
	};
	for (const row &r : rows) {
		ifd d{};
		uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
		media[72] = r.media72;
		d.ifd_type = r.type;
		d.ifd_media_rec = media;
		uint8_t rw[GE_REWRITE_MAX];
		uint8_t len = ge_cookie_build(&d, r.c, rw);
		// GE_NO_REWRITE is a marker and not a length, so it is tested before len bounds the copy.
		bytes got = len == GE_NO_REWRITE ? bytes{} : bytes(rw, rw + len);
		EXPECT_EQ(got, r.want) << r.what;
	}
}

// The unit request's MTU-and-encapsulation record on an untagged unit: its
// MTU, its first type byte as the unit's link kind and its second as the
// encapsulation; zeros, and a record shorter than its 8 bytes, leave the
// device's MTU, the plain kind (3) and plain Ethernet (14).
TEST(GeUnitMethod, LinkParamsRecord)
{
	struct row {
		// The MTU comes low byte first: 0xd4, 0x05 is 0x05d4, or 1492. The six-byte row holds an
		// MTU and both type bytes and still gives the defaults, so a short record is dropped
		// whole.
		bytes rec;
		bool dev_mtu;
		uint8_t kind, encaps;
	} rows[] = {
	    {{}, true, 3, 14},
	    {{0xd4, 0x05, 0, 0, 7, 14, 0, 0}, false, 7, 14},
	    {{0xd4, 0x05, 0, 0, 0, 0, 0, 0}, false, 3, 14},
	    {{0, 0, 0, 0, 7, 14, 0, 0}, true, 7, 14},
	    {{0xd4, 0x05, 0, 0, 7, 14}, true, 3, 14},
	};
	// Learned from the row without a record, which has to stay first. Later rows make ports of the
	// same type and compare with it.
	uint32_t dev_mtu = 0;
	int n = 0;
	for (const row &r : rows) {
		const std::string name = "ge-0/3/" + std::to_string(n++);
		port p(name.c_str(), 7);
		ASSERT_NE(p.d, nullptr);
		bytes lp = r.rec;
		ifl_msg um = {};
		// An empty row passes no record at all, a different case from a record that is too short.
		if (!lp.empty()) {
			um.iflm_link_params = lp.data();
			um.iflm_link_params_len = uint32_t(lp.size());
		}
		ifl *l = nullptr;
		ASSERT_EQ(ifl_request(nullptr, 1, p.d, 0, &um, &l), 0) << name;
		ASSERT_NE(l, nullptr);
		if (r.rec.empty())
			dev_mtu = l->ifl_mtu;
		EXPECT_EQ(l->ifl_mtu, r.dev_mtu ? dev_mtu : 1492u) << name;
		EXPECT_EQ(l->ifl_linkkind, r.kind) << name;
		EXPECT_EQ(l->ifl_encaps, r.encaps) << name;
		EXPECT_EQ(ifl_request(nullptr, 3, p.d, 0, nullptr, nullptr), 0) << name;
	}
	EXPECT_NE(dev_mtu, 1492u) << "the device's MTU tells itself apart";
}

// The forwarding-engine level of a unit goes by port type: the tagged-VLAN
// ports keep a configuration record (the rewrite) for each unit, the plain
// ones none; both take op 4 and refuse other ops.
TEST(GeUnitMethod, ByPortType)
{
	struct row {
		const char *name;
		uint16_t type;
		// Decides two expectations: which method the device gets, and whether its unit has a
		// configuration record.
		bool pic;
	} rows[] = {
	    {"ge-0/2/0", 7, false}, {"fe-0/2/1", 24, false}, {"xe-0/2/2", 27, false},
	    {"ge-0/2/3", 57, true}, {"ge-0/2/4", 50, true}, {"ge-0/2/5", 77, true},
	    {"ge-0/2/6", 81, true}, {"xe-0/2/7", 101, true},
	};
	for (const row &r : rows) {
		port p(r.name, r.type);
		ASSERT_NE(p.d, nullptr) << r.name;
		const auto want = r.pic ? if_pfe_pic_iflconfig : if_pfe_ge_iflconfig;
		EXPECT_EQ(p.d->ifd_m.pfe_iflconfig, want) << r.name;
		ifl *l = nullptr;
		ASSERT_EQ(unit_request(p.d, 1, unit_cfg{}, 1, &l), 0) << r.name;
		EXPECT_EQ(if_pfe_get_ge_ifl_config(l, false) != nullptr, r.pic)
		    << r.name << ": the configuration record";
		EXPECT_EQ(p.d->ifd_m.pfe_iflconfig(l, 4, nullptr), 0) << r.name;
		EXPECT_EQ(p.d->ifd_m.pfe_iflconfig(l, 9, nullptr), EOPNOTSUPP) << r.name;
		EXPECT_EQ(ifl_request(nullptr, 3, p.d, 1, nullptr, nullptr), 0) << r.name;
		EXPECT_EQ(ifl_find(p.d, 1), nullptr) << r.name;
	}
	EXPECT_EQ(if_pfe_ge_iflconfig(nullptr, 1, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_pic_iflconfig(nullptr, 1, nullptr), 0) << "no unit, nothing to do";
}

TEST(GeRewrite, UnitsGetTheirPortsRewrite)
{
	port p("ge-0/0/3", 77);
	ASSERT_NE(p.d, nullptr);
	unit_cfg c;
	// Matches the map values in the first 77 row of FamilyLayouts, hence the same closing bytes
	// 0x42, 0x10 below.
	c.maps[GE_MAP_OUTPUT] = {1, 0, 2, 0, {0, 0}};
	ifl *l = nullptr;
	ASSERT_EQ(unit_request(p.d, 1, c, 1, &l), 0);
	// The lookup key has to repeat the tags the unit was made with, in big-endian form.
	ether_vlan_part v = {};
	be16_put(v.ev_outer, 100);
	be16_put(v.ev_inner, 4095);
	be16_put(v.ev_tags, 1);
	// The channel is asked of the port and not assumed; the rewrite then carries it high byte
	// first in bytes 2 and 3.
	const uint16_t chan = ether_vid_find(p.d, &v);
	ASSERT_NE(chan, ETHER_VLAN_NOCHAN);
	EXPECT_EQ(rewrite_of(l), (bytes{0x00, 0x00, uint8_t(chan >> 8), uint8_t(chan), 0x06, 0x43,
	    0x42, 0x10}));
	// The 77 rewrite with another channel.
	uint8_t rw[GE_REWRITE_MAX], len = 0;
	const uint16_t other = 9;
	ASSERT_EQ(if_pfe_ge_setrewrite(l, &other, rw, &len), 0);
	EXPECT_EQ(bytes(rw, rw + len), (bytes{0x00, 0x00, 0x00, 0x09, 0x06, 0x43, 0x42, 0x10}));
	// A packet's copy follows its OAM tag; the stored rewrite does not.
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_tag_prepend(m, m_tag_alloc(0, GE_TAG_OAM, 0, M_WAITOK));
	bytes copy = rewrite_of(l);
	ASSERT_EQ(if_pfe_ge_modifyrewrite(l, copy.data(), uint8_t(copy.size()), m), 0);
	// The OAM tag turns on bit 0x08 of the last byte: 0x10 becomes 0x18.
	EXPECT_EQ(copy[7], 0x18);
	EXPECT_EQ(rewrite_of(l)[7], 0x10);
	EXPECT_EQ(if_pfe_ge_modifyrewrite(l, copy.data(), 6, m), EINVAL) << "not a 77 length";
	m_freem(m);
	// Five TPIDs: the unit stays, without a rewrite.
	c.maps[GE_MAP_OUTPUT].vm_tpid = 4;
	ASSERT_EQ(unit_request(p.d, 1, c, 2), 0);
	EXPECT_EQ(rewrite_of(l), bytes{});
	ge_cookie k;
	// The change request returned 0 all the same; the cause shows when the cookie is asked for
	// directly.
	EXPECT_EQ(if_pfe_ge_set_cookie_param(l, &k), ENOSPC);
	EXPECT_EQ(ifl_request(nullptr, 3, p.d, 1, nullptr, nullptr), 0);
}

TEST(GeRewrite, QueuedPortsKeepTheirRewriteAcrossChanges)
{
	port p("ge-0/1/2", 82);
	ASSERT_NE(p.d, nullptr);
	unit_cfg c;
	ifl *l = nullptr;
	ASSERT_EQ(unit_request(p.d, 1, c, 1, &l), 0);
	bytes first = rewrite_of(l);
	ASSERT_EQ(first.size(), 8u);
	// 100 is 0x064, so its low nibble 4 sits above port 2: 0x42.
	EXPECT_EQ(first[5], 0x42) << "VLAN 100's low bits and port 2";
	c.maps[GE_MAP_OUTPUT] = {2, 0, 1, 0, {0, 0}};
	ASSERT_EQ(unit_request(p.d, 1, c, 2), 0);
	EXPECT_EQ(rewrite_of(l), first);
	// An add computes it.
	ASSERT_EQ(unit_request(p.d, 2, c, 1, &l), 48) << "VLAN 100 is unit 1's";
	// The refused add made no unit 2, so the same number can be tried again with a free VLAN.
	c.outer = 101;
	ASSERT_EQ(unit_request(p.d, 2, c, 1, &l), 0);
	EXPECT_EQ(rewrite_of(l)[6], 0x80);
	EXPECT_EQ(rewrite_of(l)[7], 0x88);
	for (uint32_t u : {1u, 2u})
		EXPECT_EQ(ifl_request(nullptr, 3, p.d, u, nullptr, nullptr), 0);
}

// The two limits are separate: type 50 takes two tags yet refuses a native VLAN.
TEST(GeRewrite, TagConfigurationsPortTypesRefuse)
{
	struct row {
		uint16_t type;
		uint16_t tags, native;
		int want;
	} rows[] = {
	    {57, 2, 0, EOPNOTSUPP}, {50, 2, 0, 0}, {77, 2, 0, 0}, {28, 2, 0, EOPNOTSUPP},
	    {100, 1, 7, EOPNOTSUPP}, {50, 1, 7, EOPNOTSUPP}, {81, 1, 7, 0}, {28, 1, 7, EOPNOTSUPP},
	    {57, 1, 0, 0},
	};
	for (const row &r : rows) {
		// The rows share one name, which works because the previous row's port is removed when its
		// loop body ends.
		port p("ge-0/2/1", r.type);
		ASSERT_NE(p.d, nullptr);
		unit_cfg c;
		c.tags = r.tags;
		c.inner = r.tags == 2 ? 200 : 4095;
		c.native = r.native;
		ifl *l = nullptr;
		EXPECT_EQ(unit_request(p.d, 1, c, 1, &l), r.want) << r.type;
		if (r.want == 0)
			EXPECT_EQ(ifl_request(nullptr, 3, p.d, 1, nullptr, nullptr), 0);
		else
			EXPECT_EQ(ifl_find(p.d, 1), nullptr) << "nothing made";
	}
}

TEST(GeRewrite, GetRewriteRefusals)
{
	EXPECT_EQ(if_pfe_hge_getrewrite(nullptr, nullptr), nullptr);
	ifl l{};
	uint8_t len;
	EXPECT_EQ(if_pfe_hge_getrewrite(&l, &len), nullptr) << "no forwarding extension";
	l.ifl_encaps = 63;
	EXPECT_EQ(if_pfe_hge_getrewrite(&l, &len), nullptr);
	EXPECT_TRUE(is_gether(7));
	EXPECT_FALSE(is_gether(24));
	EXPECT_FALSE(is_gether(104));
}

} // namespace geifl
