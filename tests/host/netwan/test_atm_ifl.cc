// Units of ATM devices through the layer's unit method: the add's
// refusals leave nothing behind, circuits and cross-connects opened by
// encapsulation and card generation, the unit's changes and delete, the
// CCC-down state and the family dispatch.

#include "atm_fixture.h"
#include "atm_unit_rq.h"

#include <algorithm>
#include <string>

#include "idl/ifl_idl.h"
#include "machine/host_console.h"
#include "net/if_fambind.h"
#include "net/if_wan_media.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_wan.h"
#include "netwan/if_mlppp.h"
#include "netwan/atmpfe/if_pfe_atm.h"
#include "netpfe/if/if_pfe_ccc_status.h"
#include "net/ml/if_mlops.h"
#include "net/ml/if_mlsubr.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "net/if_gen.h"
#include "net/net_request.h"
#include "vlx/vlx_caps.h"

namespace atmtest {
namespace {

bool
console_has(const std::string &s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

size_t
console_count(const std::string &s)
{
	const std::string t = host_console_text();
	size_t n = 0;
	for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1))
		n++;
	return n;
}

constexpr uint32_t P2P = ATM_IFL_P2P, MULTI = ATM_IFL_MULTI;
constexpr uint16_t ATM_PVC = 8;

struct AtmIfl : ::testing::Test {
	void SetUp() override
	{
		use_fake_clock();
		cninit();
		host_console_clear();
		card = fake_card{};
	}
	static ifl *add(atm_dev &d, unit_rq &rq, int *error = nullptr)
	{
		ifl *l = nullptr;
		const int e = atm_iflconfig(&d.dev, nullptr, 1, &rq.msg, &l);
		if (error != nullptr)
			*error = e;
		else
			EXPECT_EQ(e, 0);
		return l;
	}
	static void del(ifl *l) { EXPECT_EQ(atm_iflconfig(l->ifl_ifd, l, 3, nullptr, nullptr), 0); }
	static size_t card_ops(int op)
	{
		size_t n = 0;
		for (const auto &c : card.calls)
			n += c.op == op;
		return n;
	}
};

TEST_F(AtmIfl, RefusedAddsLeaveNoUnitNoCircuitAndSayWhy)
{
	vinfo cbr, trunk, plain;
	cbr.shaping(1, 100000, 90000, 10);
	trunk.flags(VI_TRUNK1);
	struct row {
		const char *what;
		uint32_t flags;
		uint8_t encaps;
		uint8_t portmode;
		const vinfo *params;
		int sdl;		// 0 no address, 1 good, 2 foreign type, 3 too short
		int card_result;
		int error;
		const char *message;	// null: refused without a line
	} rows[] = {
	    {"p2p and multipoint", P2P | MULTI, 2, 0, nullptr, 1, 0, EINVAL, "flags p2p+nomulti"},
	    {"p2p without address", P2P, 2, 0, nullptr, 0, 0, EDESTADDRREQ,
	     "p2p dest address required"},
	    {"neither without address", 0, 2, 0, nullptr, 0, 0, EDESTADDRREQ,
	     "multi address required"},
	    {"frame-relay address", P2P, 2, 0, nullptr, 2, 0, EINVAL, "sdl address length 4 no less"},
	    {"three-byte address", P2P, 2, 0, nullptr, 3, 0, EINVAL, "sdl address length 3 no less"},
	    {"constant rate, sustained below peak", P2P, 2, 0, &cbr, 1, 0, EINVAL, nullptr},
	    {"cell relay on a trunk port, circuit not trunk", P2P, 32, 0x40, &plain, 1, 0,
	     EPROTONOSUPPORT, "ifd(Trunk) and VCI(non-Trunk) modes not in sync"},
	    {"trunk circuit on a plain port", P2P, 32, 0x10, &trunk, 1, 0, EPROTONOSUPPORT,
	     "ifd(non-Trunk) and VCI(Trunk) modes not in sync"},
	    {"the card refuses", P2P, 2, 0, nullptr, 1, ENOSPC, ENOSPC, nullptr},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		host_console_clear();
		atm_dev d("at-1/0/0", 0);
		d.dev.ifd_encaps = ATM_PVC;
		d.a->aifd_portmode = r.portmode;
		card.add_result = r.card_result;
		unit_rq rq(5, r.flags, r.encaps);
		if (r.sdl == 1)
			rq.addr(1, 32, r.params != nullptr ? r.params->b : nullptr);
		else if (r.sdl == 2)
			rq.addr(1, 32, nullptr, 32);
		else if (r.sdl == 3)
			rq.addr(1, 32, nullptr, 37, 3);
		int e = 0;
		EXPECT_EQ(add(d, rq, &e), nullptr);
		EXPECT_EQ(e, r.error);
		if (r.message != nullptr)
			EXPECT_TRUE(console_has(r.message)) << host_console_text();
		EXPECT_EQ(ifl_find(&d.dev, 5), nullptr);
		EXPECT_EQ(d.a->aifd_tree, nullptr);
		EXPECT_EQ(d.a->aifd_subscribedbw, 0u);
	}
}

TEST_F(AtmIfl, CircuitsOpenWithTheirCookieAndHeaderByGeneration)
{
	for (uint8_t gen : {0, 1}) {
		SCOPED_TRACE(gen);
		card = fake_card{};
		atm_dev d("at-2/0/0", gen);
		d.dev.ifd_encaps = ATM_PVC;
		// Encapsulation 0 is routed LLC/SNAP.
		unit_rq p2p(1, P2P, 0);
		p2p.addr(1, 32);
		ifl *l = add(d, p2p);
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(l->ifl_encaps, ATMU_SNAP);
		EXPECT_EQ(ifl_find(&d.dev, 1), l);
		const aifl *u = atm_ifl(l);
		ASSERT_NE(u, nullptr);
		EXPECT_EQ(u->anhrw_data, 0x00010000u);
		EXPECT_EQ(u->rxcookie, u->anhrw_data);
		EXPECT_EQ(atm_ifl_cookie(l), u->anhrw_data);
		EXPECT_EQ(u->anhrwlen, gen ? 8 : 4);
		vpci_node *n = vpci_node_from_vpci_tree(l, u->anhrw_data);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->vn_vpci, 1u << 16 | 32);
		EXPECT_FALSE(n->vn_flags & VN_NOPTP);
		// A second-generation point-to-point unit waits for its circuit's
		// reply down; the first generation's cookie is final at once.
		EXPECT_EQ(l->ifl_flags & ATM_IFL_LINKDOWN, gen ? 1u : 0u);

		// A unit neither point-to-point nor multipoint marks its circuit;
		// a multipoint unit without address opens none.
		unit_rq plain(2, 0, ATMU_VCMUX);
		plain.addr(1, 33);
		ifl *l2 = add(d, plain);
		ASSERT_NE(l2, nullptr);
		vpci_node *n2 = vpci_node_from_vpci_tree(l2, atm_ifl(l2)->anhrw_data);
		ASSERT_NE(n2, nullptr);
		EXPECT_TRUE(n2->vn_flags & VN_NOPTP);
		unit_rq multi(3, MULTI, 2);
		ifl *l3 = add(d, multi);
		ASSERT_NE(l3, nullptr);
		EXPECT_EQ(atm_ifl(l3)->anhrwlen, 0);
		EXPECT_EQ(card_ops(ATM_ADD_VC), 2u);

		// The same unit number twice is refused; deletes close the circuits.
		int e = 0;
		EXPECT_EQ(add(d, p2p, &e), nullptr);
		EXPECT_EQ(e, EEXIST);
		del(l3);
		del(l2);
		del(l);
		EXPECT_EQ(card_ops(ATM_DELETE_VC), 2u);
		EXPECT_EQ(d.a->aifd_tree, nullptr);
		EXPECT_EQ(ifl_find(&d.dev, 1), nullptr);
	}
}

TEST_F(AtmIfl, CellRelayUnitsBecomeCrossConnectsOfTheirKind)
{
	vinfo vp, trunk1, trunk2, vc;
	vp.flags(VI_VPXC);
	trunk1.flags(VI_TRUNK1);
	trunk2.flags(VI_TRUNK2);
	struct row {
		const char *what;
		uint8_t portmode;
		const vinfo *params;	// null: no address
		uint8_t kind, cellmode;
		int card_op;
	} rows[] = {
	    {"the whole port", 0x10, nullptr, ATM_XC_PORT, 2, ATM_ADD_CRPORT},
	    {"a virtual path", 0x20, &vp, ATM_XC_VP, 1, ATM_ADD_CRVPI},
	    {"a circuit", 0x00, &vc, ATM_XC_VC, 0, ATM_ADD_VC},
	    {"a trunk of the first trunk mode", 0x40, &trunk1, ATM_XC_TRUNK1, 4, ATM_ADD_VC},
	    {"a trunk of the second trunk mode", 0x80, &trunk2, ATM_XC_TRUNK2, 4, ATM_ADD_VC},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		card = fake_card{};
		atm_dev d("at-3/0/0", 0);
		d.dev.ifd_encaps = ATM_PVC;
		d.a->aifd_portmode = r.portmode;
		// A point-to-point cell-relay unit needs no address.
		unit_rq rq(7, P2P, ATMU_CELL_RELAY);
		if (r.params != nullptr)
			rq.addr(4, r.params == &vp ? 0 : 40, r.params->b);
		ifl *l = add(d, rq);
		ASSERT_NE(l, nullptr);
		const aifl *u = atm_ifl(l);
		EXPECT_EQ(u->al_xckind, r.kind);
		EXPECT_EQ(u->al_cellmode & 0x7, r.cellmode);
		EXPECT_EQ(card_ops(r.card_op), 1u);
		// The port modes bundle cells by the device's defaults.
		if (r.cellmode == 2 || r.cellmode == 4) {
			EXPECT_EQ(u->al_cbsize, 1);
			EXPECT_EQ(u->al_cbtimeout, 125);
		}
		// First-generation cell relay: class bits 100 in the channel
		// cookie, the receive cookie as the card gave it.
		const auto *c = reinterpret_cast<const uint8_t *>(&u->anhrw_data);
		EXPECT_EQ(c[0] & 0xe0, 0x80);
		EXPECT_EQ(reinterpret_cast<const uint8_t *>(&u->rxcookie)[0] & 0x80, 0);
		EXPECT_TRUE(atm_ifl_is_ccc_tcc_vpls(l));
		del(l);
		const int del_op = r.kind == ATM_XC_PORT ? ATM_DELETE_CRPORT :
		    r.kind == ATM_XC_VP ? ATM_DELETE_CRVPI : ATM_DELETE_VC;
		EXPECT_EQ(card_ops(del_op), 1u);
	}
}

TEST_F(AtmIfl, CellBundleParametersOnlyInBundlingCellModes)
{
	vinfo v;
	v.b[VINFO_CBSIZE] = 9;
	v.put16(VINFO_CBTIMEOUT, 300);
	for (uint8_t mode : {0x10, 0x00}) {
		SCOPED_TRACE(int(mode));
		host_console_clear();
		atm_dev d("at-3/1/0", 0);
		d.dev.ifd_encaps = ATM_PVC;
		d.a->aifd_portmode = mode;
		unit_rq rq(1, P2P, ATMU_CELL_RELAY);
		rq.addr(0, 40, v.b);
		ifl *l = add(d, rq);
		ASSERT_NE(l, nullptr);
		const aifl *u = atm_ifl(l);
		EXPECT_EQ(u->al_cbsize, mode ? 9 : 0);
		EXPECT_EQ(u->al_cbtimeout, mode ? 300 : 0);
		EXPECT_EQ(console_has("cell bundle size is valid for L2 circuit cell mode only"), !mode);
		EXPECT_EQ(console_has("cell bundle timeout is valid for L2 circuit cell mode only"),
		    !mode);
		del(l);
	}
}

ifl *downed;
int down_to;

int
record_down(ifd *, ifl *l, int down)
{
	downed = l;
	down_to = down;
	return 0;
}

// The request's MTU-and-encapsulation record: the first type byte is the
// unit's option byte, the second its encapsulation; zeros give 1 and SNAP.
TEST_F(AtmIfl, RecordGivesOptionByteThenEncapsulation)
{
	atm_dev d("at-4/0/1", 0);
	d.dev.ifd_encaps = ATM_PVC;
	unit_rq rq(3, P2P, ATMU_VCMUX);
	rq.params[4] = 7;
	rq.addr(2, 40);
	ifl *l = add(d, rq);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->ifl_enctype, 7);
	EXPECT_EQ(l->ifl_encaps, ATMU_VCMUX);
	unit_rq plain(4, P2P, 0);
	plain.addr(2, 41);
	ifl *p = add(d, plain);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->ifl_enctype, 1);
	EXPECT_EQ(p->ifl_encaps, ATMU_SNAP);
	del(p);
	del(l);
}

TEST_F(AtmIfl, ChangesAndDeleteWithFamilies)
{
	atm_dev d("at-4/0/0", 0);
	d.dev.ifd_encaps = ATM_PVC;
	d.a->aifd_ifl_down = record_down;
	unit_rq rq(3, P2P, 2);
	rq.addr(2, 40);
	ifl *l = add(d, rq);
	ASSERT_NE(l, nullptr);

	// The administrative bit reaches the unit-down hook.
	downed = nullptr;
	unit_rq down(3, P2P | ATM_IFL_ADMINDOWN, 2);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &down.msg, nullptr), 0);
	EXPECT_EQ(downed, l);
	EXPECT_EQ(down_to, 1);
	EXPECT_TRUE(l->ifl_flags & ATM_IFL_ADMINDOWN);
	downed = nullptr;
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &down.msg, nullptr), 0);
	EXPECT_EQ(downed, nullptr);	// unchanged: the hook is not told

	// With a family: the shape may not change and the unit stays.
	iff fam = {};
	l->ifl_families = &fam;
	unit_rq multi(3, MULTI, 2);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &multi.msg, nullptr), EINVAL);
	unit_rq both(3, P2P | MULTI, 2);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &both.msg, nullptr), EINVAL);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 3, nullptr, nullptr), EISCONN);
	EXPECT_EQ(ifl_find(&d.dev, 3), l);
	EXPECT_EQ(card_ops(ATM_DELETE_VC), 0u);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 9, &rq.msg, nullptr), EOPNOTSUPP);
	l->ifl_families = nullptr;
	// Without families the unit may become multipoint; its delete still
	// closes the circuit it opened as point-to-point.
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &multi.msg, nullptr), 0);
	EXPECT_TRUE(l->ifl_flags & ATM_IFL_MULTI);
	del(l);
	EXPECT_EQ(card_ops(ATM_DELETE_VC), 1u);
	EXPECT_EQ(d.a->aifd_tree, nullptr);
}

// A change carrying new rates for the unit's circuit re-shapes it on the
// card and keeps the new block as the unit's; one with the same rates
// asks the card nothing; another shaping class is refused, and changes
// nothing else the request asks.
TEST_F(AtmIfl, AChangesRatesReachTheUnitsCircuit)
{
	atm_dev d("at-4/0/2", 0);
	vinfo p;
	p.shaping(2, 2000000, 1000000, 10);
	unit_rq rq(5, P2P, 2);
	rq.addr(2, 44, p.b);
	ifl *l = add(d, rq);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(d.a->aifd_subscribedbw, 1000000u);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &rq.msg, nullptr), 0);
	EXPECT_EQ(card_ops(ATM_CHANGE_VC), 0u);

	vinfo faster;
	faster.shaping(2, 4000000, 3000000, 10);
	unit_rq up(5, P2P, 2);
	up.addr(2, 44, faster.b);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &up.msg, nullptr), 0);
	EXPECT_EQ(card_ops(ATM_CHANGE_VC), 1u);
	EXPECT_EQ(d.a->aifd_subscribedbw, 3000000u);
	const aifl *u = atm_ifl(l);
	ASSERT_NE(u->al_lladdr, nullptr);
	EXPECT_EQ(vinfo_u32(u->al_lladdr + 4, VINFO_SUSTAIN), 3000000u);

	vinfo other;
	other.shaping(1, 4000000, 4000000, 10);
	// Refused with the unit taken down in the same request: the unit
	// stays up (the circuit is asked first).
	unit_rq cls(5, P2P | ATM_IFL_ADMINDOWN, 2);
	cls.addr(2, 44, other.b);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &cls.msg, nullptr), EINVAL);
	EXPECT_EQ(vinfo_u32(u->al_lladdr + 4, VINFO_SUSTAIN), 3000000u);
	EXPECT_FALSE(l->ifl_flags & ATM_IFL_ADMINDOWN);
	del(l);
	EXPECT_EQ(d.a->aifd_subscribedbw, 0u);
}

// A PPP unit's change that turns its keepalives on or off sets or clears
// the unit's keepalive state, the unit's own reset needing no device.
TEST_F(AtmIfl, APppUnitsKeepalivesFollowItsCircuitParameters)
{
	atm_dev d("at-4/1/3", 0);
	d.dev.ifd_encaps = ATM_PVC;
	vinfo none, ka;
	ka.flags(VI_PPPKA);
	unit_rq rq(6, P2P, ATMU_PPP_LLC);
	rq.addr(1, 35, none.b);
	ifl *l = add(d, rq);
	ASSERT_NE(l, nullptr);
	ASSERT_NE(sppp_of(l->ifl_index), nullptr);
	const aifl *u = atm_ifl(l);
	EXPECT_FALSE(u->al_pppstate & 0x01);
	unit_rq on(6, P2P, ATMU_PPP_LLC);
	on.addr(1, 35, ka.b);
	ASSERT_EQ(atm_iflconfig(&d.dev, l, 2, &on.msg, nullptr), 0);
	EXPECT_TRUE(u->al_pppstate & 0x01);
	unit_rq off(6, P2P, ATMU_PPP_LLC);
	off.addr(1, 35, none.b);
	ASSERT_EQ(atm_iflconfig(&d.dev, l, 2, &off.msg, nullptr), 0);
	EXPECT_FALSE(u->al_pppstate & 0x01);
	del(l);
}

ifl *mlbundle_unit;
ml_bundle *mlbundle_area;
ml_bundle *
mlbundle_of(const ifl *l)
{
	return l == mlbundle_unit ? mlbundle_area : nullptr;
}

// A multilink PPP-over-ATM member's information ends with its link
// entries: its link index in the bundle (kind 4, slot 19), as a serial
// member's does; a plain PPP unit has none.
TEST_F(AtmIfl, AMultilinkMembersInformationCarriesItsLinkIndex)
{
	ifd mldev = {};
	strcpy(mldev.ifd_name, "ml-0/0/1");
	ASSERT_EQ(ifd_attach(&mldev), 0);
	ifl bundle = {};
	bundle.ifl_unit = 7;
	ASSERT_EQ(ifl_attach(&mldev, &bundle, 0), 0);
	ml_bundle b = {};
	ASSERT_EQ(ml_bundle_init(&b, &bundle, 23), 0);
	b.mb_kind = 15;
	mlbundle_unit = &bundle;
	mlbundle_area = &b;
	ml_bundle_of = mlbundle_of;
	ml_member_of = mlppp_member_of;
	ml_bundle_name name = {};
	memcpy(name.mbn_name, "ml-0/0/1.7", 10);
	name.mbn_len = 10;

	atm_dev d("at-4/2/0", 0);
	d.dev.ifd_encaps = ATM_PVC;
	unit_rq rq(8, P2P, ATMU_PPP_MLLLC), plain(9, P2P, ATMU_PPP_LLC);
	rq.addr(1, 36);
	plain.addr(1, 37);
	ifl *l = add(d, rq), *m = add(d, plain);
	ASSERT_TRUE(l && m);
	sppp *sp = sppp_of(l->ifl_index);
	ASSERT_NE(sp, nullptr);
	const int bare = if_pfe_atm_linfo(l, nullptr, 0);
	EXPECT_EQ(bare, if_pfe_atm_linfo(m, nullptr, 0));
	sp->pp_bundle_name = &name;
	ASSERT_EQ(ml_link_bitstring_op(&b, l->ifl_index, ML_OP_ADD, &sp->pp_linkidx, 0), 0);
	const int len = if_pfe_atm_linfo(l, nullptr, 0);
	ASSERT_GT(len, bare);
	bytes info(size_t(len), 0xee);
	ASSERT_EQ(if_pfe_atm_linfo(l, info.data(), 0), len);
	bool found = false;
	for (size_t at = size_t(bare); at + 4 <= info.size();) {
		uint16_t type, tlen;
		memcpy(&type, &info[at], 2);
		memcpy(&tlen, &info[at + 2], 2);
		if (tlen < 4 || at + tlen > info.size())
			break;
		if (type == 104)
			for (size_t i = at + 4; i + 12 <= at + tlen; i += 12) {
				if_obj_entry e;
				memcpy(&e, &info[i], 12);
				found |= e.kind == 4 && e.slot == 19 && e.value == uint32_t(sp->pp_linkidx);
			}
		at += (tlen + 3u) & ~3u;
	}
	EXPECT_TRUE(found);
	EXPECT_EQ(if_pfe_atm_linfo(m, nullptr, 0), bare);

	EXPECT_EQ(ml_link_bitstring_op(&b, l->ifl_index, ML_OP_DELETE, &sp->pp_linkidx, 0), 0);
	sp->pp_bundle_name = nullptr;
	ml_bundle_of = nullptr;
	ml_member_of = nullptr;
	del(l);
	del(m);
	ifl_detach(&bundle);
	ifd_detach(&mldev);
}

// PPPoE sessions riding on a unit hear of its delete before it goes, and
// only a delete that takes the unit tells them.
TEST_F(AtmIfl, ADeletedUnitTellsThePppoeSessionsOnIt)
{
	static std::vector<ifl *> told;
	told.clear();
	auto *saved = wan_pppoe_carrier_deleted;
	wan_pppoe_carrier_deleted = [](ifl *under) { told.push_back(under); };
	atm_dev d("at-4/0/0", 0);
	d.dev.ifd_encaps = ATM_PVC;
	unit_rq rq(3, P2P, 2);
	rq.addr(2, 40);
	ifl *l = add(d, rq);
	ASSERT_NE(l, nullptr);
	iff fam = {};
	l->ifl_families = &fam;
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 3, nullptr, nullptr), EISCONN);
	EXPECT_TRUE(told.empty());
	l->ifl_families = nullptr;
	del(l);
	EXPECT_EQ(told, std::vector<ifl *>{l});
	wan_pppoe_carrier_deleted = saved;
}

TEST_F(AtmIfl, CccDownIsSetAndClearedOnceEach)
{
	atm_dev d("at-5/0/0", 0);
	d.dev.ifd_encaps = ATM_PVC;
	struct row {
		const char *what;
		uint8_t portmode;
		const vinfo *params;
		const char *line;
	} rows[] = {
	    {"circuit", 0x00, nullptr, "setting CCC-Down status for (vpi=6 vci=50)"},
	    {"port", 0x10, nullptr, "setting CCC-Down status \n"},
	};
	uint32_t unit = 1;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		host_console_clear();
		d.a->aifd_portmode = r.portmode;
		unit_rq rq(unit++, P2P, ATMU_CELL_RELAY);
		if (r.portmode == 0)
			rq.addr(6, 50);
		ifl *l = add(d, rq);
		ASSERT_NE(l, nullptr);
		if (r.portmode != 0) {
			// The card's port node, as the media module inserts it.
			auto *n = static_cast<vpci_node *>(kernel::malloc(sizeof(vpci_node), M_DEVBUF,
			    M_NOWAIT | M_ZERO));
			n->vn_refcnt = 1;
			ASSERT_EQ(atm_add_vci_to_ifd(l, n, 0, &atm_ifl(l)->anhrw_data), 0);
		}
		vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
		ASSERT_NE(n, nullptr);
		atm_ifl_ccc_status_change(&d.dev, l, 1);
		atm_ifl_ccc_status_change(&d.dev, l, 1);
		EXPECT_EQ(console_count(r.line), 1u) << host_console_text();
		EXPECT_TRUE(l->ifl_flags & ATM_IFL_CCC_DOWN);
		EXPECT_TRUE(n->vn_flags & VN_CCC_DOWN);
		atm_ifl_ccc_status_change(&d.dev, l, 0);
		atm_ifl_ccc_status_change(&d.dev, l, 0);
		EXPECT_EQ(console_count("clearing CCC-Down status"), 1u);
		EXPECT_FALSE(l->ifl_flags & ATM_IFL_CCC_DOWN);
		EXPECT_FALSE(n->vn_flags & VN_CCC_DOWN);
		if (r.portmode != 0) {
			vpci_node *left = atm_delete_vci_from_ifd(l, atm_ifl(l)->anhrw_data);
			kernel::free(left, M_DEVBUF);
		}
		del(l);
	}
	// A unit without circuit has nothing to mark.
	host_console_clear();
	unit_rq multi(9, MULTI, ATMU_CCC);
	ifl *l = add(d, multi);
	ASSERT_NE(l, nullptr);
	atm_ifl_ccc_status_change(&d.dev, l, 1);
	EXPECT_TRUE(console_has("IFL not found"));
	EXPECT_FALSE(l->ifl_flags & ATM_IFL_CCC_DOWN);
	del(l);
}

// The engines' status reaches an ATM cross-connect through the pair the
// module registers; a unit of another encapsulation refuses it.
TEST_F(AtmIfl, EnginesCccStatusReachesTheUnitThroughTheCore)
{
	atm_ccc_boot(nullptr);
	atm_dev d("at-5/0/1", 0);
	d.dev.ifd_encaps = ATM_PVC;
	unit_rq xc(1, P2P, ATMU_CELL_RELAY);
	xc.addr(6, 51);
	ifl *l = add(d, xc);
	ASSERT_NE(l, nullptr);
	unit_rq plain_rq(2, P2P, ATMU_SNAP);
	plain_rq.addr(6, 52);
	ifl *plain = add(d, plain_rq);
	ASSERT_NE(plain, nullptr);
	ASSERT_FALSE(atm_ifl_is_ccc_tcc_vpls(plain));
	vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(if_pfe_ifl_ccc_status_apply(&d.dev, l, 1), 0);
	EXPECT_TRUE(l->ifl_flags & ATM_IFL_CCC_DOWN);
	EXPECT_TRUE(n->vn_flags & VN_CCC_DOWN);
	EXPECT_EQ(if_pfe_ifl_ccc_status_apply(&d.dev, l, 0), 0);
	EXPECT_FALSE(l->ifl_flags & ATM_IFL_CCC_DOWN);
	EXPECT_FALSE(n->vn_flags & VN_CCC_DOWN);
	const uint32_t before = plain->ifl_flags;
	EXPECT_EQ(if_pfe_ifl_ccc_status_apply(&d.dev, plain, 1), EOPNOTSUPP);
	EXPECT_EQ(plain->ifl_flags, before);
	del(plain);
	del(l);
}

TEST(AtmIflKind, CrossConnectEncapsulations)
{
	for (int e = 0; e < 256; e++) {
		ifl l = {};
		l.ifl_encaps = uint8_t(e);
		const bool want = e == 9 || e == 32 || e == 35 || e == 43 || e == 53 || e == 56;
		EXPECT_EQ(atm_ifl_is_ccc_tcc_vpls(&l), want) << e;
	}
}

iff made_family;
int bound_calls;
uint32_t bound_mtu;

int
bound(ifl *, iff *, int op, const iff_config_req *rq, iff **out, void *)
{
	bound_calls++;
	bound_mtu = rq->mtu;
	if (op == 1)
		*out = &made_family;
	return 0;
}

TEST_F(AtmIfl, FamiliesGoToTheirAtmBinding)
{
	constexpr uint8_t AF = 44;
	atm_dev d("at-6/0/0", 0);
	d.dev.ifd_encaps = ATM_PVC;
	unit_rq rq(1, P2P, 2);
	rq.addr(1, 32);
	ifl *l = add(d, rq);
	ASSERT_NE(l, nullptr);
	iff_req r = {};
	r.af = AF;
	r.mtu = 1500;
	iff *out = &made_family;
	EXPECT_EQ(atm_iffconfig(l, nullptr, 1, &r, &out, nullptr), EPFNOSUPPORT);
	EXPECT_EQ(out, nullptr);
	ASSERT_EQ(iff_binding_register(IFF_LINK_ATM, AF, bound), 0);
	EXPECT_EQ(atm_iffconfig(l, nullptr, 1, &r, &out, nullptr), 0);
	EXPECT_EQ(out, &made_family);
	EXPECT_EQ(bound_calls, 1);
	EXPECT_EQ(bound_mtu, 1500u);
	EXPECT_EQ(atm_iffconfig(l, nullptr, 1, nullptr, &out, nullptr), EINVAL);
	ASSERT_EQ(iff_binding_register(IFF_LINK_ATM, AF, nullptr), 0);
	// Only VPLS families have information.
	made_family.iff_af = 2;
	EXPECT_EQ(atm_iffinfo(1, &made_family, nullptr, 0), 0);
	del(l);
}

} // namespace
} // namespace atmtest

namespace atmtest {
namespace {

// The families read an ATM unit as the WAN media's services show it: a
// device of its generation's kind, the unit's VPI/VCI word, and the
// cookie header once the circuit's cookie is final.
TEST_F(AtmIfl, FamiliesSeeTheUnitsCookieHeaderOnceItIsFinal)
{
	if_wan_attach(nullptr);
	for (uint8_t gen : {0, 1}) {
		SCOPED_TRACE(gen);
		card = fake_card{};
		card.add_result = gen ? ATM_REPLY_PENDING : 0;
		atm_dev d("at-7/0/0", gen);
		d.dev.ifd_encaps = ATM_PVC;
		EXPECT_EQ(wan_kind_of(&d.dev), gen ? WAN_ATM2 : WAN_ATM1);
		unit_rq rq(1, P2P, 2);
		rq.addr(0x123, 0x4567);
		ifl *l = add(d, rq);
		ASSERT_NE(l, nullptr);
		const wan_unit *w = wan_unit_of(l);
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(w->wu_addr, 0x01234567u);
		vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
		ASSERT_NE(n, nullptr);
		// The second generation's cookie comes with the card's reply.
		EXPECT_EQ(w->wu_hdrlen, gen ? 0 : 4);
		EXPECT_EQ(bool(atm_ifl(l)->al_hdrvalid & AL_HDR_VALID), !gen);
		n->vn_cookie = __builtin_bswap32(0x8a0b0c0d);
		n->vn_cookie2 = __builtin_bswap32(0x01020304);
		atm_ifl_header_set(l, n);
		const bytes want = gen ? bytes{0x8a, 0x0b, 0x0c, 0x0d, 0x01, 0x02, 0x03, 0x04} :
		    bytes{0x8a, 0x0b, 0x0c, 0x0d};
		EXPECT_EQ(bytes(w->wu_hdr, w->wu_hdr + w->wu_hdrlen), want);
		EXPECT_TRUE(atm_ifl(l)->al_hdrvalid & AL_HDR_VALID);
		// A closed circuit leaves the families no header.
		atm_ifl_header_clear(l);
		EXPECT_EQ(w->wu_hdrlen, 0);
		EXPECT_FALSE(atm_ifl(l)->al_hdrvalid & AL_HDR_VALID);
		if (n->vn_pending != nullptr)
			atm_rem_from_pending_op_queue(n);
		del(l);
	}
}

} // namespace
} // namespace atmtest

namespace atmtest {
namespace {

struct cookie_call {
	ifl *l;
	uint32_t cookie;
	vpci_node *n;
};
std::vector<cookie_call> cookie_calls;

int
record_cookie(ifl *l, uint32_t cookie, vpci_node *n)
{
	cookie_calls.push_back({l, cookie, n});
	return 0;
}

// A backup opens a unit's circuit with the master's channel and takes
// over the master's cookie on a change, for its own unit's circuit only.
TEST_F(AtmIfl, ABackupTakesTheMastersChannelAndCookie)
{
	atm_dev d("at-8/0/0", 1);
	d.dev.ifd_encaps = ATM_PVC;
	d.a->aifd_update_cookie = record_cookie;
	cookie_calls.clear();
	uint8_t type = 0, flags = 0;
	void *slot = nullptr;
	const net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &slot};
	// The unit's replication slots: 2 the channel, 5 the cookie, 6 valid.
	if_obj_entry entries[IF_OBJ_IFL_SLOTS] = {};
	entries[2] = {IF_OBJ_IFL, 2, 0x00120000};
	net_req_set_addi(&req, entries);
	const net_request *saved = net_serving;
	net_serving = &req;
	vlx_cap_p->is_state_replica = 1;

	unit_rq rq(1, P2P, 2);
	rq.addr(1, 32);
	ifl *l = add(d, rq);
	ASSERT_NE(l, nullptr);
	EXPECT_TRUE(console_has("replicating ifl with channel 1179648"));
	vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
	ASSERT_NE(n, nullptr);
	// A backup's unit is not held down by this layer: the master says.
	EXPECT_FALSE(l->ifl_flags & ATM_IFL_LINKDOWN);

	// The master's cookie for the circuit of the channel.
	unit_rq change(1, P2P, 2);
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &change.msg, nullptr), 0);
	EXPECT_TRUE(cookie_calls.empty());	// no valid cookie carried: nothing taken
	entries[2].value = atm_ifl_cookie(l) >> 16;
	entries[5].value = 0xc0ffee00;
	entries[6].value = 1;
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &change.msg, nullptr), 0);
	ASSERT_EQ(cookie_calls.size(), 1u);
	EXPECT_EQ(cookie_calls[0].l, l);
	EXPECT_EQ(cookie_calls[0].cookie, 0xc0ffee00u);
	EXPECT_EQ(cookie_calls[0].n, n);
	// A channel of no circuit of this unit.
	entries[2].value = 0x777;
	EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &change.msg, nullptr), ENOENT);
	EXPECT_TRUE(console_has("couldn't find vpci node for ifl(at-8/0/0.1) channel handle 1911"));
	EXPECT_EQ(cookie_calls.size(), 1u);

	vlx_cap_p->is_state_replica = 0;
	net_serving = saved;
	del(l);
}

} // namespace
} // namespace atmtest

namespace atmtest {
namespace {

// PPP over ATM (VC-multiplexed, LLC and multilink LLC) runs the PPP
// layer's unit on the circuit: a record from add to delete, LCP initial
// (open at once on a unit that negotiates nothing); other encapsulations
// have none. A PPP unit's down goes to PPP, which says goodbye on a link
// that negotiates, not to the unit-down hook.
TEST_F(AtmIfl, PppUnitsCarryThePppLayersUnit)
{
	struct row {
		const char *what;
		uint8_t encaps;
		uint32_t flags;
		bool ppp;
		uint8_t lcp;
	} rows[] = {
	    {"routed LLC/SNAP", ATMU_SNAP, P2P, false, 0},
	    {"PPP, VC-multiplexed", ATMU_PPP_VCMUX, P2P, true, UPPP_ST_INITIAL},
	    {"PPP with LLC", ATMU_PPP_LLC, P2P, true, UPPP_ST_INITIAL},
	    {"multilink PPP with LLC", ATMU_PPP_MLLLC, P2P, true, UPPP_ST_INITIAL},
	    {"PPP with LLC, no negotiation", ATMU_PPP_LLC, P2P | UPPP_IFL_NONEG, true, UPPP_ST_OPEN},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		atm_dev d("at-4/1/0", 0);
		d.dev.ifd_encaps = ATM_PVC;
		d.a->aifd_ifl_down = record_down;
		unit_rq rq(5, r.flags, r.encaps);
		rq.addr(1, 33);
		ifl *l = add(d, rq);
		ASSERT_NE(l, nullptr);
		const uint32_t index = l->ifl_index;
		sppp *sp = sppp_of(index);
		ASSERT_EQ(sp != nullptr, r.ppp);
		if (sp != nullptr)
			EXPECT_EQ(sp->pp_lcp, r.lcp);
		sent.clear();
		downed = nullptr;
		unit_rq down(5, r.flags | ATM_IFL_ADMINDOWN, r.encaps);
		EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &down.msg, nullptr), 0);
		EXPECT_TRUE(l->ifl_flags & ATM_IFL_ADMINDOWN);
		EXPECT_EQ(downed != nullptr, !r.ppp);
		// A negotiating link's peer hears LCP Terminate-Request (code 5).
		const bool negotiates = r.ppp && !(r.flags & UPPP_IFL_NONEG);
		EXPECT_EQ(std::any_of(sent.begin(), sent.end(), [](const bytes &f) {
			for (size_t i = 0; i + 4 < f.size(); i++)
				if (f[i] == 0xc0 && f[i + 1] == 0x21 && f[i + 2] == 5)
					return true;
			return false;
		}), negotiates);
		// A request marked as carrying only the daemon's state changes no
		// flag of a PPP unit; on another unit the mark means nothing.
		unit_rq only(5, r.flags, r.encaps);
		only.params[4] = 0x10;
		EXPECT_EQ(atm_iflconfig(&d.dev, l, 2, &only.msg, nullptr), 0);
		EXPECT_EQ((l->ifl_flags & ATM_IFL_ADMINDOWN) != 0, r.ppp);
		del(l);
		EXPECT_EQ(sppp_of(index), nullptr);
		EXPECT_EQ(d.a->aifd_tree, nullptr);
	}
}

} // namespace
} // namespace atmtest
