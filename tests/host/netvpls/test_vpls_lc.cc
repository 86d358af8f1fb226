// Line-card flooding: lc- devices made as the interface daemon makes them,
// their unit and VPLS family registering the card's flooding instance, and
// each table's line-card flood following the CEs on each card.

#include <memory>
#include <vector>

#include "learn_fixture.h"

#include "idl/ifdev_idl.h"
#include "net/rnh/rnh_flood.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netvpls/if_lc.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_lc_flood.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace {

using namespace kernel;
using namespace vplstest;

struct lc_request {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};
	explicit lc_request(bool with_media = true)
	{
		reinterpret_cast<if_pfe_media *>(media)->pm_porttype = LC_PORTTYPE;
		if (with_media) {
			msg.ifdm_media = media;
			msg.ifdm_media_len = sizeof(media);
		}
	}
	int add(const char *name, ifd **out)
	{
		return if_pfe_lc_ifd_add(nullptr, 1, int(std::strlen(name)), name, &msg, out);
	}
};

std::vector<uint32_t>
members(rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_FLOOD)
		return {};
	auto *f = reinterpret_cast<rnh_flood *>(nh);
	return {f->rf_members, f->rf_members + f->rf_count};
}

// A CE of an instance, its family's next hop made up front.
struct ce : learning_unit {
	ce(const char *name, uint16_t table, uint8_t fpc, uint8_t pic) : learning_unit(name, table)
	{
		dev.ifd_fpc = fpc;
		dev.ifd_picslot = pic;
		rnh *nh = nullptr;
		EXPECT_EQ(fam.iff_proc->nh_request(&fam, 1, RNH_UNICAST, index(), nullptr, nullptr,
		    &nh), 0);
	}
	~ce() { (void)vpls_CE_nexthop_record(&fam, 3); }
	int join() { return vpls_CE_nexthop_record(&fam, 1); }
	int leave() { return vpls_CE_nexthop_record(&fam, 3); }
};

// The ifstate layer as far as flooding sees it: attached next hops are
// published at once.
rts_ifstate *const published = reinterpret_cast<rts_ifstate *>(uintptr_t(0x10));
const rnh_report_hooks publish_hooks = [] {
	rnh_report_hooks h = {};
	h.ifstate_attach = [](rnh *nh) { nh->rnh_ifstate = published; };
	h.ifstate_detach = [](rnh *nh) { nh->rnh_ifstate = nullptr; };
	return h;
}();

class LineCards : public ::testing::Test {
protected:
	const rnh_report_hooks *saved_hooks = nullptr;
	rtb *priv = nullptr;
	char inst_name[32] = {};
	std::unique_ptr<added_instance> inst;
	int saved_lcs = 0, saved_ports = 0;
	void SetUp() override
	{
		saved_lcs = vlx_override_lcs_per_nic;
		saved_ports = vlx_override_ports_per_lc;
		vlx_override_lcs_per_nic = 4;
		vlx_override_ports_per_lc = 10;
		vpls_user_flood_nh_on = 0;
		saved_hooks = rnh_reports;
		rnh_reports = &publish_hooks;
		// The private table stays for the process: a dropped table's index
		// is not given out again while its records are held.
		static rtb *made = nettest::add_table({VPLS_AF, 1, "__velorin_private1__", 0, 0,
		    RNH_DISCARD});
		priv = made;
		ASSERT_NE(priv, nullptr);
		static int serial;
		std::snprintf(inst_name, sizeof inst_name, "lc-test-%d", ++serial);
		inst = std::make_unique<added_instance>(inst_name);
		(void)bridge_lc_register(lc_instance_for_ifl,
		    vlx_lcs_per_nic() * int(vlx_router_max_fpc_slots));
	}
	void TearDown() override
	{
		inst.reset();
		(void)bridge_lc_register(nullptr, 0);
		vpls_user_flood_nh_on = 1;
		rnh_reports = saved_hooks;
		vlx_override_lcs_per_nic = saved_lcs;
		vlx_override_ports_per_lc = saved_ports;
	}
	vpls_rtb_aux *aux() { return get_vpls_rtb_aux(inst->index()); }
	rnh *lc_flood() { return aux()->vra_lc_flood.nh; }
	// An lc device and its unit 32769 with the family the master adds.
	ifd *make_lc(const char *name)
	{
		lc_request rq;
		ifd *d = nullptr;
		EXPECT_EQ(rq.add(name, &d), 0) << name;
		return d;
	}
	void drop_lc(ifd *d)
	{
		ifl *u = ifl_findnext(d, nullptr);
		ASSERT_NE(u, nullptr);
		ASSERT_EQ(if_pfe_lc_iflconfig(d, u, 3, nullptr, nullptr), 0);
		ASSERT_EQ(if_pfe_lc_ifdconfig(d, 3, nullptr), 0);
	}
	static iff *family_of(ifd *d)
	{
		ifl *u = ifl_findnext(d, nullptr);
		return u != nullptr ? iff_find(u, VPLS_AF) : nullptr;
	}
};

TEST_F(LineCards, BadDeviceAddsLeaveNothing)
{
	ifd *d = nullptr;
	lc_request none(false);
	EXPECT_EQ(none.add("lc-0/0/0", &d), EINVAL);
	char name[32];
	std::snprintf(name, sizeof name, "lc-%u/0/0", unsigned(vlx_router_max_fpc_slots));
	lc_request rq;
	EXPECT_EQ(rq.add(name, &d), EINVAL);
	EXPECT_EQ(ifd_find(name, int(std::strlen(name))), nullptr);
	EXPECT_EQ(ifd_find("lc-0/0/0", 8), nullptr);
}

TEST_F(LineCards, TheMasterMakesTheUnitAndItsFamilyRegistersTheInstance)
{
	ifd *d = make_lc("lc-2/1/0");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->ifd_type, LC_PORTTYPE);
	EXPECT_EQ(d->ifd_devflags, 3);
	ifl *u = ifl_findnext(d, nullptr);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->ifl_unit, LC_UNIT);
	EXPECT_EQ(u->ifl_encaps, LC_ENCAPS);
	EXPECT_EQ(u->ifl_linkkind, LC_UNIT_KIND);
	iff *f = family_of(d);
	ASSERT_NE(f, nullptr);
	// FPC 2 with four line cards each, PIC 1: instance 9, token 10.
	const int i = 2 * 4 + 1;
	EXPECT_EQ(lc_instance_for_ifl(u), i);
	EXPECT_EQ(instance_to_lc[i].family, f);
	ASSERT_NE(instance_to_lc[i].nh, nullptr);
	EXPECT_EQ(vpls_iff_aux_get(u->ifl_index)->viff_token, uint32_t(i + 1));
	EXPECT_NE(f->iff_flags & VPLS_IFF_TOKEN, 0u);
	ASSERT_NE(instance_to_lc[i].route, nullptr);
	EXPECT_EQ(instance_to_lc[i].route->rt_type, 7);
	EXPECT_EQ(instance_to_lc[i].route->rt_flags, VPLS_RTF_TOKEN_ROUTE);
	// The rewrite every unit takes: eight zero bytes.
	uint8_t len = 0;
	const uint8_t *rw = if_pfe_lc_getrewrite(u, &len);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(len, LC_REWRITE_LEN);
	EXPECT_EQ(std::vector<uint8_t>(rw, rw + len), std::vector<uint8_t>(8, 0));
	// Another family is refused; the next hop is unicast only and kept.
	iff_req other = {};
	other.af = 2;
	EXPECT_EQ(if_pfe_lc_iffconfig(u, nullptr, 1, &other, nullptr, nullptr), EPROTONOSUPPORT);
	rnh *a = nullptr, *b = nullptr;
	EXPECT_EQ(lc_nhrequest(f, 1, RNH_FLOOD, 0, nullptr, nullptr, &a), EINVAL);
	EXPECT_EQ(lc_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &a), 0);
	EXPECT_EQ(lc_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &b), 0);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a, instance_to_lc[i].nh);
	// The device goes only after its unit; the unit takes the instance.
	EXPECT_EQ(if_pfe_lc_ifdconfig(d, 3, nullptr), EBUSY);
	drop_lc(d);
	EXPECT_EQ(instance_to_lc[i].family, nullptr);
	EXPECT_EQ(instance_to_lc[i].nh, nullptr);
	EXPECT_EQ(ifd_find("lc-2/1/0", 8), nullptr);
}

TEST_F(LineCards, TheFloodHoldsEachCardOnceWhileItHostsACe)
{
	ifd *card0 = make_lc("lc-0/0/0"), *card1 = make_lc("lc-0/1/0");
	ASSERT_NE(card0, nullptr);
	ASSERT_NE(card1, nullptr);
	const uint32_t nh0 = instance_to_lc[0].nh->rnh_index, nh1 = instance_to_lc[1].nh->rnh_index;
	ce a("ge-0/0/1", inst->index(), 0, 0), b("ge-0/0/2", inst->index(), 0, 0),
	    c("ge-0/1/1", inst->index(), 0, 1);
	ASSERT_EQ(a.join(), 0);
	ASSERT_EQ(b.join(), 0);
	EXPECT_EQ(members(lc_flood()), (std::vector<uint32_t>{nh0}));
	EXPECT_EQ(aux()->vra_lc_members[0], 2u);
	ASSERT_EQ(c.join(), 0);
	EXPECT_EQ(members(lc_flood()), (std::vector<uint32_t>{nh0, nh1}));
	EXPECT_EQ(lc_flood()->rnh_ifstate, published);
	ASSERT_NE(aux()->vra_lc_flood.route, nullptr);
	EXPECT_EQ(aux()->vra_lc_flood.route->rt_nh, lc_flood());
	EXPECT_EQ(aux()->vra_lc_flood.route->rt_type, 3);
	EXPECT_EQ(aux()->vra_lc_flood.route->rt_plen, VPLS_TOKEN_PLEN);
	// One CE of card 0 leaves: the card stays; both leave: it goes.
	ASSERT_EQ(a.leave(), 0);
	EXPECT_EQ(members(lc_flood()), (std::vector<uint32_t>{nh0, nh1}));
	ASSERT_EQ(b.leave(), 0);
	EXPECT_EQ(members(lc_flood()), (std::vector<uint32_t>{nh1}));
	ASSERT_EQ(c.leave(), 0);
	EXPECT_EQ(lc_flood(), nullptr);
	EXPECT_EQ(aux()->vra_lc_flood.route, nullptr);
	drop_lc(card0);
	drop_lc(card1);
}

TEST_F(LineCards, ACeBeforeItsCardIsCountedAndJoinsWhenTheCardComes)
{
	ce a("ge-0/2/1", inst->index(), 0, 2);
	ASSERT_EQ(a.join(), 0);
	EXPECT_EQ(aux()->vra_lc_members[2], 1u);
	EXPECT_EQ(lc_flood(), nullptr);
	ifd *card = make_lc("lc-0/2/0");
	ASSERT_NE(card, nullptr);
	EXPECT_EQ(members(lc_flood()), (std::vector<uint32_t>{instance_to_lc[2].nh->rnh_index}));
	// The card goes first: the table's flood goes with it, the count stays.
	drop_lc(card);
	EXPECT_EQ(lc_flood(), nullptr);
	EXPECT_EQ(aux()->vra_lc_members[2], 1u);
	ASSERT_EQ(a.leave(), 0);
	EXPECT_EQ(aux()->vra_lc_members[2], 0u);
	// Unregistering what is not registered changes nothing.
	bridge_lc_instance_unregister(2);
	EXPECT_EQ(instance_to_lc[2].family, nullptr);
}

TEST_F(LineCards, WithoutLineCardsCesLeaveTheFloodsAlone)
{
	vlx_override_lcs_per_nic = 0;
	ce a("ge-0/0/5", inst->index(), 0, 0);
	// No cards: the product's count reads 0 unless overridden.
	if (vlx_lcs_per_nic() != 0)
		GTEST_SKIP() << "this product type has line cards";
	ASSERT_EQ(a.join(), 0);
	EXPECT_EQ(aux()->vra_lc_members[0], 0u);
	ASSERT_EQ(a.leave(), 0);
}

TEST(LcModule, CannotBeUnloaded)
{
	EXPECT_EQ(if_pfe_lc_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_lc_modevent(nullptr, 7, nullptr), EOPNOTSUPP);
}

} // namespace
