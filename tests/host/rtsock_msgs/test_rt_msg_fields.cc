// The fields of a route's message that only some routes fill: info kind
// 8, the opaque route data, the reverse-path interface list and the next
// hop's tag. Each is read back as a daemon decodes it; the message built
// outside a chain, the dump's record and the size probe's length agree
// with the chain's message byte for byte; and a request carrying them
// back is taken as the route they came from.

#include <memory>

#include "../net/model_units.h"
#include "../rtsock/discard_route.h"
#include "msgs_fixture.h"
#include "idl/rt_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_handlers.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"

namespace msgtest {
namespace rt_fields_test {

std::vector<uint8_t>
chain_bytes(rt *r, int af, int for_backup, decoded *d)
{
	msglist out;
	EXPECT_EQ(rts_rtmput(RTM_GET, 9, af, 3, r, nullptr, for_backup, &out.head), 0);
	if (out.head == nullptr)
		return {};
	if (d != nullptr)
		EXPECT_TRUE(roundtrip(out.head, *d));
	int32_t len = rts_msg_idr_len(out.head);
	std::vector<uint8_t> b(size_t(len > 0 ? len : 0));
	EXPECT_EQ(rts_msg_idr_encode_once(out.head, b.data(), uint32_t(b.size())), len);
	return b;
}

std::vector<uint8_t>
stack_bytes(rt *r, int af)
{
	rt_msg m;
	rts_rtm_space sp;
	if (!rts_rtm_build(RTM_GET, 9, af, 3, r, &m, sp))
		return {};
	int32_t len = rts_hdr_idr_len(&m.rtm_hdr);
	std::vector<uint8_t> b(size_t(len > 0 ? len : 0));
	EXPECT_EQ(rts_hdr_idr_encode_once(&m.rtm_hdr, b.data(), uint32_t(b.size())), len);
	return b;
}


rnh *
rpf_list_nh(const std::vector<uint32_t> &units)
{
	iflist *list = nullptr;
	EXPECT_EQ(iflt_find_idl(units.data(), int(units.size()), IFLT_NH, &list, 0), 0);
	rnh *nh = nullptr;
	EXPECT_EQ(iflt_nhrequest(0, 1, list, &nh, 0), 0);
	iflt_free(list, IFLT_NH);	// the next hop holds its own
	if (nh != nullptr)
		rnh_ref(nh);
	return nh;
}

enum data_kind { NO_DATA, OPAQUE_KEPT, OPAQUE_EXPORTED, OTHER_DATA };
enum rpf_kind { NO_RPF, RPF_UNICAST, RPF_LIST };
enum tag_kind { UNTAGGED, TAG_INVALID, TAG_VALID };

// (family, kernel flags, the family's binding, route data, reverse-path
// next hop, tag) -> each optional field, decoded; the stack-built message,
// the dump's record and the probe's length agree with the chain's.
TEST(RouteMessageFields, EachFieldPresentAndAbsent)
{
	rnh *nh = nh_add_unicast();
	ASSERT_NE(nh, nullptr);
	ASSERT_NE(nh->rnh_iff, nullptr);
	iff *fam = nh->rnh_iff;
	const uint64_t own_flags = fam->iff_flags;
	ASSERT_FALSE(rts_rtm_iff_via_family(fam)) << "a plain family carries no routes out";
	std::vector<uint32_t> units = nettest::first_units(3);
	ASSERT_GE(units.size(), 2u);
	rnh *rpf = rpf_list_nh(units);
	ASSERT_NE(rpf, nullptr);
	// A twin of the next hop with room for a tag behind it.
	alignas(8) uint8_t twin_mem[sizeof(rnh) + RNH_TAG_BYTES] = {};
	memcpy(twin_mem, nh, sizeof(rnh));
	auto *twin = reinterpret_cast<rnh *>(twin_mem);
	twin->rnh_kflags |= RNHKF_IS_TAG;
	uint8_t *tag = twin_mem + sizeof(rnh);
	for (uint32_t i = 1; i < RNH_TAG_BYTES; i++)
		tag[i] = uint8_t(0x40 + i);
	uint8_t gw[8] = {8, 2, 0, 0, 10, 1, 2, 3};
	void *own_addr = nh->rnh_addr;

	struct row {
		const char *what;
		int af;
		uint8_t kflags;
		bool p2mp;
		data_kind data;
		rpf_kind rpf;
		tag_kind tag;
		uint8_t want_kind, want_ext;
		bool want_data, want_list, want_tag;
	};
	const row rows[] = {
	    {"plain", 2, 0, false, NO_DATA, NO_RPF, UNTAGGED, 0, 0, false, false, false},
	    {"kind 8", 1, 0x02, true, NO_DATA, NO_RPF, UNTAGGED, 8, 0, false, false, false},
	    {"kind 8 without the flag", 1, 0x01, true, NO_DATA, NO_RPF, UNTAGGED, 0, 0, false, false,
		false},
	    {"kind 8 in another family", 2, 0x02, true, NO_DATA, NO_RPF, UNTAGGED, 0, 0, false, false,
		false},
	    {"kind 8 through a plain family", 1, 0x02, false, NO_DATA, NO_RPF, UNTAGGED, 0, 0, false,
		false, false},
	    {"opaque data kept", 2, 0, false, OPAQUE_KEPT, NO_RPF, UNTAGGED, 0, 0, false, false,
		false},
	    {"opaque data exported", 2, 0, false, OPAQUE_EXPORTED, NO_RPF, UNTAGGED, 0, 9, true,
		false, false},
	    {"data of another kind", 2, 0, false, OTHER_DATA, NO_RPF, UNTAGGED, 0, 3, false, false,
		false},
	    {"reverse-path unicast next hop", 2, 0, false, NO_DATA, RPF_UNICAST, UNTAGGED, 0, 0,
		false, false, false},
	    {"reverse-path interface list", 2, 0, false, NO_DATA, RPF_LIST, UNTAGGED, 0, 0, false,
		true, false},
	    {"tag of length 0", 2, 0, false, NO_DATA, NO_RPF, TAG_INVALID, 0, 0, false, false, false},
	    {"valid tag", 2, 0, false, NO_DATA, NO_RPF, TAG_VALID, 0, 0, false, false, true},
	    {"all of them", 1, 0x02, true, OPAQUE_EXPORTED, RPF_LIST, TAG_VALID, 8, 9, true, true,
		true},
	};
	for (uint16_t plen : {uint16_t(24), uint16_t(0), uint16_t(128)}) {
		for (const row &c : rows) {
			SCOPED_TRACE(testing::Message() << c.what << ", prefix length " << plen);
			fam->iff_flags = c.p2mp ? own_flags | IFFF_P2MP : own_flags;
			tag[0] = c.tag == TAG_VALID ? 3 : 0;
			nh->rnh_addr = gw;
			twin->rnh_addr = gw;
			alignas(8) uint8_t mem[sizeof(rt) + 16] = {};
			rt *r = reinterpret_cast<rt *>(mem);
			r->rt_nh = c.tag == UNTAGGED ? nh : twin;
			r->rt_plen = plen;
			r->rt_type = RT_DAEMON;
			r->rt_kflags = c.kflags;
			r->rt_value = 0x0b0c0d0e;
			for (uint32_t i = 0; i < (plen + 7u) / 8u; i++)
				r->rt_key[i] = uint8_t(0xa0 + i);
			r->rt_rpfnh = c.rpf == RPF_LIST ? rpf : c.rpf == RPF_UNICAST ? nh : nullptr;
			// Opaque data: subtype 0x0123 (with the export flag when
			// exported), a 5-byte payload padded to 8.
			alignas(8) uint8_t dmem[sizeof(rtdata) + 8] = {};
			auto *d = reinterpret_cast<rtdata *>(dmem);
			d->rtd_kind = c.data == OTHER_DATA ? 3 : RTD_KIND_OPAQUE;
			d->rtd_subtype = uint16_t(0x0123 | (c.data == OPAQUE_EXPORTED ? RTS_RTD_EXPORT : 0));
			d->rtd_word = uint32_t(d->rtd_subtype) << 16 | 5;
			memcpy(d->rtd_payload, "\x11\x22\x33\x44\x55", 5);
			r->rt_data = c.data != NO_DATA ? d : nullptr;

			decoded dec;
			std::vector<uint8_t> chain = chain_bytes(r, c.af, 0, &dec);
			std::vector<uint8_t> stack = stack_bytes(r, c.af);
			uint8_t rec[600];
			memset(rec, 0xee, sizeof rec);
			int32_t reclen = rts_rtm_dump_record(9, c.af, 3, r, rec, sizeof rec);
			// The probe: first after a plain route of the same shape,
			// then afresh, followed by the plain route.
			alignas(8) uint8_t pmem[sizeof(rt) + 16] = {};
			rt *plain = reinterpret_cast<rt *>(pmem);
			plain->rt_nh = nh;
			plain->rt_plen = plen;
			std::vector<uint8_t> plain_bytes = stack_bytes(plain, c.af);
			rts_rtm_lens seeded{}, fresh{};
			int32_t plain_len = rts_rtm_built_len(plain, seeded);
			int32_t after_plain = rts_rtm_built_len(r, seeded);
			int32_t first = rts_rtm_built_len(r, fresh);
			int32_t plain_after = rts_rtm_built_len(plain, fresh);
			// For the backup engine opaque data goes out, exported or not.
			decoded backup;
			(void)chain_bytes(r, c.af, 1, &backup);
			nh->rnh_addr = own_addr;
			fam->iff_flags = own_flags;

			const rt_msg *m = dec.body<rt_msg>();
			ASSERT_NE(m, nullptr);
			EXPECT_EQ(m->rtm_nhinfo_kind, c.want_kind);
			EXPECT_EQ(m->rtm_nhinfo_len, 0u);
			EXPECT_EQ(m->rtm_ext_type, c.want_ext);
			if (c.want_data) {
				ASSERT_EQ(m->rtm_ext_data_len, 12u) << "first word and 5 bytes, padded";
				EXPECT_EQ(memcmp(m->rtm_ext_data, &d->rtd_word, 12), 0);
			} else {
				EXPECT_EQ(m->rtm_ext_data_len, 0u);
			}
			if (c.want_list) {
				ASSERT_EQ(m->rtm_ifl_list_count, units.size());
				for (size_t i = 0; i < units.size(); i++)
					EXPECT_EQ(m->rtm_ifl_list[i].iflx_index, units[i]) << i;
			} else {
				EXPECT_EQ(m->rtm_ifl_list_count, 0u);
			}
			EXPECT_EQ(m->rtm_list_nh_idx.nhx_index, r->rt_rpfnh ? r->rt_rpfnh->rnh_index : 0u);
			if (c.want_tag) {
				ASSERT_EQ(m->rtm_nh_tag_len, RNH_TAG_BYTES);
				EXPECT_EQ(memcmp(m->rtm_nh_tag, tag, RNH_TAG_BYTES), 0);
			} else {
				EXPECT_EQ(m->rtm_nh_tag_len, 0u);
			}
			EXPECT_EQ(m->rtm_rt_aux4, 0x0b0c0d0eu) << "the fields after them in place";
			const rt_msg *bm = backup.body<rt_msg>();
			ASSERT_NE(bm, nullptr);
			bool opaque = c.data == OPAQUE_KEPT || c.data == OPAQUE_EXPORTED;
			EXPECT_EQ(bm->rtm_ext_type, opaque ? 9 : c.want_ext);
			EXPECT_EQ(bm->rtm_ext_data_len, opaque ? 12u : 0u);

			ASSERT_FALSE(chain.empty());
			EXPECT_EQ(stack, chain) << "built outside the chain";
			ASSERT_EQ(reclen, int32_t(chain.size()));
			EXPECT_EQ(std::vector<uint8_t>(rec, rec + reclen), chain) << "the dump's record";
			EXPECT_EQ(rec[reclen], 0xee);
			EXPECT_EQ(plain_len, int32_t(plain_bytes.size()));
			EXPECT_EQ(after_plain, reclen) << "not counted as the plain route of its shape";
			EXPECT_EQ(first, reclen);
			EXPECT_EQ(plain_after, int32_t(plain_bytes.size()));
		}
	}
	rnh_unref(rpf);
	EXPECT_EQ(nh_delete(RNH_UNICAST, nh->rnh_index), 0);
}

// A daemon's route request over the IPv4 table's discard next hop.
struct route_req {
	uint8_t key[4] = {10, 93, 0, 0};
	uint8_t gw[2] = {2, 2};
	rt_msg m = {};
	route_req(int op, uint8_t third)
	{
		key[2] = third;
		discard_route(m, op, key);
	}
};

static rtcb daemon;

// A request of info kind 8 that names an interface must name one whose
// family carries routes out itself (a point-to-multipoint binding or a
// resolver); such a family is asked, whatever the gateway.
TEST(RouteMessageFields, InfoKind8NamesAFamilyThatCarriesRoutesOut)
{
	rnh *nh = nh_add_unicast();
	ASSERT_NE(nh, nullptr);
	iff *fam = nh->rnh_iff;
	ASSERT_NE(fam, nullptr);
	const uint64_t own_flags = fam->iff_flags;
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	struct row {
		const char *what;
		bool p2mp;
		uint32_t via;
		bool gateway;
		int want;
	};
	const row rows[] = {
	    {"a plain family, a short gateway", false, 1, true, EINVAL},
	    {"a plain family, no gateway", false, 1, false, EINVAL},
	    {"no such interface", false, 4095, true, EINVAL},
	    {"neither interface nor gateway", false, 0, false, EINVAL},
	    // The family is asked and has no route procedure.
	    {"a binding family", true, 1, false, EOPNOTSUPP},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		fam->iff_flags = c.p2mp ? own_flags | IFFF_P2MP : own_flags;
		route_req rq(RTM_ADD, 1);
		rq.m.rtm_nh_type = RNH_UNICAST;
		rq.m.rtm_nhinfo_kind = 8;
		rq.m.rtm_nh_ifl.ri_ifl.iflx_index = c.via;
		if (c.gateway) {
			rq.m.rtm_gateway = rq.gw;
			rq.m.rtm_gateway_len = sizeof rq.gw;
		}
		msglist none;
		uint32_t routes = t->rtb_routes;
		EXPECT_EQ(rts_rtmproc(&rq.m, &none.head, &daemon), c.want);
		fam->iff_flags = own_flags;
		EXPECT_EQ(t->rtb_routes, routes);
		EXPECT_EQ(t->rtb_ops->rn_find(t, 24, rq.key, 0, 0, 0, 0), nullptr);
	}
	EXPECT_EQ(nh_delete(RNH_UNICAST, nh->rnh_index), 0);
}

// The opaque data and the reverse-path list of a route's message, sent
// back as a request, name the route they came from: a read with the data
// finds the route of that subtype (and no other subtype finds it), and a
// change with the list keeps the route's reverse-path next hop.
TEST(RouteMessageFields, ARequestCarryingThemBackNamesTheRoute)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	std::vector<uint32_t> units = nettest::first_units(2);
	ASSERT_EQ(units.size(), 2u);
	auto item = [](uint32_t subtype) {
		std::vector<uint8_t> b(8, 0);
		uint32_t word = subtype << 16 | 3;
		memcpy(b.data(), &word, 4);
		memcpy(b.data() + 4, "abc", 3);
		return b;
	};
	std::vector<uint8_t> data = item(RTS_RTD_EXPORT | 0x05);
	auto with_data = [](route_req &rq, std::vector<uint8_t> &d) {
		rq.m.rtm_ext_type = RTD_KIND_OPAQUE;
		rq.m.rtm_ext_data = d.data();
		rq.m.rtm_ext_data_len = uint32_t(d.size());
	};
	route_req add(RTM_ADD_AND_GET, 2);
	with_data(add, data);
	add.m.rtm_ifl_list = reinterpret_cast<ifl_idx *>(units.data());
	add.m.rtm_ifl_list_count = uint32_t(units.size());
	msglist reply;
	ASSERT_EQ(rts_rtmproc(&add.m, &reply.head, &daemon), -1);
	decoded d;
	ASSERT_TRUE(roundtrip(reply.head, d));
	const rt_msg *m = d.body<rt_msg>();
	EXPECT_EQ(m->rtm_ext_type, RTD_KIND_OPAQUE);
	ASSERT_EQ(m->rtm_ext_data_len, data.size());
	EXPECT_EQ(std::vector<uint8_t>(m->rtm_ext_data, m->rtm_ext_data + data.size()), data);
	ASSERT_EQ(m->rtm_ifl_list_count, units.size());
	EXPECT_EQ(m->rtm_ifl_list[0].iflx_index, units[0]);
	EXPECT_EQ(m->rtm_ifl_list[1].iflx_index, units[1]);
	uint32_t rpf_index = m->rtm_list_nh_idx.nhx_index;
	rnh *rpf = rnh_lookup(rpf_index);
	ASSERT_NE(rpf, nullptr);
	EXPECT_EQ(rpf->rnh_type, RNH_IFLIST);

	std::vector<uint8_t> other = item(RTS_RTD_EXPORT | 0x07);
	struct row {
		const char *what;
		std::vector<uint8_t> *data;
		int want;
	} rows[] = {
	    {"the data it was sent with", &data, -1},
	    {"another subtype", &other, ENOENT},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		route_req get(RTM_GET, 2);
		with_data(get, *c.data);
		msglist got;
		ASSERT_EQ(rts_rtmproc(&get.m, &got.head, &daemon), c.want);
		EXPECT_EQ(got.count(), c.want == -1 ? 1 : 0);
	}

	uint32_t refs = rpf->rnh_refcnt;
	route_req change(RTM_CHANGE_AND_GET, 2);
	with_data(change, data);
	change.m.rtm_ifl_list = reinterpret_cast<ifl_idx *>(units.data());
	change.m.rtm_ifl_list_count = uint32_t(units.size());
	change.m.rtm_list_nh_idx.nhx_index = rpf_index;
	msglist changed;
	ASSERT_EQ(rts_rtmproc(&change.m, &changed.head, &daemon), -1);
	decoded cd;
	ASSERT_TRUE(roundtrip(changed.head, cd));
	EXPECT_EQ(cd.body<rt_msg>()->rtm_list_nh_idx.nhx_index, rpf_index);
	EXPECT_EQ(cd.body<rt_msg>()->rtm_ifl_list_count, units.size());
	EXPECT_EQ(rpf->rnh_refcnt, refs) << "the changed route holds the same next hop";
	route_req del(RTM_DELETE, 2);
	msglist none;
	ASSERT_EQ(rts_rtmproc(&del.m, &none.head, &daemon), 0);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 24, del.key, 0, 0, 0, 0), nullptr);
	EXPECT_EQ(rnh_lookup(rpf_index), nullptr) << "gone with its route";
}

// A walk by get-next requests, each sending back the route message it
// was given, meets every route once: a route whose opaque data is not sent
// reads as a route without data, and the walk goes on past it instead of
// being given it again.
TEST(RouteMessageFields, AGetNextWalkMeetsEachRouteOnce)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	enum { NONE, KEPT, EXPORTED };
	struct row {
		const char *what;
		int data[4];	// the routes 10.93.200-203.0/24
	};
	const row rows[] = {
	    {"no data", {NONE, NONE, NONE, NONE}},
	    {"data kept in the middle", {NONE, KEPT, NONE, NONE}},
	    {"data kept first and last", {KEPT, NONE, NONE, KEPT}},
	    {"exported and kept", {EXPORTED, KEPT, EXPORTED, KEPT}},
	    {"all kept", {KEPT, KEPT, KEPT, KEPT}},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> items[4];
		for (int i = 0; i < 4; i++) {
			route_req add(RTM_ADD, uint8_t(200 + i));
			if (c.data[i] != NONE) {
				uint32_t word = uint32_t(0x05 | (c.data[i] == EXPORTED ? RTS_RTD_EXPORT : 0))
				    << 16 | 3;
				items[i].assign(8, 0);
				memcpy(items[i].data(), &word, 4);
				memcpy(items[i].data() + 4, "abc", 3);
				add.m.rtm_ext_type = RTD_KIND_OPAQUE;
				add.m.rtm_ext_data = items[i].data();
				add.m.rtm_ext_data_len = uint32_t(items[i].size());
			}
			msglist none;
			ASSERT_EQ(rts_rtmproc(&add.m, &none.head, &daemon), 0) << i;
		}
		// From 10.93.200.0/22 past its own routes (selector 14), then from
		// each route as its message names it.
		route_req first(RTM_GETNEXT, 200);
		first.m.rtm_prefix.pfx_plen = 22;
		first.m.rtm_rt_kind = 14;
		rt_msg at = first.m;
		std::vector<int> met;
		auto got = std::make_unique<decoded>();
		for (int step = 0; step < 8; step++) {
			msglist reply;
			int e = rts_rtmproc(&at, &reply.head, &daemon);
			if (e == ENOENT)
				break;
			ASSERT_EQ(e, -1);
			auto next = std::make_unique<decoded>();
			ASSERT_TRUE(roundtrip(reply.head, *next));
			const rt_msg *m = next->body<rt_msg>();
			ASSERT_NE(m, nullptr);
			const uint8_t *k = m->rtm_prefix.pfx_addr;
			if (m->rtm_prefix.pfx_plen != 24 || k[0] != 10 || k[1] != 93 || k[2] < 200 ||
			    k[2] > 203)
				break;
			met.push_back(k[2] - 200);
			at = *m;
			at.rtm_hdr.rtm_op = RTM_GETNEXT;
			got = std::move(next);	// holds what the request points at
		}
		EXPECT_EQ(met, (std::vector<int>{0, 1, 2, 3}));
		for (int i = 0; i < 4; i++) {
			route_req del(RTM_DELETE, uint8_t(200 + i));
			msglist none;
			EXPECT_EQ(rts_rtmproc(&del.m, &none.head, &daemon), 0) << i;
		}
	}
}

} // namespace rt_fields_test
} // namespace msgtest
