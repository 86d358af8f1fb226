// The CoS records in the ifstate queue: an engine reading the queue gets
// the global settings first, bindings after their interface and table,
// policies after their interface and each drop profile they name, never a
// table's delete while a binding it read still uses it; deletion forms,
// info lengths and the global settings without a table.

#include <string>
#include <vector>

#include "ifjournal/rtsock_ifstate.h"
#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_cos_ifstate.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "netrtsock/rtsock_cos_report.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "machine/host_console.h"

#include "ifstate_stack.h"
#include "rt_ifstate_boot.h"

namespace kernel {
namespace rtsock_cos_ifstate_test {

const rts_ifstate_client_methods quiet = {};
using V = std::vector<std::string>;

struct msg {
	std::vector<uint8_t> b;
	explicit msg(size_t len) : b(len, 0) {}
	msg &u16(size_t o, uint16_t v) { memcpy(&b[o], &v, 2); return *this; }
	msg &u32(size_t o, uint32_t v) { memcpy(&b[o], &v, 4); return *this; }
	cos_msg view() const { return {b.data(), uint32_t(b.size())}; }
};

constexpr uint64_t cos_interest = (1ull << IFS_TYPE_COS_FABRIC) | (1ull << IFS_TYPE_COS_POLICY) |
    (1ull << IFS_TYPE_COS_RED) | (1ull << IFS_TYPE_COS_REWRT_TABLE) |
    (1ull << IFS_TYPE_COS_REWRT_IFLMAP) | (1ull << IFS_TYPE_COS_CLASS_TABLE) |
    (1ull << IFS_TYPE_COS_CLASS_IFLMAP) | (1ull << IFS_TYPE_COS_POLICER) |
    (1ull << IFS_TYPE_COS_SHAPER) | (1ull << IFS_TYPE_COS_GLOBAL) |
    (1ull << IFS_TYPE_COS_FRAGMAP_TABLE) | (1ull << IFS_TYPE_COS_FRAGMAP_IFLMAP) |
    (1ull << IFS_TYPE_IFL);

struct CosIfstate : ::testing::Test {
	rts_ifstate_client *client = nullptr;
	Stack st;

	void SetUp() override
	{
		rt_ifstate_test_boot();
		if (rts_ifstate_type_methods(IFS_TYPE_COS_POLICY) == nullptr)
			rts_cos_ifstate_init(nullptr);
		rts_cos_report_init(nullptr);
		if (rts_ifstate_client_types[IFSTATE_CLIENT_PFE] == nullptr)
			rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &quiet);
		st.attach("cq-0/0/0", 3);
		ASSERT_EQ(rts_ifstate_client_open(&client, IFSTATE_CLIENT_PFE, cos_interest, 0, 0, 0,
		    "cos"), 0);
		(void)read();
	}

	void TearDown() override
	{
		rts_cos_clear(0);
		(void)read();
		rts_ifstate_client_close(client);
		st.detach();
	}

	uint32_t unit() const { return st.unit.ifl_index; }

	// "red a 3", "policy a 9", "class-map d 5/1", "ifl a", ...
	V read()
	{
		V seen;
		while (rts_ifstate *rec = rts_ifstate_get_next(client)) {
			int op = rts_ifsops_to_op(&rec->rts_ifs_ops, client);
			std::string k = op == IFS_OP_DEL ? " d" : op == IFS_OP_ADD ? " a" : " c";
			uint8_t info[124] = {};
			int n = rts_ifstate_info(rec, info);
			auto u16 = [&](int o) { uint16_t v; memcpy(&v, info + o, 2); return int(v); };
			auto u32 = [&](int o) { uint32_t v; memcpy(&v, info + o, 4); return v; };
			switch (rec->ifs_ident.type) {
			case IFS_TYPE_IFL: seen.push_back("ifl" + k); break;
			case IFS_TYPE_COS_GLOBAL: seen.push_back("global" + k); break;
			case IFS_TYPE_COS_RED: seen.push_back("red" + k + " " + std::to_string(u16(0))); break;
			case IFS_TYPE_COS_CLASS_TABLE:
				seen.push_back("class" + k + " " + std::to_string(u16(0)));
				break;
			case IFS_TYPE_COS_CLASS_IFLMAP:
				seen.push_back("class-map" + k + " " + std::to_string(u16(6)) + "/" +
				    std::to_string(u16(4)));
				break;
			case IFS_TYPE_COS_POLICY:
				seen.push_back("policy" + k + " " + std::to_string(u32(16)));
				EXPECT_EQ(n, 124);
				break;
			default: seen.push_back("type " + std::to_string(rec->ifs_ident.type) + k);
			}
			rts_ifstate_dispose(rec, client);
		}
		return seen;
	}
};

msg
red_msg(uint16_t number)
{
	msg m(44);
	return m.u16(28, number).u16(30, 1).u16(32, 2);
}

msg
policy_msg(uint32_t id, uint32_t ifl, std::vector<uint16_t> drops)
{
	msg m(172 + 56);
	m.u32(28, id).u32(36, uint32_t(-1)).u32(40, ifl).u32(44, uint32_t(-1)).u32(144, 1);
	for (size_t i = 0; i < drops.size(); i++)
		m.u16(172 + 34 + 2 * i, drops[i]);
	return m;
}

msg
global_msg()
{
	msg m(48);
	return m.u32(28, 12).u16(36, 1);
}

TEST_F(CosIfstate, APolicyWaitsForEachDropProfileInNumberOrder)
{
	ASSERT_EQ(rts_cos_create_global(global_msg().view()), 0);
	rts_cos_global_ifstate_attach(cos_global_cont);
	cos_policy_table *p;
	ASSERT_EQ(rts_cos_create_policy_table(policy_msg(9, unit(), {3, 0, 3, 7}).view(), &p), 0);
	rts_cos_policy_ifstate_attach(p);
	cos_red_table *r7, *r3;
	ASSERT_EQ(rts_cos_create_red_table(red_msg(7).view(), &r7), 0);
	rts_cos_red_ifstate_attach(r7);
	ASSERT_EQ(rts_cos_create_red_table(red_msg(3).view(), &r3), 0);
	rts_cos_red_ifstate_attach(r3);
	EXPECT_EQ(read(), (V{"global a", "red a 3", "red a 7", "policy a 9"}))
	    << "queued as policy, 7, 3: read in dependency order, profile 0 never waited for";
}

TEST_F(CosIfstate, EverythingWaitsForTheGlobalSettingsAndBindingsForTheirTable)
{
	cos_class_table *t;
	msg table(48);
	table.u16(32, 4).u16(34, 2).u16(40, 1).u16(42, 4);
	ASSERT_EQ(rts_cos_create_class_table(table.view(), &t), 0);
	rts_cos_class_table_ifstate_attach(t);
	msg bind(48);
	bind.u32(28, unit()).u16(32, 4).u16(34, 2);
	ASSERT_EQ(rts_cos_class_map_ifl(&st.unit, 4, bind.view()), 0);
	rts_cos_class_iflmap_ifstate_attach(&st.unit, 4, 2);
	// The interface changes after the binding: the binding waits for it.
	rts_ifstate_ident *ident = nullptr;
	rts_ifstate_chg(st.unit.ifl_ifstate, &ident, 0);
	// The global settings come last but go first.
	ASSERT_EQ(rts_cos_create_global(global_msg().view()), 0);
	rts_cos_global_ifstate_attach(cos_global_cont);
	EXPECT_EQ(read(), (V{"global a", "class a 4", "ifl c", "class-map a 2/4"}));

	// Deleting the binding, then the table: read in that order.
	rts_cos_class_iflmap_ifstate_detach(&st.unit, 2);
	rts_cos_class_remove_map(unit(), 2);
	rts_cos_class_table_ifstate_detach(t);
	rts_cos_delete_class_table(4);
	EXPECT_EQ(read(), (V{"class-map d 2/4", "class d 4"}));
}

TEST_F(CosIfstate, WithoutGlobalSettingsNothingWaitsAndEachLookupSaysSo)
{
	cninit();
	host_console_clear();
	cos_red_table *r;
	ASSERT_EQ(rts_cos_create_red_table(red_msg(5).view(), &r), 0);
	rts_cos_red_ifstate_attach(r);
	EXPECT_EQ(read(), (V{"red a 5"}));
	EXPECT_NE(std::string(host_console_text()).find(
	              "rts_cos_global_depend: Missing forwarding class to queue container!"),
	    std::string::npos);
	// A container without a table gets no record.
	msg none(40);
	ASSERT_EQ(rts_cos_create_global(none.view()), EINVAL);
	ASSERT_NE(cos_global_cont, nullptr) << "the container stays, without a table";
	host_console_clear();
	rts_cos_global_ifstate_attach(cos_global_cont);
	EXPECT_EQ(cos_global_cont->ifstate, nullptr);
	EXPECT_NE(std::string(host_console_text()).find("rts_cos_global_ifstate_attach: No fcq table"),
	    std::string::npos);
	free(cos_global_cont, M_COS);
	cos_global_cont = nullptr;
}

TEST_F(CosIfstate, DeletionFormsAndInfoLengths)
{
	ASSERT_EQ(rts_cos_create_global(global_msg().view()), 0);
	rts_cos_global_ifstate_attach(cos_global_cont);
	msg fixed(48);
	fixed.u32(28, unit()).u16(34, 5);
	ASSERT_EQ(rts_cos_class_map_ifl(&st.unit, 6, fixed.view()), 0);
	rts_cos_class_iflmap_ifstate_attach(&st.unit, 6, 5);
	rts_ifstate *fixed_rec = rts_cos_get_cosinfo(unit())->cls[5].ifstate;
	ASSERT_NE(fixed_rec, nullptr);
	cos_policy_table *p;
	msg pm = policy_msg(9, unit(), {});
	pm.u16(124, 0x77);
	ASSERT_EQ(rts_cos_create_policy_table(pm.view(), &p), 0);
	rts_cos_policy_ifstate_attach(p);
	rts_ifstate *policy_rec = p->ifstate;
	cos_red_table *r;
	ASSERT_EQ(rts_cos_create_red_table(red_msg(5).view(), &r), 0);
	rts_cos_red_ifstate_attach(r);
	EXPECT_EQ(rts_ifstate_info(policy_rec, nullptr), 124);
	EXPECT_EQ(rts_ifstate_info(fixed_rec, nullptr), 12);
	EXPECT_EQ(rts_ifstate_info(r->ifstate, nullptr), 4);
	EXPECT_EQ(rts_ifstate_info(cos_global_cont->ifstate, nullptr), 8);

	// A whole clear deletes everything; records still held (here by the
	// test, as a sender holds the one it is writing) describe what is gone.
	rts_ifstate_ref(fixed_rec);
	rts_ifstate_ref(policy_rec);
	rts_cos_clear(0);
	uint8_t *m;
	uint32_t len;
	ASSERT_EQ(rts_cos_ifstate_message(fixed_rec, IFS_OP_DEL, &m, &len), 0);
	EXPECT_EQ(len, 48u);
	cos_msg f = {m, len};
	EXPECT_EQ(f.u8(5), RTS_COS_CLASS);
	EXPECT_EQ(f.u8(6), RTS_COS_DELETE);
	EXPECT_EQ(f.u32(28), unit());
	EXPECT_EQ(f.u16(34), 5);
	EXPECT_EQ(f.u16(40), 1);
	EXPECT_EQ(f.u16(44), 6) << "the forwarding class";
	free(m, M_TEMP);
	ASSERT_EQ(rts_cos_ifstate_message(policy_rec, IFS_OP_DEL, &m, &len), 0);
	EXPECT_EQ(len, 172u);
	cos_msg d = {m, len};
	EXPECT_EQ(d.u32(28), 9u);
	EXPECT_EQ(d.i32(36), -1);
	EXPECT_EQ(d.u32(40), unit());
	EXPECT_EQ(d.u16(124), 0x77) << "the snapshot's CoS flags";
	EXPECT_EQ(d.u32(164), 5u);
	free(m, M_TEMP);
	EXPECT_EQ(rts_cos_ifstate_message(policy_rec, IFS_OP_CHG, &m, &len), EINVAL)
	    << "the object is gone";
	EXPECT_EQ(rts_ifstate_info(policy_rec, nullptr), 124);
	EXPECT_EQ(read(), V{}) << "an engine that never saw the adds is not told of the deletes";
	rts_ifstate_unref(fixed_rec);
	rts_ifstate_unref(policy_rec);
}

// A field of a message the tests expect: where, how wide (2 or 4), what.
struct field {
	uint8_t at, width;
	uint32_t value;
};

// A record of a type standing for a binding of unit 0x21222324 to table
// 0x3132 of type 2, protocol slot 1.
rts_cos_ifstate
binding_rec(int ifs_type)
{
	rts_cos_ifstate rec = {};
	rec.ifs.ifs_ident.type = ifs_type;
	rec.ifl_index = 0x21222324;
	rec.number = 0x3132;
	rec.type = 2;
	rec.slot = 1;
	return rec;
}

// Every deletion form, byte for byte, from a record and its snapshot:
// the header, the fields of its type from the record or the snapshot,
// zero elsewhere; and the lengths by type.
TEST_F(CosIfstate, EveryDeletionFormFromItsRecordOrSnapshot)
{
	rts_cos_ifstate_snap snap = {.number = 0x2122, .type = 4, .ifl_index = 0x31323334,
	    .bandwidth = 0x41424344, .burst = 0x51525354, .ifd = 0x61, .ifl = 0x62, .vc = 0x63,
	    .cos_flags = 0x77, .policy_id = 0x71727374, .adap_shaper_id = 0x81828384,
	    .policy_type = 2};
	const struct {
		int ifs_type;
		uint16_t rec_type;	// the binding's table type
		uint8_t version, type;
		uint16_t len, fixlen;
		std::vector<field> fields;
	} forms[] = {
	    {IFS_TYPE_COS_FABRIC, 2, 88, RTS_COS_FABRIC, 32, 32, {}},
	    {IFS_TYPE_COS_FRAGMAP_TABLE, 2, 88, RTS_COS_FRAGMAP, 48, 48, {{32, 4, 0x2122}}},
	    {IFS_TYPE_COS_FRAGMAP_IFLMAP, 2, 88, RTS_COS_FRAGMAP, 48, 48,
		{{28, 4, 0x21222324}, {32, 4, 0x3132}}},
	    {IFS_TYPE_COS_CLASS_TABLE, 2, 88, RTS_COS_CLASS, 44, 44, {{32, 2, 0x2122}, {34, 2, 4}}},
	    {IFS_TYPE_COS_CLASS_IFLMAP, 2, 88, RTS_COS_CLASS, 44, 44,
		{{28, 4, 0x21222324}, {32, 2, 0x3132}, {34, 2, 2}}},
	    {IFS_TYPE_COS_CLASS_IFLMAP, COS_CLASS_FIXED, 88, RTS_COS_CLASS, 48, 44,
		{{28, 4, 0x21222324}, {34, 2, COS_CLASS_FIXED}, {40, 2, 1}, {42, 2, 4},
		    {44, 2, 0x3132}}},
	    {IFS_TYPE_COS_REWRT_TABLE, 2, 89, RTS_COS_REWRT, 48, 48, {{32, 2, 0x2122}, {34, 2, 4}}},
	    {IFS_TYPE_COS_REWRT_IFLMAP, 2, 89, RTS_COS_REWRT, 48, 48,
		{{28, 4, 0x21222324}, {32, 2, 0x3132}, {34, 2, 2}, {36, 2, 1}}},
	    {IFS_TYPE_COS_POLICER, 2, 88, RTS_COS_POLICER, 40, 40,
		{{28, 4, 0x31323334}, {32, 4, 0x41424344}, {36, 4, 0x51525354}}},
	    {IFS_TYPE_COS_SHAPER, 2, 88, RTS_COS_SHAPER, 40, 40,
		{{28, 4, 0x31323334}, {32, 4, 0x41424344}, {36, 4, 0x51525354}}},
	    {IFS_TYPE_COS_RED, 2, 88, RTS_COS_RED, 40, 40, {{28, 2, 0x3132}}},
	    {IFS_TYPE_COS_POLICY, 2, 89, RTS_COS_POLICY, 172, 172,
		{{28, 4, 0x71727374}, {32, 4, 0x81828384}, {36, 4, 0x61}, {40, 4, 0x62},
		    {44, 4, 0x63}, {48, 4, 2}, {124, 2, 0x77}, {164, 4, 5}}},
	    {IFS_TYPE_COS_GLOBAL, 2, 88, RTS_COS_GLOBAL, 36, 36, {}},
	};
	for (const auto &f : forms) {
		SCOPED_TRACE(testing::Message() << "type " << f.ifs_type << "/" << f.rec_type);
		rts_cos_ifstate rec = binding_rec(f.ifs_type);
		rec.type = f.rec_type;
		rec.del = &snap;
		ASSERT_EQ(rts_cos_delmlen(&rec.ifs), f.len);
		std::vector<uint8_t> got(f.len + 8, 0xee), want(f.len, 0);
		ASSERT_EQ(rts_cos_delmput(&rec.ifs, got.data()), f.len);
		want[4] = f.version;
		want[5] = f.type;
		want[6] = RTS_COS_DELETE;
		memcpy(&want[8], &f.len, 2);
		memcpy(&want[20], &f.fixlen, 2);
		for (const field &x : f.fields)
			memcpy(&want[x.at], &x.value, x.width);
		EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + f.len), want);
		EXPECT_EQ(got[f.len], 0xee) << "nothing past the form";
	}
	uint8_t b[40];
	EXPECT_EQ(rts_cos_fabricdelmput(b), 32u);
	EXPECT_EQ(rts_cos_globaldelmput(b), 36u);
	const struct {
		uint32_t (*mlen)();
		uint32_t len;
	} lens[] = {{rts_cos_policydelmlen, 172}, {rts_cos_reddelmlen, 40},
	    {rts_cos_rewrt_tabledelmlen, 48}, {rts_cos_rewrt_iflmapdelmlen, 48},
	    {rts_cos_class_tabledelmlen, 44}, {rts_cos_policerdelmlen, 40},
	    {rts_cos_shaperdelmlen, 40}, {rts_cos_fragmap_tabledelmlen, 48},
	    {rts_cos_fragmap_iflmapdelmlen, 48}, {rts_cos_fabricdelmlen, 32},
	    {rts_cos_globaldelmlen, 36}};
	for (const auto &l : lens)
		EXPECT_EQ(l.mlen(), l.len);
	rts_cos_ifstate none = {};
	none.ifs.ifs_ident.type = IFS_TYPE_IFL;
	EXPECT_EQ(rts_cos_delmlen(&none.ifs), 0u) << "not a CoS type";
	EXPECT_EQ(rts_cos_delmput(&none.ifs, b), 0u);
}

// The add and change messages by type: the type's message, its length,
// the fields the record or its object gives; none once the object or the
// binding is gone.
TEST_F(CosIfstate, EveryTypesMessageFromItsObjectOrBinding)
{
	cos_policy_table policy = {.policy_id = 0x0a0b0c0d};
	cos_red_table red = {.number = 0x1234};
	cos_rewrt_table rewrt = {.number = 0x2345, .type = 3};
	cos_class_table cls = {.number = 0x3456, .type = 4};
	cos_fragmap_table frag = {.number = 0x4567};
	cos_policer_table policer = {.ifl_index = 0x01020304, .bandwidth = 0x11121314};
	cos_policer_table shaper = {.ifl_index = 0x05060708, .bandwidth = 0x15161718};
	cos_fcq_table fcq = {};
	cos_global_container global = {.fcq = &fcq};
	rts_ifstate *binding = nullptr;	// a live binding's slot
	const struct {
		int ifs_type;
		rts_ifstate **slot;
		uint8_t type;
		uint32_t len;
		std::vector<field> fields;
	} forms[] = {
	    {IFS_TYPE_COS_FABRIC, &cos_fab_table.ifstate, RTS_COS_FABRIC, 32, {}},
	    {IFS_TYPE_COS_POLICY, &policy.ifstate, RTS_COS_POLICY, 172, {{28, 4, 0x0a0b0c0d}}},
	    {IFS_TYPE_COS_RED, &red.ifstate, RTS_COS_RED, 40, {{28, 2, 0x1234}}},
	    {IFS_TYPE_COS_REWRT_TABLE, &rewrt.ifstate, RTS_COS_REWRT, 48,
		{{28, 4, 0}, {32, 2, 0x2345}, {34, 2, 3}, {36, 2, 0}}},
	    {IFS_TYPE_COS_CLASS_TABLE, &cls.ifstate, RTS_COS_CLASS, 44,
		{{28, 4, 0}, {32, 2, 0x3456}, {34, 2, 4}}},
	    {IFS_TYPE_COS_FRAGMAP_TABLE, &frag.ifstate, RTS_COS_FRAGMAP, 48,
		{{28, 4, 0}, {32, 4, 0x4567}}},
	    {IFS_TYPE_COS_POLICER, &policer.ifstate, RTS_COS_POLICER, 40,
		{{28, 4, 0x01020304}, {32, 4, 0x11121314}}},
	    {IFS_TYPE_COS_SHAPER, &shaper.ifstate, RTS_COS_SHAPER, 40,
		{{28, 4, 0x05060708}, {32, 4, 0x15161718}}},
	    {IFS_TYPE_COS_GLOBAL, &global.ifstate, RTS_COS_GLOBAL, 36 + 4, {}},
	    {IFS_TYPE_COS_CLASS_IFLMAP, &binding, RTS_COS_CLASS, 44,
		{{28, 4, 0x21222324}, {32, 2, 0x3132}, {34, 2, 2}}},
	    {IFS_TYPE_COS_REWRT_IFLMAP, &binding, RTS_COS_REWRT, 48,
		{{28, 4, 0x21222324}, {32, 2, 0x3132}, {34, 2, 2}, {36, 2, 1}}},
	    {IFS_TYPE_COS_FRAGMAP_IFLMAP, &binding, RTS_COS_FRAGMAP, 48,
		{{28, 4, 0x21222324}, {32, 4, 0x3132}}},
	};
	for (const auto &f : forms) {
		SCOPED_TRACE(testing::Message() << "type " << f.ifs_type);
		rts_cos_ifstate rec = binding_rec(f.ifs_type);
		rec.ifs.rts_ifs_ptr = f.slot;
		for (int op : {IFS_OP_ADD, IFS_OP_CHG}) {
			uint8_t *m = nullptr;
			uint32_t len = 0;
			ASSERT_EQ(rts_cos_ifstate_message(&rec.ifs, op, &m, &len), 0);
			cos_msg v = {m, len};
			EXPECT_EQ(len, f.len);
			EXPECT_EQ(v.u8(5), f.type);
			EXPECT_EQ(v.u8(6), op);
			EXPECT_EQ(v.u32(8), f.len);
			EXPECT_EQ(v.u32(12), 0u) << "sequence 0";
			for (const field &x : f.fields)
				EXPECT_EQ(x.width == 2 ? v.u16(x.at) : v.u32(x.at), x.value) << "at " << int(x.at);
			free(m, M_TEMP);
		}
		rec.ifs.rts_ifs_ptr = nullptr;
		uint8_t *m = nullptr;
		uint32_t len = 0;
		EXPECT_EQ(rts_cos_ifstate_message(&rec.ifs, IFS_OP_ADD, &m, &len), EINVAL) << "gone";
	}
	rts_cos_ifstate rec = {};
	rec.ifs.ifs_ident.type = IFS_TYPE_COS_GLOBAL;
	rec.ifs.rts_ifs_ptr = &global.ifstate;
	global.fcq = nullptr;
	uint8_t *m = nullptr;
	uint32_t len = 0;
	EXPECT_EQ(rts_cos_ifstate_message(&rec.ifs, IFS_OP_ADD, &m, &len), EINVAL)
	    << "global settings without their table";
}

// A deleted binding's info block: its interface, table, type and slot
// where its type has them, then the device and FPC of the snapshot.
TEST_F(CosIfstate, ABindingsInfoAfterItsDelete)
{
	rts_cos_ifstate_snap snap = {.devindex = 0x4142, .fpc = 7};
	const struct {
		int ifs_type;
		std::vector<uint8_t> info;
	} rows[] = {
	    {IFS_TYPE_COS_FRAGMAP_IFLMAP, {0x24, 0x23, 0x22, 0x21, 0x32, 0x31, 0x42, 0x41, 7, 0, 0, 0}},
	    {IFS_TYPE_COS_CLASS_IFLMAP, {0x24, 0x23, 0x22, 0x21, 0x32, 0x31, 2, 0, 0x42, 0x41, 7, 0}},
	    {IFS_TYPE_COS_REWRT_IFLMAP,
		{0x24, 0x23, 0x22, 0x21, 0x32, 0x31, 2, 0, 1, 0, 0x42, 0x41, 7, 0, 0, 0}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::Message() << "type " << r.ifs_type);
		rts_cos_ifstate rec = binding_rec(r.ifs_type);
		rec.del = &snap;
		const rts_ifstate_methods *m = rts_ifstate_type_methods(r.ifs_type);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->ifstate_info(&rec.ifs, nullptr, nullptr), int(r.info.size()));
		std::vector<uint8_t> got(r.info.size() + 4, 0xee);
		ASSERT_EQ(m->ifstate_info(&rec.ifs, nullptr, got.data()), int(r.info.size()));
		EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + r.info.size()), r.info);
	}
}

// Each of the twelve types has a method table of its own; the global
// settings alone have no message and no parent method.
TEST_F(CosIfstate, EachTypeHasItsOwnMethods)
{
	const int types[] = {IFS_TYPE_COS_FABRIC, IFS_TYPE_COS_POLICY, IFS_TYPE_COS_RED,
	    IFS_TYPE_COS_REWRT_TABLE, IFS_TYPE_COS_REWRT_IFLMAP, IFS_TYPE_COS_CLASS_TABLE,
	    IFS_TYPE_COS_CLASS_IFLMAP, IFS_TYPE_COS_POLICER, IFS_TYPE_COS_SHAPER,
	    IFS_TYPE_COS_GLOBAL, IFS_TYPE_COS_FRAGMAP_TABLE, IFS_TYPE_COS_FRAGMAP_IFLMAP};
	std::vector<const rts_ifstate_methods *> seen;
	for (int type : types) {
		SCOPED_TRACE(type);
		const rts_ifstate_methods *m = rts_ifstate_type_methods(type);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << "shared with another type";
		seen.push_back(m);
		const bool global = type == IFS_TYPE_COS_GLOBAL;
		EXPECT_EQ(m->asyncmsg == nullptr, global);
		EXPECT_EQ(m->get_parent == nullptr, global);
		EXPECT_NE(m->ifstate_free, nullptr);
		EXPECT_NE(m->ifstate_info, nullptr);
		EXPECT_NE(m->log, nullptr);
		EXPECT_NE(m->get_handle, nullptr);
		EXPECT_EQ(m->get_suppress, nullptr);
		EXPECT_EQ(m->retrospect, nullptr);
		EXPECT_EQ(m->filter_object, nullptr);
	}
}

TEST_F(CosIfstate, ABindingOfAUnitRemovedWithoutItsCleanUpIsStillDetached)
{
	ASSERT_EQ(rts_cos_create_global(global_msg().view()), 0);
	rts_cos_global_ifstate_attach(cos_global_cont);
	ifl other{};
	other.ifl_unit = 9;
	ASSERT_EQ(ifl_attach(&st.dev, &other, 0), 0);
	uint32_t idx = other.ifl_index;
	msg fixed(48);
	fixed.u32(28, idx).u16(34, 5);
	ASSERT_EQ(rts_cos_class_map_ifl(&other, 2, fixed.view()), 0);
	rts_cos_class_iflmap_ifstate_attach(&other, 2, 5);
	rts_ifstate *rec = rts_cos_get_cosinfo(idx)->cls[5].ifstate;
	ASSERT_NE(rec, nullptr);
	(void)read();
	// A driver takes the unit away without the request path's clean-up.
	ifl_detach(&other);
	rts_cos_clear(0);
	EXPECT_EQ(rts_cos_get_cosinfo(idx), nullptr);
	EXPECT_EQ(read(), (V{"ifl d", "class-map d 5/2", "global d"}))
	    << "the record was detached before its slot was freed";
}

} // namespace rtsock_cos_ifstate_test
} // namespace kernel
