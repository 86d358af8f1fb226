// The Ethernet media module: ports made by name prefix and port type,
// their media changes checked, VLAN units on them, and their deletion.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "net/ether/if_llc2.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "sys/errno.h"
#include "machine/host_mbuf.h"

namespace getest {

using namespace kernel;

const uint8_t PORT_MAC[6] = {0x00, 0x05, 0x85, 0x00, 0x00, 0x01};

struct dev_req {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	uint8_t lladdr[18] = {};
	ifdev_msg msg = {};
	dev_req(uint16_t porttype, uint32_t mtu = 1500, const uint8_t *mac = PORT_MAC)
	{
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		m->pm_mtu = mtu;
		m->pm_link = 1;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		auto *sdl = reinterpret_cast<sockaddr_dl *>(lladdr);
		ether_sdl_init(sdl, mac);
		msg.ifdm_lladdr = lladdr;
		msg.ifdm_lladdr_len = sizeof(lladdr);
	}
	if_pfe_media *m() { return reinterpret_cast<if_pfe_media *>(media); }
};

ifd *
add(const char *name, dev_req &r, int *error)
{
	ifd *d = nullptr;
	*error = if_pfe_ge_ifd_add(nullptr, 1, int(strlen(name)), name, &r.msg, &d);
	return *error == 0 ? d : nullptr;
}

uint32_t
mtu_of(const ifd *d)
{
	uint32_t mtu;
	memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, 4);
	return mtu;
}

// A single-tagged VLAN unit's request on d, and the channel of a VLAN.
int
vlan_unit_request(ifd *d, uint32_t u, uint16_t vid, int op, ifl **out, uint32_t flags = 0)
{
	std::vector<uint8_t> rec(ETHER_VLAN_CFG_MINLEN, 0);
	rec[0] = uint8_t(rec.size());
	be16_put(rec.data() + 12, vid);
	be16_put(rec.data() + 14, 4095);
	be16_put(rec.data() + 12 + 10, 0x8100);
	be16_put(rec.data() + 12 + 14, 1);
	ifl_msg um = {};
	um.iflm_unit = u;
	um.iflm_flags = flags;
	um.iflm_lladdr = rec.data();
	um.iflm_lladdr_len = uint32_t(rec.size());
	return ifl_request(nullptr, op, d, u, &um, out);
}

auto
vlan_chan(ifd *d, uint16_t vid)
{
	ether_vlan_part v = {};
	be16_put(v.ev_outer, vid);
	be16_put(v.ev_inner, 4095);
	be16_put(v.ev_tags, 1);
	return ether_vid_find(d, &v);
}

TEST(IfPfeGe, CreationRefusals)
{
	host_mbuf_boot();
	const uint8_t group[6] = {0x01, 0, 0x5e, 0, 0, 1};
	struct {
		const char *what;
		const char *name;
		uint16_t porttype;
		bool media;
		const uint8_t *mac;
		int want;
	} cases[] = {
	    {"no media record", "ge-0/0/0", 7, false, PORT_MAC, EINVAL},
	    {"unknown port type", "ge-0/0/0", 5, true, PORT_MAC, EINVAL},
	    {"PIC slot 4", "ge-0/4/0", 7, true, PORT_MAC, EINVAL},
	    {"FPC past the chassis", "ge-12/0/0", 7, true, PORT_MAC, EINVAL},
	    {"not F/P/N", "ge-0/0", 7, true, PORT_MAC, EINVAL},
	    {"group MAC address", "ge-0/0/0", 7, true, group, EINVAL},
	    {"no MAC address", "ge-0/0/0", 7, true, nullptr, EINVAL},
	};
	for (auto &c : cases) {
		dev_req r(c.porttype, 1500, c.mac != nullptr ? c.mac : PORT_MAC);
		if (!c.media) {
			r.msg.ifdm_media = nullptr;
			r.msg.ifdm_media_len = 0;
		}
		if (c.mac == nullptr) {
			r.msg.ifdm_lladdr = nullptr;
			r.msg.ifdm_lladdr_len = 0;
		}
		int error = 0;
		EXPECT_EQ(add(c.name, r, &error), nullptr) << c.what;
		EXPECT_EQ(error, c.want) << c.what;
		EXPECT_EQ(ifd_find(c.name, int(strlen(c.name))), nullptr) << c.what;
	}
}

TEST(IfPfeGe, PortTypeDecidesNotThePrefix)
{
	EXPECT_EQ(ge_port_find(7)->gp_speed, 1000000000ull);
	EXPECT_STREQ(ge_port_find(7)->gp_label, "GE");
	EXPECT_TRUE(ge_port_find(90)->gp_wan_phy);
	EXPECT_EQ(ge_port_find(5), nullptr);
	EXPECT_FALSE(if_pfe_ge_valid_encap(7, 36));
	EXPECT_FALSE(if_pfe_ge_valid_encap(24, 32));
	EXPECT_TRUE(if_pfe_ge_valid_encap(7, 32));
	EXPECT_FALSE(if_pfe_ge_valid_encap(7, 52));
	EXPECT_TRUE(if_pfe_ge_valid_encap(50, 52));
}

TEST(IfPfeGe, DeviceLifeWithVlanUnits)
{
	host_mbuf_boot();
	dev_req r(7);
	r.m()->pm_pictype = 1572;
	int error = 0;
	ifd *d = add("xe-1/2/3", r, &error);
	ASSERT_EQ(error, 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(ifd_find("xe-1/2/3", 8), d);
	EXPECT_EQ(d->ifd_type, 7);
	EXPECT_EQ(d->ifd_fpc, 1);
	EXPECT_EQ(d->ifd_picslot, 2);
	EXPECT_EQ(if_pfe_ifd_speed(d), 1000000000ull);
	EXPECT_EQ(d->ifd_input, ether_input);
	EXPECT_EQ(d->ifd_m.iflconfig, if_pfe_ge_unit_iflconfig);
	EXPECT_EQ(d->ifd_m.pfe_iflconfig, if_pfe_ge_iflconfig) << "a plain port";
	EXPECT_EQ(mtu_of(d), 1500u);
	EXPECT_EQ(memcmp(static_cast<sockaddr_dl *>(d->ifd_lladdr)->sdl_data, PORT_MAC, 6), 0);
	// Media changes: a refused MTU is skipped, the rest applies; a refused
	// encapsulation or tagging fails the change.
	struct {
		const char *what;
		uint32_t mtu;
		uint8_t link;
		uint16_t flags;
		int want;
		uint32_t mtu_after;
	} changes[] = {
	    {"MTU 9018 taken", 9018, 1, 0, 0, 9018},
	    {"MTU 9019 logged, not taken", 9019, 1, 0, 0, 9018},
	    {"MTU 0", 0, 1, 0, EINVAL, 9018},
	    {"VLAN-TCC", 1500, 36, 0, EOPNOTSUPP, 9018},
	    {"flexible VLAN tagging on type 7", 1500, 1, IFD_LF_FLEX_VLAN, EOPNOTSUPP, 9018},
	};
	for (auto &c : changes) {
		dev_req ch(7, c.mtu);
		ch.m()->pm_link = c.link;
		ch.m()->pm_linkflags = c.flags;
		EXPECT_EQ(if_pfe_ge_ifdconfig(d, 2, &ch.msg), c.want) << c.what;
		EXPECT_EQ(mtu_of(d), c.mtu_after) << c.what;
	}
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 1, &r.msg), EINVAL);
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 4, &r.msg), 0);
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 9, &r.msg), EOPNOTSUPP);
	// VLAN units through the unit requests.
	std::vector<uint8_t> rec(ETHER_VLAN_CFG_MINLEN, 0);
	rec[0] = uint8_t(rec.size());
	be16_put(rec.data() + 12, 100);
	be16_put(rec.data() + 14, 4095);
	be16_put(rec.data() + 12 + 10, 0x8100);
	be16_put(rec.data() + 12 + 14, 1);
	ifl_msg um = {};
	um.iflm_unit = 100;
	um.iflm_lladdr = rec.data();
	um.iflm_lladdr_len = uint32_t(rec.size());
	ifl *l = nullptr;
	ASSERT_EQ(ifl_request(nullptr, 1, d, 100, &um, &l), 0);
	EXPECT_EQ(ether_vid_lookup(d, 100 | 4095u << 16)->vn_ifl, l);
	EXPECT_EQ(ether_of(d)->ed_hdrlen, 18);
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), EBUSY);
	EXPECT_EQ(ifl_request(nullptr, 3, d, 100, &um, nullptr), 0);
	EXPECT_EQ(ether_of(d)->ed_vlan_root, nullptr);
	// The device goes (and its name with it).
	ASSERT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), 0);
	EXPECT_EQ(ifd_find("xe-1/2/3", 8), nullptr);
}

// A port's current address follows a change's address record: its
// station entry moves with it and the permanent address stays; a group or
// malformed record is refused with nothing changed, and a change without
// one keeps the address.
TEST(IfPfeGe, ChangeTakesANewAddress)
{
	host_mbuf_boot();
	dev_req r(7);
	int error = 0;
	ifd *d = add("xe-1/2/4", r, &error);
	ASSERT_NE(d, nullptr);
	const uint8_t next[6] = {0x02, 0x05, 0x85, 0, 0, 0x77};
	const uint8_t group[6] = {0x01, 0x05, 0x85, 0, 0, 0x77};
	struct {
		const char *what;
		const uint8_t *mac;	// null: no record
		uint32_t len;
		int want;
		const uint8_t *after;
	} rows[] = {
	    {"a new address", next, 18, 0, next},
	    {"a group address", group, 18, EINVAL, next},
	    {"a short record", PORT_MAC, 10, EINVAL, next},
	    {"no record", nullptr, 0, 0, next},
	    {"the permanent address again", PORT_MAC, 18, 0, PORT_MAC},
	};
	for (const auto &row : rows) {
		dev_req ch(7, 1500, row.mac != nullptr ? row.mac : PORT_MAC);
		ch.msg.ifdm_lladdr_len = row.len;
		EXPECT_EQ(if_pfe_ge_ifdconfig(d, 2, &ch.msg), row.want) << row.what;
		ether_ifd *e = ether_of(d);
		EXPECT_EQ(memcmp(e->ed_lladdr.sdl_data, row.after, 6), 0) << row.what;
		EXPECT_EQ(memcmp(e->ed_hwaddr.sdl_data, PORT_MAC, 6), 0) << row.what;
		const uint8_t *other = row.after == next ? PORT_MAC : next;
		i802_entry *now = i802_filter_find(&e->ed_filter, 48, row.after);
		i802_entry *old = i802_filter_find(&e->ed_filter, 48, other);
		EXPECT_TRUE(now != nullptr && (now->flags & I802FF_DEVICE)) << row.what;
		EXPECT_TRUE(old == nullptr || !(old->flags & I802FF_DEVICE)) << row.what;
	}
	ASSERT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), 0);
}

// A port's alternate address: taken at creation and on a change, given up
// by a change without one; a malformed block, or one claiming more bytes
// than the request holds, is refused and the copy kept.
TEST(IfPfeGe, AlternateAddressCopy)
{
	host_mbuf_boot();
	auto block = [](uint8_t len, uint8_t fill) {
		std::vector<uint8_t> b(len, fill);
		b[0] = len;
		b[1] = 18;
		b[8] = 161;
		return b;
	};
	dev_req r(57);
	std::vector<uint8_t> first = block(27, 0xaa);
	r.msg.ifdm_altaddr = first.data();
	r.msg.ifdm_altaddr_len = uint32_t(first.size());
	int error = 0;
	ifd *d = add("ge-0/1/2", r, &error);
	ASSERT_EQ(error, 0);
	ASSERT_NE(if_pfe_ge_ifd_altaddr(d), nullptr);
	EXPECT_EQ(memcmp(if_pfe_ge_ifd_altaddr(d), first.data(), first.size()), 0);
	std::vector<uint8_t> longer = block(32, 0xbb);
	struct {
		const char *what;
		std::vector<uint8_t> b;
		uint32_t held;	// 0: what b holds
		int want;
		const std::vector<uint8_t> *after;
	} rows[] = {
	    {"a longer block", longer, 0, 0, &longer},
	    {"under 27 bytes", block(26, 1), 0, EINVAL, &longer},
	    {"not family 18", [&] { auto b = block(28, 2); b[1] = 2; return b; }(), 0, EINVAL,
		&longer},
	    {"not type 161", [&] { auto b = block(28, 3); b[8] = 6; return b; }(), 0, EINVAL,
		&longer},
	    {"claims more than it holds", block(40, 4), 30, EINVAL, &longer},
	    {"the first one again", first, 0, 0, &first},
	};
	for (auto &row : rows) {
		dev_req ch(57);
		ch.msg.ifdm_altaddr = row.b.data();
		ch.msg.ifdm_altaddr_len = row.held != 0 ? row.held : uint32_t(row.b.size());
		EXPECT_EQ(if_pfe_ge_ifdconfig(d, 2, &ch.msg), row.want) << row.what;
		ASSERT_NE(if_pfe_ge_ifd_altaddr(d), nullptr) << row.what;
		EXPECT_EQ(memcmp(if_pfe_ge_ifd_altaddr(d), row.after->data(), row.after->size()), 0)
		    << row.what;
	}
	uint32_t mask = 0;
	EXPECT_EQ(if_pfe_ge_ifd_altaddr_update(d, first.data(), uint32_t(first.size()), &mask), 0);
	EXPECT_EQ(mask, 0u) << "the same block changes nothing";
	EXPECT_EQ(if_pfe_ge_ifd_altaddr_update(d, longer.data(), uint32_t(longer.size()), &mask), 0);
	EXPECT_EQ(mask, 0x100u);
	dev_req none(57);
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 2, &none.msg), 0);
	EXPECT_EQ(if_pfe_ge_ifd_altaddr(d), nullptr) << "a change without one gives it up";
	// A malformed block refuses the creation.
	dev_req bad(57);
	std::vector<uint8_t> b = block(26, 5);
	bad.msg.ifdm_altaddr = b.data();
	bad.msg.ifdm_altaddr_len = uint32_t(b.size());
	EXPECT_EQ(add("ge-0/1/3", bad, &error), nullptr);
	EXPECT_EQ(error, EINVAL);
	EXPECT_EQ(ifd_find("ge-0/1/3", 8), nullptr);
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), 0);
}

// The LLC2 unit count of an Ethernet port: the first unit and the last one
// are told; it never goes below zero; other devices count nothing.
TEST(IfPfeGe, Llc2UnitCount)
{
	host_mbuf_boot();
	dev_req r(7);
	int error = 0;
	ifd *d = add("ge-0/1/4", r, &error);
	ASSERT_EQ(error, 0);
	EXPECT_TRUE(incr_llc2_ifl_count(d)) << "the first";
	EXPECT_FALSE(incr_llc2_ifl_count(d));
	EXPECT_FALSE(decr_llc2_ifl_count(d));
	EXPECT_TRUE(decr_llc2_ifl_count(d)) << "none left";
	EXPECT_TRUE(decr_llc2_ifl_count(d)) << "stays at zero";
	EXPECT_TRUE(incr_llc2_ifl_count(d)) << "again the first";
	ifd other = {};
	EXPECT_FALSE(incr_llc2_ifl_count(&other));
	EXPECT_FALSE(decr_llc2_ifl_count(&other));
	EXPECT_FALSE(incr_llc2_ifl_count(nullptr));
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), 0);
}

// LLC2 units: made with the LLC2 flag, they keep it and carry an option
// block the configuration's TLV fills and the engines' view reads; the
// first and the last of a port are device changes; a plain unit has no
// block and refuses one.
std::vector<uint32_t> port_changes;

TEST(IfPfeGe, Llc2UnitsKeepTheirOptionBlock)
{
	host_mbuf_boot();
	ASSERT_EQ(if_pfe_ge_attach(), 0);
	dev_req r(7);
	int error = 0;
	ifd *d = add("ge-0/1/5", r, &error);
	ASSERT_NE(d, nullptr);
	static ifd *watched;
	watched = d;
	static const if_report_hooks hooks = {[](int op, ifd *dev, uint32_t mask) {
		if (op == 2 && dev == watched)
			port_changes.push_back(mask);
	}};
	const if_report_hooks *before = if_reports;
	if_reports = &hooks;
	port_changes.clear();
	ifl *a = nullptr, *b = nullptr, *plain = nullptr;
	ASSERT_EQ(vlan_unit_request(d, 1, 101, 1, &a, IFL_LLC2), 0);
	EXPECT_EQ(port_changes, std::vector<uint32_t>{2}) << "the first LLC2 unit";
	ASSERT_EQ(vlan_unit_request(d, 2, 102, 1, &b, IFL_LLC2), 0);
	ASSERT_EQ(vlan_unit_request(d, 3, 103, 1, &plain), 0);
	EXPECT_EQ(port_changes.size(), 1u) << "neither the second nor a plain unit";
	EXPECT_TRUE(is_llc2_ifl(a));
	EXPECT_FALSE(is_llc2_ifl(plain));
	// A change cannot make a unit an LLC2 unit, nor take that away.
	ASSERT_EQ(vlan_unit_request(d, 3, 103, 2, nullptr, IFL_LLC2), 0);
	ASSERT_EQ(vlan_unit_request(d, 1, 101, 2, nullptr, 0), 0);
	EXPECT_FALSE(is_llc2_ifl(plain));
	EXPECT_TRUE(is_llc2_ifl(a));
	// The options through the unit's TLVs; a plain unit refuses them.
	auto options = [](uint8_t fill) {
		std::vector<uint8_t> t(4 + LLC2_OPTIONS_LEN, fill);
		const uint16_t h[2] = {IFLTLV_LLC2, uint16_t(t.size())};
		memcpy(t.data(), h, 4);
		return t;
	};
	struct row { const char *what; ifl *unit; uint8_t fill; int result; } rows[] = {
	    {"the first unit's", a, 0x5a, 0},
	    {"the second unit's", b, 0xa5, 0},
	    {"a plain unit's", plain, 0x11, EINVAL},
	};
	for (const row &rw : rows) {
		std::vector<uint8_t> t = options(rw.fill);
		if_tlv_block blk = {t.data(), uint16_t(t.size()), 1};
		EXPECT_EQ(if_pfe_iflconfig_tlv(d, rw.unit, &blk), rw.result) << rw.what;
	}
	ASSERT_NE(if_get_llc2_options, nullptr);
	for (const row &rw : rows) {
		const uint8_t *o = if_get_llc2_options(rw.unit);
		if (rw.result != 0) {
			EXPECT_EQ(o, nullptr) << rw.what;
			continue;
		}
		ASSERT_NE(o, nullptr) << rw.what;
		EXPECT_EQ(std::vector<uint8_t>(o, o + LLC2_OPTIONS_LEN),
		    std::vector<uint8_t>(LLC2_OPTIONS_LEN, rw.fill)) << rw.what;
	}
	EXPECT_TRUE(check_llc2_ifd(d));
	for (uint32_t u : {1u, 3u})
		ASSERT_EQ(ifl_request(nullptr, 3, d, u, nullptr, nullptr), 0) << u;
	EXPECT_EQ(port_changes.size(), 1u) << "one LLC2 unit is left";
	ASSERT_EQ(ifl_request(nullptr, 3, d, 2, nullptr, nullptr), 0);
	EXPECT_EQ(port_changes, (std::vector<uint32_t>{2, 2})) << "the last one went";
	EXPECT_FALSE(check_llc2_ifd(d));
	if_reports = before;
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), 0);
}

TEST(IfPfeGe, VlanUnitsTakeChannels)
{
	host_mbuf_boot();
	dev_req r(57);
	int error = 0;
	ifd *d = add("ge-0/3/1", r, &error);
	ASSERT_EQ(error, 0);
	auto vlan_unit = [&](uint32_t u, uint16_t vid, int op, ifl **out) {
		return vlan_unit_request(d, u, vid, op, out);
	};
	auto chan = [&](uint16_t vid) { return vlan_chan(d, vid); };
	ifl *l = nullptr;
	ASSERT_EQ(vlan_unit(1, 100, 1, &l), 0);
	ASSERT_EQ(vlan_unit(2, 200, 1, &l), 0);
	EXPECT_EQ(chan(100), 1) << "channel 0 is the port's own";
	EXPECT_EQ(chan(200), 2);
	EXPECT_TRUE(l->ifl_flags & IFL_VLAN_CARD);
	// A move takes the new channel before the old one goes.
	ASSERT_EQ(vlan_unit(1, 101, 2, nullptr), 0);
	EXPECT_EQ(chan(101), 3);
	EXPECT_EQ(chan(100), ETHER_VLAN_NOCHAN);
	ASSERT_EQ(vlan_unit(3, 300, 1, nullptr), 0);
	// No engine is connected to hear of channel 1's deletion: it is free at
	// once (the engine test sees one held until the engine was handed it).
	EXPECT_EQ(chan(300), 1);
	// A port type with 1023 VLAN channels has no 1024th.
	for (uint32_t u = 4; u <= 1023; u++)
		ASSERT_EQ(vlan_unit(u, uint16_t(u + 400), 1, nullptr), 0) << u;
	EXPECT_EQ(chan(1423), 1023);
	EXPECT_EQ(vlan_unit(1024, 3000, 1, nullptr), ENOSPC);
	EXPECT_EQ(ifl_find(d, 1024), nullptr);
	for (uint32_t u = 4; u <= 1023; u++)
		ASSERT_EQ(ifl_request(nullptr, 3, d, u, nullptr, nullptr), 0) << u;
	for (uint32_t u : {1u, 2u, 3u})
		EXPECT_EQ(ifl_request(nullptr, 3, d, u, nullptr, nullptr), 0) << u;
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), 0);
}

// Port type 50 maps no VLAN until a media change picks its map by the
// per-unit scheduler flag: then channel 0 is the port's and VLANs take the
// rest; a later change with the same flag keeps the map and its channels.
TEST(IfPfeGe, HgeChannelMapFollowsTheMediaChange)
{
	host_mbuf_boot();
	dev_req r(50);
	int error = 0;
	ifd *d = add("ge-0/2/1", r, &error);
	ASSERT_EQ(error, 0);
	ASSERT_EQ(vlan_unit_request(d, 1, 300, 1, nullptr), 0);
	EXPECT_EQ(vlan_chan(d, 300), 300) << "no map in use: the VLAN id itself";
	ASSERT_EQ(ifl_request(nullptr, 3, d, 1, nullptr, nullptr), 0);
	ASSERT_EQ(if_pfe_ge_ifdconfig(d, 2, &r.msg), 0);
	ASSERT_EQ(vlan_unit_request(d, 1, 300, 1, nullptr), 0);
	ASSERT_EQ(vlan_unit_request(d, 2, 301, 1, nullptr), 0);
	EXPECT_EQ(vlan_chan(d, 300), 1);
	EXPECT_EQ(vlan_chan(d, 301), 2);
	ASSERT_EQ(if_pfe_ge_ifdconfig(d, 2, &r.msg), 0);
	ASSERT_EQ(vlan_unit_request(d, 3, 302, 1, nullptr), 0);
	EXPECT_EQ(vlan_chan(d, 302), 3);
	for (uint32_t u : {1u, 2u, 3u})
		EXPECT_EQ(ifl_request(nullptr, 3, d, u, nullptr, nullptr), 0) << u;
	EXPECT_EQ(if_pfe_ge_ifdconfig(d, 3, &r.msg), 0);
}

} // namespace getest
