// Point changes of engine-backed devices, units and families; family down
// of a channel and its siblings; the APS family-disable flag; channel
// numbers; the unit information TLVs; the reply waits.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host_console.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_ccc_status.h"
#include "net/lt/if_lt.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netpfe/if/if_pfe_wait.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// TLVs {u16 type, u16 length, value} in host order.
std::vector<uint8_t>
tlvs(std::vector<std::pair<uint16_t, std::vector<uint8_t>>> items)
{
	std::vector<uint8_t> b;
	for (auto &[type, value] : items) {
		uint16_t len = uint16_t(4 + value.size());
		size_t at = b.size();
		b.resize(at + 4);
		memcpy(&b[at], &type, 2);
		memcpy(&b[at + 2], &len, 2);
		b.insert(b.end(), value.begin(), value.end());
		while (b.size() % 4)
			b.push_back(0);
	}
	return b;
}

int aps_calls;
uint32_t aps_change;
int
aps_tlv(ifd *, const iftlv_hdr *, uint32_t *change)
{
	aps_calls++;
	*change = aps_change;
	return 0;
}

// Devices attached by name for the sibling walks; detached at the end.
struct Devices {
	std::vector<ifd *> made;
	ifd *add(const char *name, uint16_t type = 1)
	{
		auto *d = new ifd{};
		strcpy(d->ifd_name, name);
		d->ifd_type = type;
		EXPECT_EQ(ifd_attach(d), 0) << name;
		made.push_back(d);
		return d;
	}
	~Devices()
	{
		for (ifd *d : made) {
			ifd_detach(d);
			delete d;
		}
	}
};

} // namespace

TEST(IfPfePoint, DevicePointChangeTakesApsAndRefusesOtherTlvs)
{
	cninit();
	Devices devs;
	ifd *d = devs.add("pt-0/0/0");
	struct row {
		const char *what;
		std::vector<uint8_t> info;
		bool hook;
		uint32_t hook_change;
		int result;
		bool cfg_changed;
	};
	const row rows[] = {
	    {"unknown TLV", tlvs({{0x77, {0, 0, 0, 0}}}), true, 0, EOPNOTSUPP, false},
	    {"APS without its machinery", tlvs({{206, {1, 0, 0, 0}}}), false, 0, EOPNOTSUPP, false},
	    {"APS marking a configuration change", tlvs({{206, {1, 0, 0, 0}}}), true, 0x01, 0, true},
	    {"APS changing nothing", tlvs({{206, {1, 0, 0, 0}}}), true, 0, 0, false},
	    {"APS then an unknown TLV", tlvs({{206, {}}, {5, {}}}), true, 0x01, EOPNOTSUPP, true},
	};
	for (const row &r : rows) {
		d->ifd_ifflags = 0;
		aps_calls = 0;
		aps_change = r.hook_change;
		if_pfe_aps_ifdpointchange_tlv = r.hook ? aps_tlv : nullptr;
		host_console_clear();
		if_pointchange rq = {};
		rq.info = r.info.data();
		rq.infolen = uint32_t(r.info.size());
		EXPECT_EQ(if_pfe_ifdpointchange(d, &rq), r.result) << r.what;
		EXPECT_EQ((d->ifd_ifflags & IFD_PFE_CONFIG_CHANGED) != 0, r.cfg_changed) << r.what;
		if (r.result == EOPNOTSUPP)
			EXPECT_NE(std::string(host_console_text()).find("not supportedon IFD pt-0/0/0"),
			    std::string::npos) << r.what;
	}
	if_pfe_aps_ifdpointchange_tlv = nullptr;

	// A flag item goes to the per-flag handler, which refuses flags the
	// kernel cannot apply alone; a TLV running past the area is not read.
	if_pointchange flags = {};
	flags.items = 0x1;
	flags.flags = 0x4;
	EXPECT_EQ(if_pfe_ifdpointchange(d, &flags), EOPNOTSUPP);
	std::vector<uint8_t> giant = tlvs({{0x77, {0, 0, 0, 0}}});
	giant[2] = 40;
	if_pointchange past = {};
	past.info = giant.data();
	past.infolen = uint32_t(giant.size());
	EXPECT_EQ(if_pfe_ifdpointchange(d, &past), 0);
}

TEST(IfPfePoint, UnitCrossConnectStatusTlv)
{
	ifd d{};
	strcpy(d.ifd_name, "pt-0/0/1");
	d.ifd_encaps = 1;
	ifl l{};
	l.ifl_ifd = &d;
	l.ifl_unit = 2;
	struct row {
		const char *what;
		std::vector<uint8_t> info;
		uint32_t room_cut;	// bytes taken off the room the TLV is in
		int result;
	};
	const row rows[] = {
	    {"no status pair", tlvs({{82, {2, 0, 1, 0}}}), 0, 0},
	    {"status on media without cross-connects", tlvs({{82, {2, 0, 1, 0, 1, 0, 1, 0}}}), 0,
		EOPNOTSUPP},
	    {"header only", tlvs({{82, {}}}), 0, EINVAL},
	    {"another type", tlvs({{83, {1, 0, 1, 0}}}), 0, EINVAL},
	    {"longer than its room", tlvs({{82, {1, 0, 1, 0}}}), 4, EINVAL},
	};
	for (const row &r : rows) {
		auto *t = reinterpret_cast<const iftlv_hdr *>(r.info.data());
		EXPECT_EQ(if_pfe_ifl_ccc_tcc_info_tlv(&d, &l, t, uint32_t(r.info.size()) - r.room_cut),
		    r.result) << r.what;
	}
}

// The status goes to the unit's media: the point-to-point kinds and the
// logical tunnel directly, the others through the operations their module
// registered; a unit without a cross-connect encapsulation of its media,
// or a media that registered none, refuses it.
bool atm_is_ccc(const ifl *l) { return l->ifl_encaps == 9; }
std::vector<std::pair<uint32_t, bool>> atm_changes;
void atm_change(ifd *, ifl *l, bool down) { atm_changes.push_back({l->ifl_unit, down}); }
const if_pfe_ccc_media_ops atm_ops = {atm_is_ccc, atm_change};

TEST(IfPfePoint, CrossConnectStatusReachesTheUnitsMedia)
{
	cninit();
	Devices devs;
	ifd *lt_dev = devs.add("lt-0/0/0");
	lt_dev->ifd_encaps = 44;
	static lt_ifl ccc_unit, plain_unit;
	ccc_unit.t.base.ifl_unit = 1;
	ccc_unit.t.base.ifl_encaps = 13;
	plain_unit.t.base.ifl_unit = 2;
	plain_unit.t.base.ifl_encaps = 2;
	lt_base(&ccc_unit)->ifl_ifd = lt_base(&plain_unit)->ifl_ifd = lt_dev;
	ifd *ppp_dev = devs.add("so-0/1/0");
	ppp_dev->ifd_encaps = 9;
	ifl ppp_ccc{}, ppp_plain{};
	ppp_ccc.ifl_ifd = ppp_plain.ifl_ifd = ppp_dev;
	ppp_ccc.ifl_encaps = 19;
	ppp_plain.ifl_encaps = 1;
	ifd atm_dev{};
	strcpy(atm_dev.ifd_name, "at-0/2/0");
	atm_dev.ifd_encaps = 8;
	ifl atm_ccc{}, atm_plain{};
	atm_ccc.ifl_ifd = atm_plain.ifl_ifd = &atm_dev;
	atm_ccc.ifl_unit = 5;
	atm_ccc.ifl_encaps = 9;
	struct row {
		const char *what;
		ifd *d;
		ifl *l;
		uint16_t status;
		int result;
	};
	const row rows[] = {
	    {"logical tunnel cross-connect goes down", lt_dev, lt_base(&ccc_unit), 1, 0},
	    {"logical tunnel unit of another kind", lt_dev, lt_base(&plain_unit), 1, EOPNOTSUPP},
	    {"point-to-point cross-connect", ppp_dev, &ppp_ccc, 1, 0},
	    {"point-to-point unit of another kind", ppp_dev, &ppp_plain, 1, EOPNOTSUPP},
	    {"ATM before its module registers", &atm_dev, &atm_ccc, 1, EOPNOTSUPP},
	};
	for (const row &r : rows)
		EXPECT_EQ(if_pfe_ifl_ccc_status_apply(r.d, r.l, r.status), r.result) << r.what;
	EXPECT_TRUE(lt_base(&ccc_unit)->ifl_flags & LT_IFL_CCC_DOWN);
	EXPECT_FALSE(lt_base(&plain_unit)->ifl_flags & LT_IFL_CCC_DOWN);
	EXPECT_EQ(if_pfe_ifl_ccc_status_apply(lt_dev, lt_base(&ccc_unit), 0), 0);
	EXPECT_FALSE(lt_base(&ccc_unit)->ifl_flags & LT_IFL_CCC_DOWN) << "status 0 clears it";

	// Through the TLV: the first status pair is applied.
	if_pfe_ccc_media[IF_PFE_CCC_ATM] = &atm_ops;
	std::vector<uint8_t> info = tlvs({{82, {2, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0}}});
	auto *t = reinterpret_cast<const iftlv_hdr *>(info.data());
	EXPECT_EQ(if_pfe_ifl_ccc_tcc_info_tlv(&atm_dev, &atm_ccc, t, uint32_t(info.size())), 0);
	EXPECT_EQ(if_pfe_ifl_ccc_tcc_info_tlv(&atm_dev, &atm_plain, t, uint32_t(info.size())),
	    EOPNOTSUPP);
	ASSERT_EQ(atm_changes.size(), 1u);
	EXPECT_EQ(atm_changes[0], std::make_pair(5u, true));
	if_pfe_ccc_media[IF_PFE_CCC_ATM] = nullptr;
	atm_changes.clear();
}

// An Ethernet device's units take the engine layer's handler once it is
// installed: the cross-connect TLV the generic handler refuses is the
// engine's to check.
TEST(IfPfePoint, EthernetUnitsTakeTheEngineHandlers)
{
	cninit();
	const uint8_t mac[6] = {0x52, 0x54, 0x00, 0x00, 0x00, 0x31};
	ifd d{};
	strcpy(d.ifd_name, "ge-0/2/0");
	ASSERT_EQ(ether_ifattach(&d, mac, nullptr), 0);
	ifl l{};
	l.ifl_unit = 4;
	ASSERT_EQ(ifl_attach(&d, &l, 0), 0);
	EXPECT_EQ(if_pfe_ether_point.iflpointchange, if_pfe_iflpointchange);
	EXPECT_EQ(if_pfe_ether_point.iffpointchange, if_pfe_iffpointchange);
	struct row {
		const char *what;
		std::vector<uint8_t> info;
		int generic, engine;
	};
	const row rows[] = {
	    {"no status pair", tlvs({{82, {2, 0, 1, 0}}}), EOPNOTSUPP, 0},
	    {"header only", tlvs({{82, {}}}), EOPNOTSUPP, EINVAL},
	    {"an object index rides along", tlvs({{IFTLV_OBJ_INDEX, {0, 0, 0, 0}}}), 0, 0},
	};
	const ether_point_hooks *saved = ether_pfe_point;
	for (const row &r : rows) {
		if_pointchange rq = {};
		rq.info = r.info.data();
		rq.infolen = uint32_t(r.info.size());
		ether_pfe_point = nullptr;
		EXPECT_EQ(d.ifd_m.iflpointchange(&d, &l, &rq), r.generic) << r.what;
		ether_pfe_point = &if_pfe_ether_point;
		EXPECT_EQ(d.ifd_m.iflpointchange(&d, &l, &rq), r.engine) << r.what;
	}
	ether_pfe_point = saved;
	ifl_detach(&l);
	ifd_detach(&d);
	ether_ifdetach(&d);
}

// The VPLS layer's family TLVs go to it, every other TLV to the generic
// handling; its result is the point change's.
std::vector<uint16_t> vpls_seen;
int vpls_result;
bool
fake_is_vpls_tlv(uint16_t type)
{
	return type == 161;
}
int
fake_vpls_tlv(iff *, const iftlv_hdr *t, bool *)
{
	vpls_seen.push_back(t->type);
	return vpls_result;
}
const if_pfe_vpls_procs point_vpls = {nullptr, nullptr, fake_is_vpls_tlv, fake_vpls_tlv, nullptr,
    nullptr};

TEST(IfPfePoint, VplsFamilyTlvsGoToTheVplsLayer)
{
	ifd d{};
	strcpy(d.ifd_name, "ge-0/2/1");
	ifl l{};
	l.ifl_ifd = &d;
	iff f{};
	f.iff_ifl = &l;
	f.iff_af = 50;
	struct row {
		const char *what;
		std::vector<uint8_t> info;
		bool layer;		// the VPLS layer is in place
		int result;		// its answer
		int error;
		std::vector<uint16_t> seen;
	};
	const row rows[] = {
	    {"a VPLS TLV", tlvs({{161, {5, 0, 0, 0}}}), true, 0, 0, {161}},
	    {"its refusal is the change's", tlvs({{161, {5, 0, 0, 0}}}), true, EINVAL, EINVAL, {161}},
	    {"another TLV is not the layer's", tlvs({{0x77, {0, 0, 0, 0}}}), true, 0, EOPNOTSUPP, {}},
	    {"without the layer", tlvs({{161, {5, 0, 0, 0}}}), false, 0, EOPNOTSUPP, {}},
	};
	for (const row &r : rows) {
		if_pfe_vpls = r.layer ? &point_vpls : nullptr;
		vpls_seen.clear();
		vpls_result = r.result;
		if_pointchange rq = {};
		rq.info = r.info.data();
		rq.infolen = uint32_t(r.info.size());
		EXPECT_EQ(if_pfe_iffpointchange(&l, &f, &rq), r.error) << r.what;
		EXPECT_EQ(vpls_seen, r.seen) << r.what;
	}
	if_pfe_vpls = nullptr;
}

TEST(IfPfePoint, ChannelNumbers)
{
	struct row {
		const char *name;
		int number;
	};
	const row rows[] = {
	    {"ds1-0/0/0:200", -56}, {"t1-1/0/0:5", 5}, {"t1-1/0/0", -1}, {"x:", 0}, {"x:127", 127},
	};
	for (const row &r : rows) {
		ifd d{};
		strcpy(d.ifd_name, r.name);
		EXPECT_EQ(if_pfe_ifd_channel_number(&d), r.number) << r.name;
	}
	EXPECT_EQ(if_pfe_ifd_channel_number(nullptr), -1);
}

TEST(IfPfePoint, FamilyDownOfAChannelTakesItsFollowingSiblings)
{
	Devices devs;
	ifd *c0 = devs.add("t1-1/0/0:0");
	ifd *c1 = devs.add("t1-1/0/0:1");
	ifd *c2 = devs.add("t1-1/0/0:2");
	ifd *other = devs.add("t1-1/0/1:0");
	ifd *plain = devs.add("ge-1/0/0");
	if_pfe_ifd_iffdown(c0, 0);
	for (ifd *d : {c0, c1, c2})
		EXPECT_NE(d->ifd_ifflags & IFD_PFE_IFF_DOWN, 0u) << d->ifd_name;
	EXPECT_EQ(other->ifd_ifflags & IFD_PFE_IFF_DOWN, 0u) << "another port's channel";
	if_pfe_ifd_iffdown(c1, 1);
	EXPECT_NE(c0->ifd_ifflags & IFD_PFE_IFF_DOWN, 0u) << "siblings before it stay";
	EXPECT_EQ(c1->ifd_ifflags & IFD_PFE_IFF_DOWN, 0u);
	EXPECT_EQ(c2->ifd_ifflags & IFD_PFE_IFF_DOWN, 0u);
	if_pfe_ifd_iffdown(plain, 0);
	EXPECT_NE(plain->ifd_ifflags & IFD_PFE_IFF_DOWN, 0u);
	EXPECT_EQ(other->ifd_ifflags & IFD_PFE_IFF_DOWN, 0u);
}

TEST(IfPfePoint, ApsFamilyDisable)
{
	Devices devs;
	ifd *z = devs.add("so-2/0/0:0");
	ifd *c1 = devs.add("so-2/0/0:1");
	ifd *c2 = devs.add("so-2/0/0:2");
	ifd *lone = devs.add("so-3/0/0:1");
	ifd *plain = devs.add("so-4/0/0");
	vlx_cap_p->is_state_replica = 0;
	const int off = 0, on = 1;

	// The ":0" channel speaks for its siblings.
	if_pfe_set_iff_aps_disable(&off, z);
	for (ifd *d : {z, c1, c2})
		EXPECT_NE(d->ifd_ifflags & IFD_PFE_APS_DISABLE, 0u) << d->ifd_name;
	EXPECT_TRUE(if_pfe_check_iff_aps_disable(c2));
	// Another channel sets only its own flag, and answers with the
	// ":0" sibling's.
	if_pfe_set_iff_aps_disable(&on, c1);
	EXPECT_EQ(c1->ifd_ifflags & IFD_PFE_APS_DISABLE, 0u);
	EXPECT_TRUE(if_pfe_check_iff_aps_disable(c1));
	if_pfe_set_iff_aps_disable(&on, z);
	EXPECT_FALSE(if_pfe_check_iff_aps_disable(c2));
	// Without a ":0" sibling a channel is never disabled by one.
	lone->ifd_ifflags |= IFD_PFE_APS_DISABLE;
	EXPECT_FALSE(if_pfe_check_iff_aps_disable(lone));
	if_pfe_set_iff_aps_disable(&off, plain);
	EXPECT_TRUE(if_pfe_check_iff_aps_disable(plain));

	// A replicated engine takes the flag from its master.
	vlx_cap_p->is_state_replica = 1;
	if_pfe_set_iff_aps_disable(&on, plain);
	EXPECT_TRUE(if_pfe_check_iff_aps_disable(plain));
	vlx_cap_p->is_state_replica = 0;
}

TEST(IfPfePoint, UnitInformationIsTheOptionTlv)
{
	ifd d{};
	ifl l{};
	l.ifl_ifd = &d;
	uint8_t buf[32];
	EXPECT_EQ(if_pfe_linfo(2, &l, nullptr, 0), 0) << "no extension, nothing";
	if_pfe_ifl_ext x{};
	for (int i = 0; i < 9; i++)
		x.pe_opts.pl_opt[i] = uint16_t(0x100 + i);
	l.ifl_pfe_ext = &x;
	ASSERT_EQ(if_pfe_linfo(2, &l, nullptr, 0), 24);
	EXPECT_EQ(if_pfe_linfo(2, &l, buf, 23), 0) << "no room, nothing written";
	memset(buf, 0xee, sizeof(buf));
	ASSERT_EQ(if_pfe_linfo(3, &l, buf, sizeof(buf)), 24);
	uint16_t type, len, first, last;
	memcpy(&type, buf, 2);
	memcpy(&len, buf + 2, 2);
	memcpy(&first, buf + 4, 2);
	memcpy(&last, buf + 4 + 16, 2);
	EXPECT_EQ(type, 4);
	EXPECT_EQ(len, 22);
	EXPECT_EQ(first, 0x100);
	EXPECT_EQ(last, 0x108);
	EXPECT_EQ(buf[22], 0) << "padding is zero";
	EXPECT_EQ(buf[23], 0);
	EXPECT_EQ(buf[24], 0xee) << "nothing past the TLV";
	l.ifl_pfe_ext = nullptr;
}

} // namespace kernel

namespace kernel {

// Reply waits: a sleeper learns whether what it waited for is still there.
TEST(IfPfeWait, ASleeperWhoseDeviceWasReplacedGetsEnoent)
{
	Devices devs;
	ifd *d = devs.add("wt-0/0/0");
	EXPECT_EQ(if_pfe_ifd_qs_tsleep(nullptr, d, "ifdqs"), EINVAL) << "no channel";
	EXPECT_EQ(if_pfe_ifd_tsleep(nullptr, "ifd"), ENOENT);
	EXPECT_EQ(if_pfe_ifl_tsleep(nullptr, "ifl"), ENOENT);
	// Still the same device: the sleep's own result, whichever the host
	// machine's sleep gives (woken, or timed out after earlier tests left
	// its clock running), never "gone".
	EXPECT_NE(if_pfe_ifd_tsleep(d, "ifd"), ENOENT);
	// A device of another generation under the same index, or another
	// device there: gone for the sleeper.
	ifd copy = *d;
	copy.ifd_gen = d->ifd_gen + 1;
	EXPECT_EQ(if_pfe_ifd_generic_tsleep(&copy, &copy, "ifdg"), ENOENT);
	ifd stray{};
	strcpy(stray.ifd_name, "wt-9/9/9");
	stray.ifd_index = d->ifd_index;
	stray.ifd_gen = d->ifd_gen;
	EXPECT_EQ(if_pfe_ifd_tsleep(&stray, "ifd"), ENOENT);
	// A unit that is in no table is gone too.
	ifl l{};
	l.ifl_ifd = d;
	l.ifl_index = 4000;
	EXPECT_EQ(if_pfe_ifl_tsleep(&l, "ifl"), ENOENT);
}

} // namespace kernel
