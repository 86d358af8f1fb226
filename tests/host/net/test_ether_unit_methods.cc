// The unit and family methods an Ethernet device carries: the point
// changes of its units and families (the forwarding-engine layer's once it
// installed them, the generic ones before), the family information by each
// family's binding on Ethernet links, and the IPv4 family's MTU and ARP
// offset on untagged, single- and double-tagged units.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "idl/ifl_idl.h"
#include "machine/host_mbuf.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_hdr.h"
#include "net/ether/if_ether_msvc.h"
#include "net/ether/if_hw_token.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_fambind.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/route/route_families.h"
#include "netinet/in_ether.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace ethermethods {

using namespace kernel;

const uint8_t STATION[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x58};

struct ether_dev {
	ifd dev = {};
	explicit ether_dev(const char *name, uint16_t type = 0)
	{
		host_mbuf_boot();
		strcpy(dev.ifd_name, name);
		dev.ifd_type = type;
		EXPECT_EQ(ether_ifattach(&dev, STATION, nullptr), 0);
	}
	~ether_dev()
	{
		ifd_detach(&dev);
		ether_ifdetach(&dev);
	}
};

// ----- point changes

int unit_calls, family_calls;
int
fake_unit(ifd *, ifl *, const if_pointchange *)
{
	unit_calls++;
	return 0;
}
int
fake_family(ifl *, iff *, const if_pointchange *)
{
	family_calls++;
	return 0;
}

// A request carrying one TLV the generic handlers refuse.
struct tlv_request {
	uint8_t info[8] = {99, 0, 8, 0, 1, 2, 3, 4};	// type 99, length 8, host order
	if_pointchange rq = {};
	tlv_request()
	{
		rq.info = info;
		rq.infolen = sizeof(info);
	}
};

TEST(EtherPointChange, UnitsAndFamiliesGoToTheInstalledHandlers)
{
	ether_dev e("ge-0/1/0");
	EXPECT_EQ(e.dev.ifd_m.iflpointchange, ether_iflpointchange);
	EXPECT_EQ(e.dev.ifd_m.iffpointchange, ether_iffpointchange);
	ifl l = {};
	l.ifl_unit = 3;
	ASSERT_EQ(ifl_attach(&e.dev, &l, 0), 0);
	iff f = {};
	f.iff_ifl = &l;
	f.iff_af = AF_INET_RT;
	tlv_request t;

	const ether_point_hooks *saved = ether_pfe_point;
	const ether_point_hooks both = {fake_unit, fake_family};
	const ether_point_hooks none = {nullptr, nullptr};
	struct {
		const char *what;
		const ether_point_hooks *hooks;
		int result;
		int calls;
	} const rows[] = {
	    {"no engine layer: the generic handlers refuse the TLV", nullptr, EOPNOTSUPP, 0},
	    {"an engine layer without handlers: the same", &none, EOPNOTSUPP, 0},
	    {"the engine layer's handlers", &both, 0, 1},
	};
	for (const auto &r : rows) {
		ether_pfe_point = r.hooks;
		unit_calls = family_calls = 0;
		EXPECT_EQ(e.dev.ifd_m.iflpointchange(&e.dev, &l, &t.rq), r.result) << r.what;
		EXPECT_EQ(e.dev.ifd_m.iffpointchange(&l, &f, &t.rq), r.result) << r.what;
		EXPECT_EQ(unit_calls, r.calls) << r.what;
		EXPECT_EQ(family_calls, r.calls) << r.what;
	}
	ether_pfe_point = saved;
	ifl_detach(&l);
}

// ----- family information

int info_calls, info_last_op;
int
fake_info(int op, iff *, uint8_t *buf)
{
	info_calls++;
	info_last_op = op;
	if (buf == nullptr)
		return 12;
	memset(buf, 0xab, 12);
	return 3;
}

TEST(EtherFamilyInfo, EachFamilyByItsBindingAndItsOperations)
{
	constexpr uint8_t AF_MEMBER = 45, AF_VPLS = 50, AF_UNBOUND = 47;
	for (uint8_t af : {uint8_t(AF_INET_RT), AF_MEMBER, AF_VPLS})
		ASSERT_EQ(iff_info_binding_register(IFF_LINK_ETHER, af, fake_info), 0);
	EXPECT_EQ(iff_info_binding_find(IFF_LINK_ETHER, AF_MEMBER), fake_info);
	struct {
		const char *what;
		uint8_t af;
		int op;
		bool replica;
		bool asked;
	} const rows[] = {
	    {"IPv4 add", AF_INET_RT, 1, false, true},
	    {"IPv4 delete", AF_INET_RT, 3, false, true},
	    {"IPv4 on a replica", AF_INET_RT, 2, true, true},
	    {"member add", AF_MEMBER, 1, false, true},
	    {"member change", AF_MEMBER, 2, false, true},
	    {"member delete", AF_MEMBER, 3, false, false},
	    {"member add on a replica", AF_MEMBER, 1, true, false},
	    {"VPLS change", AF_VPLS, 2, false, true},
	    {"VPLS on a replica", AF_VPLS, 1, true, true},
	    {"VPLS delete", AF_VPLS, 3, false, false},
	    {"a family without a binding", AF_UNBOUND, 1, false, false},
	};
	iff f = {};
	for (const auto &r : rows) {
		f.iff_af = r.af;
		vlx_cap_p->is_state_replica = r.replica ? 1 : 0;
		info_calls = 0;
		uint8_t buf[16] = {};
		EXPECT_EQ(ether_iffinfo(r.op, &f, nullptr, 0), r.asked ? 12 : 0) << r.what;
		EXPECT_EQ(ether_iffinfo(r.op, &f, buf, 0), r.asked ? 3 : 0) << r.what;
		EXPECT_EQ(info_calls, r.asked ? 2 : 0) << r.what;
		EXPECT_EQ(buf[11], r.asked ? 0xab : 0) << r.what;
		EXPECT_EQ(buf[12], 0) << r.what;
		if (r.asked)
			EXPECT_EQ(info_last_op, r.op) << r.what;
	}
	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(ether_iffinfo(1, nullptr, nullptr, 0), 0);
	for (uint8_t af : {uint8_t(AF_INET_RT), AF_MEMBER, AF_VPLS})
		ASSERT_EQ(iff_info_binding_register(IFF_LINK_ETHER, af, nullptr), 0);
	// Bindings exist only for link types and families the table holds.
	EXPECT_EQ(iff_info_binding_register(0, AF_INET_RT, fake_info), EINVAL);
	EXPECT_EQ(iff_info_binding_register(IFF_LINK_ETHER, 0, fake_info), EINVAL);
	EXPECT_EQ(iff_info_binding_register(IFF_LINK_ETHER, 59, fake_info), EINVAL);
	EXPECT_EQ(iff_info_binding_find(IFF_LINK_ETHER, 59), nullptr);
	EXPECT_EQ(iff_info_binding_find(0, AF_INET_RT), nullptr);
}

// ----- family 54

TEST(EtherMsvcFamily, AddChangeAndDeleteThroughTheEthernetDispatcher)
{
	ether_dev e("ge-0/2/0");
	ifl_msg msg = {};
	ifl *l = nullptr;
	ASSERT_EQ(ifl_request(nullptr, 1, &e.dev, 0, &msg, &l), 0);
	ASSERT_EQ(iff_binding_register(IFF_LINK_ETHER, AF_MSVC, msvc_ether_iffconfig), 0);
	iff_req r = {};
	r.af = AF_MSVC;
	r.rtbindex = 3;
	r.flags = 0x5;
	iff *f = nullptr;
	ASSERT_EQ(ether_iffconfig(l, nullptr, 1, &r, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_proc, &msvc_procs);
	EXPECT_EQ(f->iff_af, AF_MSVC);
	EXPECT_EQ(f->iff_rtbindex, 3);
	EXPECT_EQ(f->iff_flags & ~IFFF_PRIMARY, 0x5u);
	EXPECT_EQ(f->iff_filterword, -1);
	EXPECT_EQ(iff_find(l, AF_MSVC), f);

	r.flags = 0x7;
	iff *out = nullptr;
	const uint64_t primary = f->iff_flags & IFFF_PRIMARY;
	EXPECT_EQ(ether_iffconfig(l, f, 2, &r, &out, nullptr), 0);
	EXPECT_EQ(f->iff_flags, 0x7u | primary) << "the table's primary mark stays";
	EXPECT_EQ(ether_iffconfig(l, f, 4, &r, &out, nullptr), EOPNOTSUPP);
	EXPECT_EQ(iff_find(l, AF_MSVC), f) << "a refused op keeps the family";
	EXPECT_EQ(ether_iffconfig(l, f, 3, &r, nullptr, nullptr), 0);
	EXPECT_EQ(iff_find(l, AF_MSVC), nullptr);
	ASSERT_EQ(ifl_request(nullptr, 3, &e.dev, 0, &msg, &l), 0);
}

// ----- hardware tokens

int token_allocs, token_releases, token_alloc_error;
uint32_t token_released;
int
fake_token_alloc(uint32_t *token)
{
	if (token_alloc_error != 0)
		return token_alloc_error;
	*token = 0x500 + uint32_t(token_allocs++);
	return 0;
}
int
fake_token_release(uint32_t token)
{
	token_releases++;
	token_released = token;
	return 0;
}
const hw_token_ops fake_tokens = {{nullptr, nullptr}, fake_token_alloc, fake_token_release};

// A family of the given family byte with no procedures of its own.
int
plain_family(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *)
{
	if (op == 1) {
		auto *n = new iff{};
		n->iff_af = rq->af;
		if (int e = iff_attach(l, n)) {
			delete n;
			return e;
		}
		*out = n;
		return 0;
	}
	if (op == 3) {
		iff_detach(f);
		delete f;
	}
	return 0;
}

TEST(EtherHwToken, TheFirstLayer3FamilyTakesATokenAndTheLastGivesItBack)
{
	ether_dev e("ge-0/3/0");
	ifl_msg msg = {};
	ifl *l = nullptr;
	ASSERT_EQ(ifl_request(nullptr, 1, &e.dev, 0, &msg, &l), 0);
	constexpr uint8_t AF_TEST_INET = 2, AF_TEST_INET6 = 28, AF_TEST_OTHER = 47;
	iff_config_fn saved[3];
	const uint8_t afs[3] = {AF_TEST_INET, AF_TEST_INET6, AF_TEST_OTHER};
	for (int i = 0; i < 3; i++) {
		saved[i] = iff_binding_find(IFF_LINK_ETHER, afs[i]);
		ASSERT_EQ(iff_binding_register(IFF_LINK_ETHER, afs[i], plain_family), 0);
	}
	auto add = [&](uint8_t af) {
		iff_req r = {};
		r.af = af;
		iff *f = nullptr;
		EXPECT_EQ(ether_iffconfig(l, nullptr, 1, &r, &f, nullptr), 0);
		return f;
	};
	auto del = [&](iff *f) { EXPECT_EQ(ether_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0); };

	// Without a provider nothing is asked.
	EXPECT_EQ(ether_iff_hw_token_proc(l, 1, 1, 0), 2);
	iff *v4 = add(AF_TEST_INET);
	EXPECT_EQ(ether_ifl_hw_token(l), HW_TOKEN_NONE);
	del(v4);

	hw_token_procs = &fake_tokens;
	token_allocs = token_releases = token_alloc_error = 0;
	iff *other = add(AF_TEST_OTHER);
	EXPECT_EQ(token_allocs, 0) << "not a layer-3 family";
	v4 = add(AF_TEST_INET);
	EXPECT_EQ(iff_get_l3iff_count(l), 1);
	EXPECT_EQ(token_allocs, 1);
	EXPECT_EQ(ether_ifl_hw_token(l), 0x500u);
	iff *v6 = add(AF_TEST_INET6);
	EXPECT_EQ(iff_get_l3iff_count(l), 2);
	EXPECT_EQ(token_allocs, 1) << "the unit already holds one";
	del(v4);
	EXPECT_EQ(token_releases, 0);
	EXPECT_EQ(ether_ifl_hw_token(l), 0x500u);
	del(v6);
	EXPECT_EQ(token_releases, 1);
	EXPECT_EQ(token_released, 0x500u);
	EXPECT_EQ(ether_ifl_hw_token(l), HW_TOKEN_NONE);

	// A provider's refusal leaves the family standing without a token.
	token_alloc_error = ENOSPC;
	v4 = add(AF_TEST_INET);
	EXPECT_NE(v4, nullptr);
	EXPECT_EQ(ether_ifl_hw_token(l), HW_TOKEN_NONE);
	EXPECT_EQ(ether_iff_hw_token_proc(l, 1, 1, 0), ENOSPC);
	del(v4);
	EXPECT_EQ(token_releases, 1) << "nothing held, nothing given back";
	del(other);

	hw_token_procs = nullptr;
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(iff_binding_register(IFF_LINK_ETHER, afs[i], saved[i]), 0);
	ASSERT_EQ(ifl_request(nullptr, 3, &e.dev, 0, &msg, &l), 0);
}

// ----- IPv4 on VLAN units

std::vector<uint8_t>
vlan_cfg(uint16_t outer, uint16_t inner, uint16_t tags)
{
	std::vector<uint8_t> r(ETHER_VLAN_CFG_MINLEN, 0);
	r[0] = uint8_t(r.size());
	uint8_t *v = r.data() + ETHER_VLAN_PART_OFF;
	auto put = [](uint8_t *p, uint16_t x) {
		p[0] = uint8_t(x >> 8);
		p[1] = uint8_t(x);
	};
	put(v + 0, outer);
	put(v + 2, inner);
	put(v + 10, 0x8100);
	put(v + 12, 0x8100);
	put(v + 14, tags);
	return r;
}

// The family's MTU leaves room for the unit's tags in the device's
// frame, and ARP reads its message past the header the unit's frames
// carry in: no tag, one or two, as ether_input finds them.
TEST(EtherVlanFamilies, MtuAndArpOffsetFollowTheTags)
{
	struct {
		const char *what;
		uint32_t unit;
		std::vector<uint8_t> rec;
		uint32_t mtu;
		uint16_t arp_offset;
		int out_hdr;	// the engine adds the outer of two tags
	} const rows[] = {
	    {"untagged unit 0", 0, {}, 1500, 14, 14},
	    {"one tag", 10, vlan_cfg(10, ETHER_VLAN_ANY_INNER, 1), 1496, 18, 18},
	    {"two tags", 20, vlan_cfg(20, 30, 2), 1492, 22, 18},
	    // A record of no tags (the control unit's form) is sent and
	    // received untagged.
	    {"a record of no tags", 40, vlan_cfg(40, ETHER_VLAN_ANY_INNER, 0), 1500, 14, 14},
	};
	for (const auto &r : rows) {
		ether_dev e("ge-0/1/1", 50);	// a port type that takes two tags
		ifl_msg msg = {};
		std::vector<uint8_t> rec = r.rec;
		msg.iflm_unit = r.unit;
		if (!rec.empty()) {
			msg.iflm_lladdr = rec.data();
			msg.iflm_lladdr_len = uint32_t(rec.size());
		}
		ifl *l = nullptr;
		ASSERT_EQ(ifl_request(nullptr, 1, &e.dev, r.unit, &msg, &l), 0) << r.what;
		iff_config_req rq = {};
		rq.af = AF_INET_RT;
		iff *f = nullptr;
		ASSERT_EQ(in_ether_iffconfig(l, nullptr, 1, &rq, &f, nullptr), 0) << r.what;
		EXPECT_EQ(f->iff_mtu, r.mtu) << r.what;
		EXPECT_EQ(in_ether_arpoffset(f, nullptr), r.arp_offset) << r.what;
		uint8_t hdr[ETHER_UNIT_HDR_MAX] = {};
		const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 9};
		EXPECT_EQ(in_ether_header(f, dst, 0x0806, hdr), r.out_hdr) << r.what;
		// A request above the limit is cut to it.
		rq.mtu = 9000;
		iff *out = nullptr;
		EXPECT_EQ(in_ether_iffconfig(l, f, 2, &rq, &out, nullptr), 0) << r.what;
		EXPECT_EQ(f->iff_mtu, r.mtu) << r.what;
		EXPECT_EQ(in_ether_iffconfig(l, f, 3, &rq, nullptr, nullptr), 0) << r.what;
		EXPECT_EQ(ifl_request(nullptr, 3, &e.dev, r.unit, &msg, nullptr), 0) << r.what;
	}
}

} // namespace ethermethods
