// Source-MAC filters of Ethernet units with their policers: the policer
// operations between two blocks, a unit's list replacing its filters with
// the MAC filter messages the engine receives (adds, changes, deletes,
// the whole set for a unit new to the engine), and the lists refused
// before anything changes.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "ifjournal/ifs_if_records.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "sys/cons.h"
#include "sys/sysctl.h"
#include "net/if_var.h"
#include "netl2/if_pfe_ge.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "ge_peer_fixture.h"

namespace kernel {
inline bool
operator==(const emac_pol_op &a, const emac_pol_op &b)
{
	return memcmp(&a, &b, sizeof(a)) == 0;
}
} // namespace kernel

namespace kernel {
MALLOC_DECLARE(M_IFSTATE);
} // namespace kernel

namespace geemac {

using namespace kernel;
using bytes = std::vector<uint8_t>;

emac_policer
pol(uint8_t flags, uint32_t burst, uint32_t bw, uint8_t value = 0)
{
	return {flags, value, {0, 0}, burst, bw};
}

TEST(GeEmac, PolicerOperationsBetweenTwoBlocks)
{
	emac_policer_block a{}, b{};
	a.pb_pol[0] = pol(1, 10, 100);	// I-A
	a.pb_pol[1] = pol(1, 20, 200);	// I-P
	a.pb_pol[2] = pol(0, 30, 300);	// O-A, off
	b = a;
	b.pb_pol[1] = pol(0, 20, 200);	// I-P off
	b.pb_pol[2] = pol(1, 30, 300);	// O-A on
	b.pb_pol[0].ep_bandwidth = 111;	// I-A changed
	emac_pol_op ops[EMAC_POLICERS];
	struct row {
		const char *what;
		const emac_policer_block *old, *now;
		std::vector<emac_pol_op> want;
	} rows[] = {
	    {"only new: adds", nullptr, &a, {{1, 0, 0, 0, 10, 100}, {1, 1, 0, 0, 20, 200}}},
	    {"only old: deletes", &a, nullptr, {{2, 0, 0, 0, 10, 100}, {2, 1, 0, 0, 20, 200}}},
	    {"equal: nothing", &a, &a, {}},
	    {"each policer by itself", &a, &b,
		{{3, 0, 0, 0, 10, 111}, {2, 1, 0, 0, 20, 200}, {1, 2, 0, 0, 30, 300}}},
	};
	for (const row &r : rows) {
		const uint8_t n = if_pfe_emac_epol_mod(r.old, r.now, ops);
		EXPECT_EQ(std::vector<emac_pol_op>(ops, ops + n), r.want) << r.what;
	}
}

// A unit's filter message as the engine receives it.
struct emsg {
	uint32_t dev;
	uint16_t index, action, alen, chan;
	bytes mac;
	uint32_t unit;
	std::vector<std::vector<uint32_t>> ops;	// {op, index, value, burst, bandwidth}
	bool operator==(const emsg &) const = default;
};

std::vector<emsg>
messages()
{
	std::vector<emsg> out;
	for (const auto &w : gepeer::wires) {
		if (w.subtype != IF_MSG_MAC_FILTER)
			continue;
		const uint8_t *p = w.payload.data();
		emsg m{be32_get(p), be16_get(p + 4), be16_get(p + 6), be16_get(p + 8), be16_get(p + 10),
		    bytes(p + 12, p + 18), be32_get(p + 20), {}};
		EXPECT_EQ(w.payload.size(), 24u + 12u * p[19]);
		for (uint32_t i = 0; i < p[19] && 24 + 12 * (i + 1) <= w.payload.size(); i++) {
			const uint8_t *o = p + 24 + 12 * i;
			m.ops.push_back({o[0], o[1], o[2], be32_get(o + 4), be32_get(o + 8)});
		}
		out.push_back(m);
	}
	gepeer::wires.clear();
	return out;
}

// A unit list: {MAC last byte, policer block}.
bytes
unit_list(std::initializer_list<std::pair<uint8_t, emac_policer_block>> entries)
{
	bytes b(4, 0);
	const uint32_t n = uint32_t(entries.size());
	memcpy(b.data(), &n, 4);
	for (auto [last, block] : entries) {
		bytes e(60, 0);
		const uint8_t mac[6] = {0x00, 0x10, 0x20, 0x30, 0x40, last};
		memcpy(e.data(), mac, 6);
		memcpy(e.data() + 8, &block, sizeof(block));
		b.insert(b.end(), e.begin(), e.end());
	}
	return b;
}
bytes mac_of(uint8_t last) { return {0x00, 0x10, 0x20, 0x30, 0x40, last}; }

struct GeEmacUnit : ::testing::Test {
	gepeer::port_request req;
	pfe_peer *p = nullptr;
	ifd *d = nullptr;
	ifl *l = nullptr;
	ifl_msg um = {};
	rts_ifl_ifstate lrec{};
	rts_ifstate_client client{};

	void SetUp() override
	{
		host_mbuf_boot();
		gepeer::port_journal::init_registry();
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
		d = req.add("ge-0/0/6", 57, 0x66);
		ASSERT_NE(d, nullptr);
		um.iflm_unit = 0;
		ASSERT_EQ(ifl_request(nullptr, 1, d, 0, &um, &l), 0);
		// The unit's record, with one engine client to hand changes to.
		lrec.ifs.ifs_ident.type = IFS_TYPE_IFL;
		lrec.ifs.rts_ifs_ptr = &l->ifl_ifstate;
		l->ifl_ifstate = &lrec.ifs;
		rts_ifstate_substructs(&lrec.ifs)->init();
		client.id = 6;
		rts_ifstate_registry[IFS_TYPE_IFL].interested = 1ull << client.id;
		p->pfe_ifs_client = &client;
		lrec.ifs.rts_ifs_ops.chg = 1ull << client.id;
		gepeer::wires.clear();
	}
	void TearDown() override
	{
		if (l != nullptr) {
			rts_ifstate_substruct_release(&lrec.ifs, 1);
			l->ifl_ifstate = nullptr;
			EXPECT_EQ(ifl_request(nullptr, 3, d, 0, &um, nullptr), 0);
		}
		rts_ifstate_registry[IFS_TYPE_IFL].interested = 0;
		if (d != nullptr)
			EXPECT_EQ(req.remove(d), 0);
		pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
	}
	// The engine is handed the queued changes; they are then released.
	std::vector<emsg> update(int op = IFS_OP_CHG)
	{
		EXPECT_EQ(if_pfe_ge_ifl_update(l, op, p), 0);
		EXPECT_EQ(peer_flush(p), 0);
		lrec.ifs.rts_ifs_ops.chg = 0;
		rts_ifstate_substruct_release(&lrec.ifs, 0);
		lrec.ifs.rts_ifs_ops.chg = 1ull << client.id;
		return messages();
	}
	// The engine is handed the queued changes; the record is released only
	// when asked (every peer acknowledged).
	std::vector<emsg> deliver(bool release)
	{
		EXPECT_EQ(if_pfe_ge_ifl_update(l, IFS_OP_CHG, p), 0);
		EXPECT_EQ(peer_flush(p), 0);
		if (release) {
			lrec.ifs.rts_ifs_ops.chg = 0;
			rts_ifstate_substruct_release(&lrec.ifs, 0);
			lrec.ifs.rts_ifs_ops.chg = 1ull << client.id;
		}
		return messages();
	}
	// Whether each filter's pending change is one the unit's record holds.
	bool pending_changes_held()
	{
		const ge_ifl_config *c = if_pfe_get_ge_ifl_config(l, false);
		rts_ifstate_substruct_list *q = rts_ifstate_substructs(&lrec.ifs);
		for (const emac_filter *f = c != nullptr ? c->gc_emac : nullptr; f != nullptr;
		     f = f->ef_next) {
			bool held = f->ef_pending == nullptr;
			for (rts_ifstate_substruct *n = q->tqh_first; n != nullptr && !held; n = q->next(n))
				held = n == f->ef_pending;
			if (!held)
				return false;
		}
		return true;
	}
	int apply(const bytes &list) { return if_pfe_emac_filters_proc(d, l, list.data(), uint32_t(list.size())); }
	uint16_t chan() const { return ge_mac_channel(d, l); }
};

TEST_F(GeEmacUnit, AListAddsChangesAndDeletesFiltersWithTheirPolicers)
{
	emac_policer_block ia_op{};
	ia_op.pb_pol[0] = pol(1, 1000, 64000, 7);	// I-A
	ia_op.pb_pol[3] = pol(1, 2000, 128000);	// O-P
	ASSERT_EQ(apply(unit_list({{0x02, ia_op}})), 0);
	const uint32_t dev = d->ifd_index, unit = l->ifl_index;
	EXPECT_EQ(update(), (std::vector<emsg>{{dev, 0xffff, EMAC_ACTION_ADD, 6, chan(), mac_of(2),
	    unit, {{1, 0, 7, 1000, 64000}, {1, 3, 0, 2000, 128000}}}}));
	// Only O-P's bandwidth changes: one change operation.
	emac_policer_block changed = ia_op;
	changed.pb_pol[3].ep_bandwidth = 256000;
	ASSERT_EQ(apply(unit_list({{0x02, changed}})), 0);
	EXPECT_EQ(update(), (std::vector<emsg>{{dev, 0xffff, EMAC_ACTION_CHANGE, 6, chan(),
	    mac_of(2), unit, {{3, 3, 0, 2000, 256000}}}}));
	// The same list again changes nothing.
	ASSERT_EQ(apply(unit_list({{0x02, changed}})), 0);
	EXPECT_TRUE(update().empty());
	// A second filter, and the first dropped: its policers are deleted.
	ASSERT_EQ(apply(unit_list({{0x01, emac_policer_block{}}})), 0);
	EXPECT_EQ(emac_filters_cntlen(l), 8u + 60u);
	EXPECT_EQ(update(), (std::vector<emsg>{
	    {dev, 0xffff, EMAC_ACTION_DELETE, 6, chan(), mac_of(2), unit,
		{{2, 0, 7, 1000, 64000}, {2, 3, 0, 2000, 256000}}},
	    {dev, 0xffff, EMAC_ACTION_ADD, 6, chan(), mac_of(1), unit, {}}}));
	// An empty list deletes everything.
	ASSERT_EQ(apply(unit_list({})), 0);
	EXPECT_EQ(emac_filters_cntlen(l), 8u);
	EXPECT_EQ(update().size(), 1u);
}

TEST_F(GeEmacUnit, AChangeBeforeTheEngineHeardOfTheAddTravelsAsOne)
{
	emac_policer_block a{};
	a.pb_pol[1] = pol(1, 5, 50);
	ASSERT_EQ(apply(unit_list({{0x03, a}})), 0);
	a.pb_pol[1].ep_burst = 6;
	ASSERT_EQ(apply(unit_list({{0x03, a}})), 0);
	const auto got = update();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].action, EMAC_ACTION_CHANGE_PENDING);
	EXPECT_EQ(got[0].ops, (std::vector<std::vector<uint32_t>>{{3, 1, 0, 6, 50}}));
}

// A filter the engine already has, changed and deleted whether its last
// change was released, handed but unreleased, or still queued: each step
// reaches the engine once, and a filter never points at a change its unit's
// record no longer holds.
TEST_F(GeEmacUnit, ChangesOfAFilterTheEngineHasReachItOnceWhateverWasReleased)
{
	const uint32_t before = malloc_type_mem_used(M_IFSTATE);
	struct row {
		const char *what;
		uint32_t bw;	// 0: the filter is dropped from the list
		bool deliver, release;
		std::vector<uint16_t> want;
	} rows[] = {
	    {"added, handed and released", 100, true, true, {EMAC_ACTION_ADD}},
	    {"changed after the release", 200, true, false, {EMAC_ACTION_CHANGE}},
	    // Not yet acknowledged, the handed change is still the filter's
	    // pending one: it carries the new change.
	    {"changed again once handed, before the release", 300, true, true,
		{EMAC_ACTION_CHANGE_PENDING}},
	    {"changed and left queued", 400, false, false, {}},
	    {"deleted with its change still queued", 0, true, true, {EMAC_ACTION_DELETE}},
	};
	for (const row &r : rows) {
		emac_policer_block a{};
		a.pb_pol[2] = pol(1, 8, r.bw);
		ASSERT_EQ(apply(r.bw != 0 ? unit_list({{0x0c, a}}) : unit_list({})), 0) << r.what;
		std::vector<uint16_t> got;
		if (r.deliver)
			for (const emsg &m : deliver(r.release))
				got.push_back(m.action);
		EXPECT_EQ(got, r.want) << r.what;
		EXPECT_TRUE(pending_changes_held()) << r.what;
	}
	EXPECT_EQ(rts_ifstate_substructs(&lrec.ifs)->tqh_first, nullptr);
	EXPECT_EQ(malloc_type_mem_used(M_IFSTATE), before) << "every change freed once";
}

TEST_F(GeEmacUnit, AUnitNewToTheEngineGetsEveryFilterWithItsPoliciesAdded)
{
	emac_policer_block a{}, b{};
	a.pb_pol[2] = pol(1, 9, 90);
	ASSERT_EQ(apply(unit_list({{0x09, a}, {0x04, b}})), 0);
	const auto got = update(IFS_OP_ADD);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].mac, mac_of(4)) << "in MAC order";
	EXPECT_EQ(got[1].mac, mac_of(9));
	EXPECT_EQ(got[1].action, EMAC_ACTION_ADD);
	EXPECT_EQ(got[1].ops, (std::vector<std::vector<uint32_t>>{{1, 2, 0, 9, 90}}));
	EXPECT_TRUE(update().empty()) << "the queued adds were marked seen";
}

TEST_F(GeEmacUnit, BadListsAreRefusedBeforeAnythingChanges)
{
	emac_policer_block a{};
	a.pb_pol[0] = pol(1, 1, 1);
	ASSERT_EQ(apply(unit_list({{0x02, a}})), 0);
	(void)update();
	bytes group = unit_list({{0x05, a}, {0x06, a}});
	group[4 + 60] = 0x01;	// the second entry is a group address
	bytes cut = unit_list({{0x05, a}});
	cut.pop_back();
	struct row {
		const char *what;
		bytes list;
		int error;
	} rows[] = {
	    {"a group address", group, EINVAL},
	    {"shorter than its count", cut, EINVAL},
	    {"no count", bytes{1, 0}, EINVAL},
	};
	for (const row &r : rows) {
		EXPECT_EQ(apply(r.list), r.error) << r.what;
		EXPECT_TRUE(update().empty()) << r.what;
		EXPECT_EQ(emac_filters_cntlen(l), 8u + 60u) << r.what;
	}
	// Past the port type's source-filter limit (64 for type 57).
	bytes many(4, 0);
	const uint32_t n = 65;
	memcpy(many.data(), &n, 4);
	for (uint32_t i = 0; i < n; i++) {
		bytes e(60, 0);
		e[1] = 0x10;
		e[5] = uint8_t(i);
		many.insert(many.end(), e.begin(), e.end());
	}
	EXPECT_EQ(apply(many), ENOSPC);
	EXPECT_EQ(emac_filters_cntlen(l), 8u + 60u);
}

TEST_F(GeEmacUnit, TheListComesFromTheUnitsConfigurationBlock)
{
	emac_policer_block a{};
	bytes list = unit_list({{0x07, a}});
	bytes block(4, 0);
	const uint16_t other[2] = {82, 8};	// a TLV of another kind first
	block.resize(8, 0);
	memcpy(block.data(), other, 4);
	const uint16_t head[2] = {IFLTLV_EMAC_FILTERS, uint16_t(4 + list.size())};
	block.insert(block.end(), reinterpret_cast<const uint8_t *>(head),
	    reinterpret_cast<const uint8_t *>(head) + 4);
	block.insert(block.end(), list.begin(), list.end());
	if_tlv_block b{block.data(), uint16_t(block.size()), 1};
	ASSERT_EQ(if_pfe_ge_emac_tlv(d, l, &b), 0);
	EXPECT_EQ(emac_filters_cntlen(l), 8u + 60u);
}

TEST_F(GeEmacUnit, TheUnitsInformationCarriesItsFilterList)
{
	emac_policer_block a{};
	a.pb_pol[3] = pol(1, 3, 30);
	ASSERT_EQ(apply(unit_list({{0x0b, a}, {0x0a, emac_policer_block{}}})), 0);
	const int len = d->ifd_m.linfo(l, nullptr, 0);
	ASSERT_GT(len, 0);
	bytes info(size_t(len), 0xee);
	ASSERT_EQ(d->ifd_m.linfo(l, info.data(), 0), len);
	// The generic options, then TLV 105.
	uint16_t t, tl;
	memcpy(&t, info.data(), 2);
	memcpy(&tl, info.data() + 2, 2);
	const size_t at = (tl + 3u) & ~3u;
	ASSERT_LE(at + 8, info.size());
	memcpy(&t, info.data() + at, 2);
	memcpy(&tl, info.data() + at + 2, 2);
	EXPECT_EQ(t, IFLTLV_EMAC_FILTERS);
	EXPECT_EQ(tl, 8u + 2 * 60u);
	EXPECT_EQ(at + tl, info.size());
	uint32_t n;
	memcpy(&n, info.data() + at + 4, 4);
	EXPECT_EQ(n, 2u);
	EXPECT_EQ(bytes(info.begin() + long(at) + 8, info.begin() + long(at) + 14), mac_of(0x0a));
	emac_policer_block got;
	memcpy(&got, info.data() + at + 8 + 60 + 8, sizeof(got));
	EXPECT_EQ(memcmp(&got, &a, sizeof(a)), 0);
	// The list read back is the unit's list: applying it changes nothing.
	(void)update();
	bytes back(info.begin() + long(at) + 4, info.begin() + long(at) + tl);
	ASSERT_EQ(apply(back), 0);
	EXPECT_TRUE(update().empty());
}

TEST_F(GeEmacUnit, TheDebugTreePrintsAUnitsFiltersAndAPortsFilterList)
{
	cninit();
	sysctl_register_all(nullptr);
	emac_policer_block a{};
	a.pb_pol[0] = pol(1, 11, 110);	// I-A
	a.pb_pol[1] = pol(1, 22, 220);	// I-P
	ASSERT_EQ(apply(unit_list({{0x0c, a}})), 0);
	const uint8_t dst[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09};
	ASSERT_EQ(if_pfe_ge_set_ifd_da_mac_filter(d, dst, 0, true), 0);
	struct row {
		const char *node;
		int index;
		const char *want;
		int error;
	} rows[] = {
	    {"debug.dump_emacf", int(l->ifl_index),
		"mac 00102030400c I-P[bs 22 bw 220] I-A[bs 11 bw 110] ", 0},
	    {"debug.dump_emacf", 0x7ffffff, "Invalid ifl index 134217727", EINVAL},
	    {"debug.dump_ether_filters", int(d->ifd_index), "mac 01:00:5e:00:00:09 plen 48", 0},
	};
	for (const row &r : rows) {
		host_console_clear();
		int index = r.index;
		EXPECT_EQ(kernel_sysctlbyname(nullptr, r.node, nullptr, nullptr, &index, sizeof(index),
		    nullptr, 0), r.error) << r.node;
		EXPECT_NE(strstr(host_console_text(), r.want), nullptr) << host_console_text();
	}
	ASSERT_EQ(if_pfe_ge_set_ifd_da_mac_filter(d, dst, 0, false), 0);
}

} // namespace geemac
