// What a VPLS family on a medium answers beside its configuration: the
// info items a replica takes over (the port's next-hop index, an lt
// unit's peer MAC) ahead of the family's TLVs, and its statistics with
// the learning figures attached.

#include <vector>

#include "learn_fixture.h"

#include "net/if_gen.h"
#include "net/lt/if_lt.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_vt.h"
#include "nettag/tag_lsi.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_lt.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace {

using namespace kernel;
using namespace vplstest;
using bytes = std::vector<uint8_t>;

// The object-index item {5, 2, index} as the info area carries it.
bytes
slot2_item(uint32_t index)
{
	bytes b(16, 0);
	const uint16_t type = 104, len = 16;
	memcpy(b.data(), &type, 2);
	memcpy(b.data() + 2, &len, 2);
	const if_obj_entry e = {IF_OBJ_IFD, 2, index};
	memcpy(b.data() + 4, &e, sizeof e);
	return b;
}

// The family's TLVs as they stand at an offset of the area.
bytes
tlvs_of(iff *f)
{
	const uint32_t n = vpls_iff_get_tlvs(f, nullptr, 0, nullptr, nullptr);
	bytes b(n, 0);
	if_info block = {b.data(), 0, IFINFO_EMPTY};
	EXPECT_EQ(vpls_iff_get_tlvs(f, &block, 0, nullptr, nullptr), n);
	return b;
}

bytes
info_of(int (*fn)(int, iff *, uint8_t *), iff *f)
{
	const int len = fn(1, f, nullptr);
	EXPECT_GT(len, 0);
	bytes got(size_t(len) + 4, 0xee);
	EXPECT_EQ(fn(1, f, got.data()), int(IFINFO_TLVS));
	EXPECT_EQ(got[size_t(len)], 0xee) << "nothing beyond the size it gave";
	got.resize(size_t(len));
	return got;
}

bytes
concat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A VPLS family record of a medium on a unit with aux data.
struct media_family {
	vpls_unit u;
	vpls_media_iff v = {};
	media_family(const char *name, uint16_t table, const iff_procs *procs, bool ce)
	    : u(name, table)
	{
		v.base = u.fam;
		v.base.iff_proc = procs;
		u.unit.ifl_families = &v.base;
		itable32_remove(iftable[VPLS_AF], u.index());
		EXPECT_EQ(itable32_insert(iftable[VPLS_AF], &v.base, u.index()), 0);
		EXPECT_EQ(vpls_iff_aux_op(&v.base, 1, u.index(), ce ? 1 : 0), 0);
	}
	~media_family()
	{
		EXPECT_EQ(vpls_iff_aux_op(&v.base, 3, u.index(), 0), 0);
		itable32_remove(iftable[VPLS_AF], u.index());
		EXPECT_EQ(itable32_insert(iftable[VPLS_AF], &u.fam, u.index()), 0);
		u.unit.ifl_families = &u.fam;
		free(v.base.iff_pfe_counters, M_IFSTAT);
		for (rnh **slot : {&v.vmi_nh, &v.vmi_known_ucast_nh})
			if (*slot != nullptr)
				rnh_detach(std::exchange(*slot, nullptr));
	}
	iff *f() { return &v.base; }
};

rnh *
plain_nh()
{
	rnh *nh = rnh_alloc(sizeof(rnh));
	EXPECT_NE(nh, nullptr);
	nh->rnh_type = RNH_UNICAST;
	rnh_attach(nh);
	return nh;
}

TEST(VplsMediaInfo, EthernetPortsGiveTheirNextHopIndexFirst)
{
	instance in;
	struct row {
		const char *what;
		bool ce, core, with_nh, slot;
	} rows[] = {
	    {"customer edge with its next hop", true, false, true, true},
	    {"core port with its next hop", false, true, true, true},
	    {"customer edge without a next hop", true, false, false, false},
	    {"neither edge nor core", false, false, true, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		media_family m("ge-6/0/0", in.index(), &vpls_ether_procs, r.ce);
		if (r.core)
			m.v.base.iff_flags |= VPLS_IFF_CORE;
		if (r.with_nh)
			m.v.vmi_nh = plain_nh();
		const bytes want = r.slot ? concat(slot2_item(m.v.vmi_nh->rnh_index), tlvs_of(m.f())) :
		    tlvs_of(m.f());
		EXPECT_EQ(info_of(vpls_ether_iffinfo, m.f()), want);
		EXPECT_EQ(vpls_ether_iffinfo(3, m.f(), nullptr), 0) << "a delete";
	}
}

// An lt pair on one device: the VPLS unit and its Ethernet peer.
struct lt_pair {
	lt_ifd dev = {};
	lt_ifl own = {}, peer = {};
	lt_pair()
	{
		std::strcpy(dev.d.ifd_name, "lt-1/0/0");
		EXPECT_EQ(ifd_attach(&dev.d), 0);
		lt_base(&own)->ifl_unit = 1;
		lt_base(&peer)->ifl_unit = 2;
		lt_base(&own)->ifl_encaps = 49;		// VPLS Ethernet
		lt_base(&peer)->ifl_encaps = 14;	// Ethernet
		own.lt_peer_unit = 2;
		peer.lt_peer_unit = 1;
		EXPECT_EQ(ifl_attach(&dev.d, lt_base(&own), 0), 0);
		EXPECT_EQ(ifl_attach(&dev.d, lt_base(&peer), 0), 0);
	}
	~lt_pair()
	{
		ifl_detach(lt_base(&peer));
		ifl_detach(lt_base(&own));
		ifd_detach(&dev.d);
	}
	void give_peer_mac(const uint8_t mac[6])
	{
		peer.lt_mac.sdl.sdl_len = 20;
		memcpy(peer.lt_mac.sdl.sdl_data, mac, 6);
	}
};

TEST(VplsMediaInfo, LtGivesItsKnownUnicastIndexAndThePeersMac)
{
	instance in;
	lt_pair p;
	// The family record on the lt unit, as the lt layer makes it.
	vpls_media_iff v = {};
	iff *f = &v.base;
	f->iff_ifl = lt_base(&p.own);
	f->iff_af = VPLS_AF;
	f->iff_rtbindex = in.index();
	f->iff_proc = &vpls_lt_procs;
	lt_base(&p.own)->ifl_families = f;
	ASSERT_EQ(itable32_insert(iftable[VPLS_AF], f, lt_base(&p.own)->ifl_index), 0);
	ASSERT_EQ(vpls_iff_aux_op(f, 1, lt_base(&p.own)->ifl_index, 1), 0);
	v.vmi_nh = plain_nh();
	v.vmi_known_ucast_nh = plain_nh();
	const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	p.give_peer_mac(mac);
	bytes mac_item(12, 0);
	const uint16_t type = 196, len = 10;
	memcpy(mac_item.data(), &type, 2);
	memcpy(mac_item.data() + 2, &len, 2);
	memcpy(mac_item.data() + 4, mac, 6);
	const bytes slot = slot2_item(v.vmi_known_ucast_nh->rnh_index);
	const int learning = vpls_user_learning_on;
	for (int on : {0, 1}) {
		SCOPED_TRACE(on);
		vpls_user_learning_on = on;
		const bytes want = on ? concat(concat(slot, mac_item), tlvs_of(f)) :
		    concat(slot, tlvs_of(f));
		EXPECT_EQ(info_of(vpls_lt_iffinfo, f), want);
		// The lt device answers through the VPLS layer.
		const lt_vpls_ops *saved = lt_vpls_hooks;
		vpls_lt_register();
		bytes via(want.size(), 0);
		EXPECT_EQ(lt_iffinfo(1, f, nullptr, 0), int(want.size()));
		EXPECT_EQ(lt_iffinfo(1, f, via.data(), 0), int(IFINFO_TLVS));
		EXPECT_EQ(via, want);
		lt_vpls_hooks = saved;
		EXPECT_EQ(lt_iffinfo(3, f, nullptr, 0), 0);
	}
	vpls_user_learning_on = learning;
	EXPECT_EQ(vpls_iff_aux_op(f, 3, lt_base(&p.own)->ifl_index, 0), 0);
	itable32_remove(iftable[VPLS_AF], lt_base(&p.own)->ifl_index);
	lt_base(&p.own)->ifl_families = nullptr;
	rnh_detach(v.vmi_nh);
	rnh_detach(v.vmi_known_ucast_nh);
}

// A family request of the routing socket with the master's family info.
struct family_request {
	uint8_t type = IF_OBJ_IFF, flags = 0;
	void *addi = nullptr;
	if_obj_entry entries[IF_OBJ_IFF_SLOTS] = {};
	net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &addi, nullptr};
	void slot(uint32_t s, uint32_t value) { entries[s] = {IF_OBJ_IFF, s, value}; }
	family_request() { net_req_set_addi(&req, entries); }
};

bytes
mode_items(uint32_t mode, uint32_t first_slot, uint32_t a, uint32_t second_slot, uint32_t b)
{
	bytes out(4 + 3 * sizeof(if_obj_entry), 0);
	const uint16_t type = 104, len = uint16_t(out.size());
	memcpy(out.data(), &type, 2);
	memcpy(out.data() + 2, &len, 2);
	const if_obj_entry e[3] = {{IF_OBJ_IFD, 19, mode}, {IF_OBJ_IFD, first_slot, a},
	    {IF_OBJ_IFD, second_slot, b}};
	memcpy(out.data() + 4, e, sizeof e);
	return out;
}

TEST(VplsMediaInfo, VtAndLsiFamiliesGiveTheirModeAndItsValues)
{
	instance in;
	struct row {
		const char *what;
		const iff_procs *procs;
		uint32_t mode;
		uint32_t slots[2];
	} rows[] = {
	    {"vt, mode 1", &vpls_vt_iffprocs, 1, {1, 7}},
	    {"vt, mode 2", &vpls_vt_iffprocs, 2, {17, 18}},
	    {"lsi, mode 1", &vpls_lsi_iffprocs, 1, {1, 7}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		media_family m("vt-0/0/0", in.index(), r.procs, false);
		family_request q;
		q.slot(19, r.mode);
		// Both pairs are offered; only the mode's pair is taken.
		q.slot(1, 1001);
		q.slot(7, 1007);
		q.slot(17, 1017);
		q.slot(18, 1018);
		vpls_media_mode_take(&m.v, &q.req);
		const uint32_t a = 1000 + r.slots[0], b = 1000 + r.slots[1];
		EXPECT_EQ(m.v.vmi_mode, r.mode);
		EXPECT_EQ(m.v.vmi_value[0], a);
		EXPECT_EQ(m.v.vmi_value[1], b);
		const bytes want = concat(mode_items(r.mode, r.slots[0], a, r.slots[1], b),
		    tlvs_of(m.f()));
		EXPECT_EQ(info_of(vpls_vt_lsi_iffinfo, m.f()), want);
		EXPECT_EQ(vpls_vt_lsi_iffinfo(3, m.f(), nullptr), 0) << "a delete";
		// The vt device answers through the VPLS layer.
		auto *saved = vt_vpls_iffinfo;
		vt_vpls_iffinfo = vpls_vt_lsi_iffinfo;
		EXPECT_EQ(vpn_tun_iffinfo(1, m.f(), nullptr, 0), int(want.size()));
		vt_vpls_iffinfo = saved;
		// So does the lsi device.
		auto *lsi_saved = lsi_vpls_iffinfo;
		lsi_vpls_iffinfo = vpls_vt_lsi_iffinfo;
		EXPECT_EQ(lsi_iffinfo(1, m.f(), nullptr, 0), int(want.size()));
		EXPECT_EQ(lsi_iffinfo(3, m.f(), nullptr, 0), 0) << "a delete";
		lsi_vpls_iffinfo = lsi_saved;
	}
	// Outside a request, or from another message's entries, all is 0.
	media_family m("vt-0/0/1", in.index(), &vpls_vt_iffprocs, false);
	m.v.vmi_mode = 9;
	vpls_media_mode_take(&m.v, nullptr);
	EXPECT_EQ(m.v.vmi_mode, 0u);
	family_request other;
	other.type = IF_OBJ_IFL;
	other.slot(19, 1);
	vpls_media_mode_take(&m.v, &other.req);
	EXPECT_EQ(m.v.vmi_mode, 0u);
	// An Ethernet family's record has no mode to give.
	media_family e("ge-6/1/0", in.index(), &vpls_ether_procs, true);
	EXPECT_EQ(vpls_vt_lsi_iffinfo(1, e.f(), nullptr), 0);
}

TEST(VplsMediaStats, CountersWithTheLearningFiguresAttached)
{
	instance in;
	media_family m("ge-6/0/1", in.index(), &vpls_ether_procs, true);
	vpls_iff_aux *aux = vpls_iff_aux_get(m.u.index());
	ASSERT_NE(aux, nullptr);
	aux->viff_max_learn = 300;
	aux->viff_num_learnt = aux->viff_user_learnt = 0;
	aux->viff_flush_count = 4;
	// The engines' last published sum.
	auto *blk = static_cast<uint8_t *>(malloc(IFF_STATS_BLOCK_LEN, M_IFSTAT, M_NOWAIT | M_ZERO));
	ASSERT_NE(blk, nullptr);
	for (uint32_t i = 0; i < IFF_STATS_BLOCK_LEN; i++)
		blk[i] = uint8_t(i + 1);
	m.v.base.iff_pfe_counters = blk;
	iff_stats_desc desc = {};
	ASSERT_EQ(m.f()->iff_proc->stats(m.f(), RTM_GET, &desc), 0);
	EXPECT_EQ(memcmp(desc.counters, blk, IFF_STATS_BLOCK_LEN), 0);
	ASSERT_NE(desc.extra, nullptr);
	EXPECT_EQ(desc.extra_len, 16u);
	const auto *ext = static_cast<const vpls_iff_stats_ext *>(desc.extra);
	EXPECT_EQ(ext->len, 16u);
	EXPECT_EQ(ext->max_learn, 300u);
	EXPECT_EQ(ext->flush_count, 4u);
	// Every medium's table has it.
	for (const iff_procs *p : {&vpls_atm_procs, &vpls_ether_procs, &vpls_lt_procs,
	    &vpls_vt_iffprocs, &vpls_lsi_iffprocs})
		EXPECT_EQ(p->stats, vpls_iff_generic_stats);
}

TEST(VplsMediaStats, RefusedWithoutAVplsFamily)
{
	instance in;
	iff_stats_desc desc = {};
	EXPECT_EQ(vpls_iff_generic_stats(nullptr, RTM_GET, &desc), ENOENT);
	media_family m("ge-6/0/2", in.index(), &vpls_ether_procs, true);
	m.v.base.iff_af = 2;
	EXPECT_EQ(vpls_iff_generic_stats(m.f(), RTM_GET, &desc), EINVAL);
	m.v.base.iff_af = VPLS_AF;
	// Without aux: the counters alone.
	EXPECT_EQ(vpls_iff_aux_op(m.f(), 3, m.u.index(), 0), 0);
	EXPECT_EQ(vpls_iff_generic_stats(m.f(), RTM_GET, &desc), 0);
	EXPECT_EQ(desc.extra, nullptr);
	EXPECT_EQ(desc.extra_len, 0u);
	EXPECT_EQ(vpls_iff_aux_op(m.f(), 1, m.u.index(), 1), 0);
}

} // namespace
