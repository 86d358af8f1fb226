// VPLS families on their media: the add checks against the instance, the
// aux and CE or core records a family brings and takes away, the
// family's next hops and the outputs that send through them.

#include <memory>
#include <vector>

#include "learn_fixture.h"

#include "net/ether/if_ether.h"
#include "net/if_fambind.h"
#include "net/if_gen.h"
#include "net/rnh/rnh.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_stat.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "vlx/vlx_caps.h"

namespace {

using namespace kernel;
using namespace vplstest;

// A device that keeps what it is asked to send.
std::vector<std::pair<uint32_t, int>> sent;	// {unit index, length}
int
keep_output(ifd *, mbuf *m)
{
	sent.emplace_back(m_pkthdr(m).lookup_ifl_index, m_pkthdr(m).len);
	m_freem(m);
	return 0;
}

struct media_unit {
	ifd dev = {};
	ifl unit = {};
	explicit media_unit(const char *name)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = keep_output;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		unit.ifl_mtu = 1514;
	}
	~media_unit()
	{
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

mbuf *
frame(int len)
{
	mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
	EXPECT_NE(m, nullptr);
	m->len = len;
	m_pkthdr(m).len = len;
	std::memset(mtod<uint8_t *>(m), 0, size_t(len));
	return m;
}

class VplsMedia : public ::testing::Test {
protected:
	std::unique_ptr<instance> inst;
	rnh *discard = nullptr;
	void SetUp() override
	{
		sent.clear();
		vpls_user_flood_nh_on = 0;	// the kernel keeps the flood next hops
		inst = std::make_unique<instance>();
		rtb *t = &inst->t->vrtb_rtb;
		discard = t->rtb_ops->rn_find(t, 0, mac(0).b, 0, 0, 0, 0)->rt_nh;
		t->rtb_nh_discard = discard;
		rnh_ref(discard);
	}
	void TearDown() override
	{
		EXPECT_EQ(inst->aux()->vra_ce_list, nullptr);
		EXPECT_EQ(inst->aux()->vra_ve_list, nullptr);
		inst->t->vrtb_rtb.rtb_nh_discard = nullptr;
		rnh_unref(discard);
		inst.reset();
		vpls_user_flood_nh_on = 1;
	}
	iff_config_req request(uint64_t flags = 0)
	{
		iff_config_req rq = {};
		rq.af = VPLS_AF;
		rq.rtbindex = inst->index();
		rq.flags = flags;
		return rq;
	}
};

TEST_F(VplsMedia, AddChecksTheInstance)
{
	struct add_case {
		const char *what;
		uint16_t table;		// 1: the instance's, 0: none, 2: one without aux
		uint64_t flags;
		uint32_t table_flags;
		int error;
		uint64_t vpls_stat_rec::*counter;
	};
	const add_case cases[] = {
	    {"no table index", 0, 0, 0, EINVAL, nullptr},
	    {"no instance aux", 2, 0, 0, ENOENT, &vpls_stat_rec::vs_no_rtb_aux},
	    {"core port, table without core ports", 1, VPLS_IFF_CORE, 0, EINVAL, nullptr},
	    {"customer edge", 1, 0, 0, 0, nullptr},
	    {"core port", 1, VPLS_IFF_CORE, VRTB_CORE_IFLS, 0, nullptr},
	};
	for (const add_case &c : cases) {
		SCOPED_TRACE(c.what);
		media_unit u("ge-0/1/0");
		inst->t->vrtb_flags = c.table_flags;
		iff_config_req rq = request(c.flags);
		rq.rtbindex = c.table == 1 ? inst->index() : c.table == 2 ? 0x7ffe : 0;
		const uint64_t before = c.counter != nullptr ? vpls_stat.*c.counter : 0;
		iff *f = nullptr;
		ASSERT_EQ(vpls_ether_iffconfig(&u.unit, nullptr, 1, &rq, &f, nullptr), c.error);
		if (c.counter != nullptr)
			EXPECT_EQ(vpls_stat.*c.counter, before + 1);
		if (c.error != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(iff_find(&u.unit, VPLS_AF), nullptr);
			EXPECT_EQ(vpls_iff_aux_get(u.unit.ifl_index), nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(iff_find(&u.unit, VPLS_AF), f);
		EXPECT_EQ(f->iff_proc, &vpls_ether_procs);
		EXPECT_EQ(f->iff_mtu, 1514u);
		vpls_iff_aux *aux = vpls_iff_aux_get(u.unit.ifl_index);
		ASSERT_NE(aux, nullptr);
		const bool core = (c.flags & VPLS_IFF_CORE) != 0;
		EXPECT_EQ(aux->viff_ce_facing, core ? 0 : 1);
		EXPECT_EQ((f->iff_flags & VPLS_IFF_CORE) != 0, core);
		// A CE joins the instance's CE list; its next hop is the family's.
		if (!core) {
			ASSERT_NE(inst->aux()->vra_ce_list, nullptr);
			EXPECT_EQ(vpls_media_of(f)->vmi_nh->rnh_output, vpls_ether_output);
		}
		EXPECT_EQ(vpls_ether_iffconfig(&u.unit, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(iff_find(&u.unit, VPLS_AF), nullptr);
		EXPECT_EQ(vpls_iff_aux_get(u.unit.ifl_index), nullptr);
		EXPECT_EQ(inst->aux()->vra_ce_list, nullptr);
	}
}

TEST_F(VplsMedia, BadOperationsAreRefused)
{
	media_unit u("ge-0/1/1");
	iff_config_req rq = request();
	iff *f = nullptr;
	EXPECT_EQ(vpls_ether_iffconfig(&u.unit, nullptr, 2, &rq, &f, nullptr), ENOENT);
	EXPECT_EQ(vpls_ether_iffconfig(&u.unit, nullptr, 3, &rq, &f, nullptr), ENOENT);
	EXPECT_EQ(vpls_ether_iffconfig(&u.unit, nullptr, 9, &rq, &f, nullptr), EOPNOTSUPP);
	EXPECT_EQ(vpls_ether_iffconfig(nullptr, nullptr, 1, &rq, &f, nullptr), EINVAL);
	EXPECT_EQ(vpls_ether_iffconfig(&u.unit, nullptr, 1, nullptr, &f, nullptr), EINVAL);
}

// A daemon's family request carries the family's options in its
// information TLVs, as the routing socket decodes them: the unit's
// learning limit reaches the family on add and on change, and a request
// without them leaves the limit alone.
// A family request reaches the binding through the shared dispatcher or
// through the Ethernet device's family method, which daemons' requests on
// Ethernet units take.
using family_path = int (*)(ifl *, iff *, int, const iff_req *, iff **);
int
through_dispatcher(ifl *l, iff *f, int op, const iff_req *rq, iff **out)
{
	return iff_binding_dispatch(IFF_LINK_ETHER, l, f, op, rq, out, nullptr, ENOENT);
}
int
through_ether_device(ifl *l, iff *f, int op, const iff_req *rq, iff **out)
{
	return ether_iffconfig(l, f, op, rq, out, nullptr);
}

class VplsMediaPath : public VplsMedia, public ::testing::WithParamInterface<family_path> {};

INSTANTIATE_TEST_SUITE_P(BothPaths, VplsMediaPath,
    ::testing::Values(through_dispatcher, through_ether_device));

TEST_P(VplsMediaPath, TheRequestsOptionTlvsSetTheUnitsLearningLimit)
{
	ASSERT_EQ(iff_binding_register(IFF_LINK_ETHER, VPLS_AF, vpls_ether_iffconfig), 0);
	const family_path send = GetParam();
	media_unit u("ge-0/1/2");
	auto max_learn = [](uint32_t v) {
		std::vector<uint8_t> b(8);
		const uint16_t type = IFTLV_VPLS_MAX_LEARN, len = 8;
		std::memcpy(&b[0], &type, 2);
		std::memcpy(&b[2], &len, 2);
		std::memcpy(&b[4], &v, 4);
		return b;
	};
	struct row {
		const char *what;
		int op;
		std::vector<uint8_t> tlvs;	// empty: no information block
		uint32_t limit;
	} rows[] = {
	    {"add with a limit of 7", 1, max_learn(7), 7},
	    {"change to 3", 2, max_learn(3), 3},
	    {"change without options", 2, {}, 3},
	};
	iff *f = nullptr;
	for (row &r : rows) {
		SCOPED_TRACE(r.what);
		if_info info = {r.tlvs.data(), uint16_t(r.tlvs.size()), IFINFO_TLVS};
		if_reqhdr hdr = {};
		hdr.info = r.tlvs.empty() ? nullptr : &info;
		iff_req req = {};
		req.af = VPLS_AF;
		req.rtbindex = inst->index();
		req.hdr = &hdr;
		iff *out = nullptr;
		ASSERT_EQ(send(&u.unit, f, r.op, &req, &out), 0);
		ASSERT_NE(out, nullptr);
		f = out;
		ASSERT_NE(vpls_iff_aux_get(u.unit.ifl_index), nullptr);
		EXPECT_EQ(vpls_iff_aux_get(u.unit.ifl_index)->viff_max_learn, r.limit);
	}
	EXPECT_EQ(vpls_ether_iffconfig(&u.unit, f, 3, nullptr, nullptr, nullptr), 0);
}

// A bare family of a medium's procedures, for its next hops alone.
struct bare_family {
	media_unit u;
	vpls_media_iff v = {};
	bare_family(const char *name, const iff_procs *procs) : u(name)
	{
		v.base.iff_ifl = &u.unit;
		v.base.iff_af = VPLS_AF;
		v.base.iff_proc = procs;
	}
	~bare_family() { vpls_media_nh_drop(&v.base, false); }
	iff *f() { return &v.base; }
};

TEST_F(VplsMedia, EthernetNextHopIsKeptUntilItsOutputOrTagChanges)
{
	bare_family b("ge-0/1/2", &vpls_ether_procs);
	rnh *nh = nullptr, *again = nullptr;
	EXPECT_EQ(vpls_ether_nhrequest(b.f(), 1, RNH_DISCARD, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(nh, nullptr);
	ASSERT_EQ(vpls_ether_nhrequest(b.f(), 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_output, vpls_ether_output);
	EXPECT_EQ(nh->rnh_iff, b.f());
	EXPECT_NE(nh->rnh_kflags & RNHKF_REQUESTED, 0);
	ASSERT_EQ(vpls_ether_nhrequest(b.f(), 1, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
	EXPECT_EQ(again, nh);
	uint8_t tag[RNH_TAG_BYTES] = {1, 2, 3};
	ASSERT_EQ(vpls_ether_nhrequest(b.f(), 1, RNH_UNICAST, 0, nullptr, tag, &again), 0);
	EXPECT_EQ(again->rnh_output, vpls_ether_tag_output);
	EXPECT_EQ(b.v.vmi_nh, again);
}

TEST_F(VplsMedia, LtKnownUnicastNextHopIsSeparate)
{
	bare_family b("lt-0/2/0", &vpls_lt_procs);
	rnh *ordinary = nullptr, *known = nullptr, *again = nullptr;
	ASSERT_EQ(vpls_lt_nhrequest(b.f(), 1, RNH_UNICAST, 0, nullptr, nullptr, &known), 0);
	EXPECT_EQ(b.v.vmi_nh, nullptr);
	EXPECT_EQ(b.v.vmi_known_ucast_nh, known);
	EXPECT_NE(known->rnh_flags & 0x10, 0);
	ASSERT_EQ(vpls_lt_nhrequest(b.f(), 1, RNH_UNICAST, b.u.unit.ifl_index, nullptr, nullptr,
	    &ordinary), 0);
	EXPECT_NE(ordinary, known);
	EXPECT_EQ(ordinary->rnh_flags & 0x10, 0);
	ASSERT_EQ(vpls_lt_nhrequest(b.f(), 1, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
	EXPECT_EQ(again, known);
}

TEST_F(VplsMedia, OutputsSendOutOfTheUnitOrDrop)
{
	bare_family b("ge-0/1/3", &vpls_ether_procs);
	rnh *nh = nullptr;
	ASSERT_EQ(vpls_ether_nhrequest(b.f(), 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	struct out_case {
		const char *what;
		int (*output)(rnh *, mbuf *, int);
		uint32_t dev_flags;
		int len;
		int error;
		int sent_len;
	};
	const out_case cases[] = {
	    {"ethernet", vpls_ether_output, 0, 60, 0, 60},
	    {"ethernet, label dropped", vpls_ether_tag_output, 0, 64, 0, 60},
	    {"atm", vpls_atm_output, 0, 60, 0, 60},
	    {"atm, label dropped", vpls_atm_tag_output, 0, 64, 0, 60},
	    {"device down", vpls_ether_output, 0x1, 60, ENETDOWN, -1},
	    {"keepalives down", vpls_atm_output, 0x8, 60, ENETDOWN, -1},
	    {"label word missing", vpls_ether_tag_output, 0, 3, EINVAL, -1},
	};
	for (const out_case &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		b.u.dev.ifd_ifflags = c.dev_flags;
		EXPECT_EQ(c.output(nh, frame(c.len), 0), c.error);
		if (c.sent_len < 0) {
			EXPECT_TRUE(sent.empty());
			continue;
		}
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].first, b.u.unit.ifl_index);
		EXPECT_EQ(sent[0].second, c.sent_len);
	}
	b.u.dev.ifd_ifflags = 0;
}

TEST_F(VplsMedia, TunnelNextHopsOfMasterAndReplica)
{
	for (const iff_procs *procs : {&vpls_vt_iffprocs, &vpls_lsi_iffprocs}) {
		bare_family b("vt-0/3/0", procs);
		const uint64_t before = vpls_stat.vs_ve_nh;
		rnh *nh = reinterpret_cast<rnh *>(1);
		EXPECT_EQ(procs->nh_request(b.f(), 1, RNH_DISCARD, 0, nullptr, nullptr, &nh), EINVAL);
		EXPECT_EQ(nh, nullptr);
		EXPECT_EQ(b.v.vmi_nh, nullptr);	// nothing made for a refused type
		// The master answers the instance's interface next hop: none here.
		EXPECT_EQ(procs->nh_request(b.f(), 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), ENOENT);
		EXPECT_EQ(nh, nullptr);
		EXPECT_EQ(vpls_stat.vs_ve_nh, before + 1);
		ASSERT_NE(b.v.vmi_nh, nullptr);
		EXPECT_EQ(b.v.vmi_nh->rnh_output, discard_output);
		// A replica answers the family's own discard next hop.
		const int32_t saved = vlx_cap_p->is_state_replica;
		vlx_cap_p->is_state_replica = 1;
		EXPECT_EQ(procs->nh_request(b.f(), 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		vlx_cap_p->is_state_replica = saved;
		EXPECT_EQ(nh, b.v.vmi_nh);
		// The release of the family's own next hop clears its slot.
		rnh_detach(nh);
		EXPECT_EQ(b.v.vmi_nh, nullptr);
	}
}

TEST_F(VplsMedia, EthernetInputWithoutFamilyIsDropped)
{
	media_unit u("ge-0/1/4");
	const uint64_t before = vpls_stat.vs_no_iff;
	mbuf *m = frame(60);
	EXPECT_EQ(vpls_ether_input(&u.unit, &m, 0), 0);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(vpls_stat.vs_no_iff, before + 1);
}

TEST_F(VplsMedia, AtmInputDrops)
{
	media_unit u("at-0/0/0");
	EXPECT_EQ(vpls_atm_input(&u.unit, frame(60)), 0);
}

} // namespace
