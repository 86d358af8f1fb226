// Routing-socket filter programs: installation (name resolution and the
// refusals that keep a program inside the records it names) and the
// evaluator, over records of the interface model, routes and next hops.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host_console.h"
#include "sys/cons.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_var.h"

#include "../../../user/librtsock/rtsc_filter.h"

namespace kernel {
namespace {

// Links a route to its next hop, family, unit and device, beside one requesting socket, so that a
// program can start at whichever record a test passes. Tests change single fields and run again;
// each test gets a fresh fixture, so the changes do not leak.
struct FilterProgram : ::testing::Test {
	ifd dev{};
	iff fam{};
	ifl unit{};
	rnh nh{};
	// The 16 bytes beyond sizeof(rt) leave room for a key that runs past the record, and the
	// alignment lets route point straight into the array.
	alignas(8) uint8_t route_mem[sizeof(rt) + 16] = {};
	rt *route = reinterpret_cast<rt *>(route_mem);
	rtcb cb{};
	// Backs the program that install() prepared last, so a further install() makes earlier program
	// pointers unusable.
	std::vector<uint8_t> prog;

	void SetUp() override
	{
		// The filter machine comes up at start-up, before any program.
		rts_filter_kern_init(nullptr);
		dev.ifd_index = 5;
		strcpy(dev.ifd_name, "ge-0/0/1");
		unit.ifl_ifd = &dev;
		unit.ifl_unit = 3;
		fam.iff_af = 2;
		fam.iff_ifl = &unit;
		nh.rnh_iff = &fam;
		nh.rnh_type = 4;
		route->rt_nh = &nh;
		route->rt_plen = 24;
		route->rt_tableid = 7;
		const uint8_t key[4] = {10, 1, 2, 0};
		memcpy(route->rt_key, key, 4);
		cb.rtcb_type = 2;
		cb.rtcb_op = 1;
	}

	// Installs f's program with base record 'base'; the installed copy,
	// or null.
	rts_filter_prog *install(const rtsc_filter &f, const char *base)
	{
		// Resolution edits the program in place. Working on a copy leaves f as it was built, so a
		// test can install the same f several times.
		prog.assign(f.buf, f.buf + f.len);
		return rts_filter_prep_fields(base, reinterpret_cast<rts_filter_prog *>(prog.data()));
	}

	int run(const rtsc_filter &f, const char *base, void *object)
	{
		rts_filter_prog *p = install(f, base);
		// -100 lies outside the evaluator's 1, 0 and -1, so a test that expects -1 also proves
		// that the program was installed and failed when run.
		if (p == nullptr)
			return -100;
		return rts_filter(object, p, &cb);
	}
};

// ifd_index == v
rtsc_filter
index_is(unsigned v)
{
	rtsc_filter f;
	rtsc_filter_init(&f);
	// Load emits three items, the base record, the field and a dereference, which leave the
	// field's value on the stack.
	rtsc_filter_load(&f, "ifd_index");
	rtsc_filter_int(&f, v);
	rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
	return f;
}

// ifd_name <op> s
rtsc_filter
name_op(unsigned op, const char *s)
{
	rtsc_filter f;
	rtsc_filter_init(&f);
	rtsc_filter_load(&f, "ifd_name");
	rtsc_filter_string(&f, s);
	rtsc_filter_op(&f, op, 0);
	return f;
}

TEST_F(FilterProgram, DeviceProgramsAcceptWhatTheyName)
{
	struct row {
		const char *what;
		rtsc_filter f;
		const char *name;
		uint16_t index;
		int expect;
	} rows[] = {
		{"index 5 on device 5", index_is(5), "ge-0/0/1", 5, 1},
		{"index 5 on device 6", index_is(5), "ge-0/0/1", 6, 0},
		{"prefix ge- on ge-0/0/1", name_op(RTSC_FOP_REGEX, "ge-"), "ge-0/0/1", 5, 1},
		{"prefix ge- on xe-0/0/1", name_op(RTSC_FOP_REGEX, "ge-"), "xe-0/0/1", 5, 0},
		{"prefix longer than the name", name_op(RTSC_FOP_REGEX, "ge-0/0/1.0"), "ge-0/0/1", 5, 0},
		{"== of two strings compares strings", name_op(RTSC_FOP_EQ, "ge-0/0/1"), "ge-0/0/1", 5, 1},
		{"== of a longer name", name_op(RTSC_FOP_EQ, "ge-0/0/1"), "ge-0/0/10", 5, 0},
		{"!= of two strings", name_op(RTSC_FOP_NE, "ge-0/0/1"), "ge-0/0/2", 5, 1},
	};
	// Both name and index are set per row, so nothing carries over. The == rows compare whole
	// strings: ge-0/0/1 against ge-0/0/10 gives 0, where a prefix test would give 1.
	for (row &c : rows) {
		SCOPED_TRACE(c.what);
		strcpy(dev.ifd_name, c.name);
		dev.ifd_index = c.index;
		EXPECT_EQ(run(c.f, "ifd_t", &dev), c.expect);
	}
}

TEST_F(FilterProgram, ChainsOfRecordsAndTheRequestingSocket)
{
	// rt_nh.rnh_iff.iff_af == 2
	rtsc_filter f;
	rtsc_filter_init(&f);
	rtsc_filter_struct(&f);
	// A field and RVALUE pair replaces the record on the stack with the value of one of its
	// fields. If that value is a record pointer the next pair can follow it, so three pairs lead
	// from the route to iff_af.
	rtsc_filter_field(&f, "rt_nh");
	rtsc_filter_op(&f, RTSC_FOP_RVALUE, 0);
	rtsc_filter_field(&f, "rnh_iff");
	rtsc_filter_op(&f, RTSC_FOP_RVALUE, 0);
	rtsc_filter_field(&f, "iff_af");
	rtsc_filter_op(&f, RTSC_FOP_RVALUE, 0);
	rtsc_filter_int(&f, 2);
	rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
	EXPECT_EQ(run(f, "rtentry_t", route), 1);
	fam.iff_af = 24;
	EXPECT_EQ(run(f, "rtentry_t", route), 0);
	nh.rnh_iff = nullptr;
	EXPECT_EQ(run(f, "rtentry_t", route), -1) << "a missing record is not read";

	// The requesting socket: rtm_type == 2 && rtm_op == 1.
	rtsc_filter c;
	rtsc_filter_init(&c);
	// Pushes the requesting socket instead of the filtered record. The first comparison consumes
	// it, so the second has to push it again.
	rtsc_filter_context(&c);
	rtsc_filter_field(&c, "rtm_type");
	rtsc_filter_op(&c, RTSC_FOP_RVALUE, 0);
	rtsc_filter_int(&c, 2);
	rtsc_filter_op(&c, RTSC_FOP_EQ, 0);
	rtsc_filter_context(&c);
	rtsc_filter_field(&c, "rtm_op");
	rtsc_filter_op(&c, RTSC_FOP_RVALUE, 0);
	rtsc_filter_int(&c, 1);
	rtsc_filter_op(&c, RTSC_FOP_EQ, 0);
	// No skip is set, so both comparisons run and the and takes their results: 1 and 1 at first, 1
	// and 0 once rtcb_op is 3.
	rtsc_filter_op(&c, RTSC_FOP_AND, 0);
	EXPECT_EQ(run(c, "rtentry_t", route), 1);
	cb.rtcb_op = 3;
	EXPECT_EQ(run(c, "rtentry_t", route), 0);
	// prog still holds the program that the last run() installed. It is evaluated directly because
	// run() passes &cb and cannot pass a null socket.
	EXPECT_EQ(rts_filter(route, reinterpret_cast<rts_filter_prog *>(prog.data()), nullptr), -1)
	    << "no socket to read";

	// The socket's policy attachment: rts_stats.route_count < 10 and
	// rts_proc.dev_id == 4.
	rtsc_filter pol;
	rtsc_filter_init(&pol);
	rtsc_filter_context(&pol);
	// rts_stats and rts_proc are both reached through rtcb_policy: the one usage record attached
	// below serves both halves, and without it the run ends in -1.
	rtsc_filter_field(&pol, "rts_stats");
	rtsc_filter_op(&pol, RTSC_FOP_RVALUE, 0);
	rtsc_filter_field(&pol, "route_count");
	rtsc_filter_op(&pol, RTSC_FOP_RVALUE, 0);
	rtsc_filter_int(&pol, 10);
	rtsc_filter_op(&pol, RTSC_FOP_LT, 0);
	rtsc_filter_context(&pol);
	rtsc_filter_field(&pol, "rts_proc");
	rtsc_filter_op(&pol, RTSC_FOP_RVALUE, 0);
	rtsc_filter_field(&pol, "dev_id");
	rtsc_filter_op(&pol, RTSC_FOP_RVALUE, 0);
	rtsc_filter_int(&pol, 4);
	rtsc_filter_op(&pol, RTSC_FOP_EQ, 0);
	rtsc_filter_op(&pol, RTSC_FOP_AND, 0);
	EXPECT_EQ(run(pol, "rtentry_t", route), -1) << "no policy attached";
	rts_policy_t usage{};
	usage.route_count = 9;
	usage.dev_id = 4;
	cb.rtcb_policy = &usage;
	EXPECT_EQ(run(pol, "rtentry_t", route), 1);
	usage.route_count = 10;
	EXPECT_EQ(run(pol, "rtentry_t", route), 0);
	// usage is a local while cb belongs to the fixture, so the pointer is dropped before usage
	// goes.
	cb.rtcb_policy = nullptr;
}

// rt_prefix <op> addr, with the comparison's word count.
rtsc_filter
prefix_op(unsigned op, int words, const uint8_t *addr, unsigned kind, unsigned alen)
{
	rtsc_filter f;
	rtsc_filter_init(&f);
	rtsc_filter_load(&f, "rt_prefix");
	rtsc_filter_item(&f, (unsigned short)kind, addr, alen, 0);
	// The word count travels with the operator, not with the address item, so a program can claim
	// more words than the key holds.
	rtsc_filter_op(&f, op, words);
	return f;
}

TEST_F(FilterProgram, AddressComparisonsStayInsideTheKey)
{
	const uint8_t same[16] = {10, 1, 2, 0}, other[16] = {10, 1, 3, 0};
	struct row {
		const char *what;
		rtsc_filter f;
		int expect;
	} rows[] = {
		{"ipv4 equal", prefix_op(RTSC_FOP_IPV4_EQ, 1, same, RTSC_FI_ADDR4, 4), 1},
		{"ipv4 equal, other", prefix_op(RTSC_FOP_IPV4_EQ, 1, other, RTSC_FI_ADDR4, 4), 0},
		{"ipv4 not equal", prefix_op(RTSC_FOP_IPV4_NEQ, 1, other, RTSC_FI_ADDR4, 4), 1},
		{"ipv4 without its argument", prefix_op(RTSC_FOP_IPV4_EQ, 0, same, RTSC_FI_ADDR4, 4), -1},
		{"one word as ipv6", prefix_op(RTSC_FOP_IPV6_EQ, 1, same, RTSC_FI_ADDR6, 16), 1},
		{"four words of a one-word key", prefix_op(RTSC_FOP_IPV6_EQ, 4, same, RTSC_FI_ADDR6, 16),
		    -1},
		{"five words", prefix_op(RTSC_FOP_IPV6_NEQ, 5, same, RTSC_FI_ADDR6, 16), -1},
	};
	for (row &c : rows) {
		SCOPED_TRACE(c.what);
		// One word covers the first four address bytes, so the ipv6 operator with a count of 1
		// matches the key 10.1.2.0. Counts that do not fit the operator or the key give -1,
		// although the address itself matches.
		EXPECT_EQ(run(c.f, "rtentry_t", route), c.expect);
	}
}

TEST_F(FilterProgram, OrAndAndSkipToTheirParents)
{
	// (ifd_index == 5) || (ifd_index == 7); the left comparison skips to
	// the or when true.
	auto either = [](bool with_skip) {
		rtsc_filter f;
		rtsc_filter_init(&f);
		rtsc_filter_load(&f, "ifd_index");
		rtsc_filter_int(&f, 5);
		// Builder calls return the offset of the item they append. The skip needs the offsets of
		// both operators, so it is set after the or exists.
		int left = rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
		rtsc_filter_load(&f, "ifd_index");
		rtsc_filter_int(&f, 7);
		rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
		int orr = rtsc_filter_op(&f, RTSC_FOP_OR, 0);
		if (with_skip)
			rtsc_filter_skip(&f, left, orr, 1);
		return f;
	};
	for (uint16_t index : {5, 7, 8}) {
		SCOPED_TRACE(index);
		dev.ifd_index = index;
		// Index 5 makes the left side 1 and takes the skip; 7 gives 0, then 1; 8 gives 0 twice.
		// Both forms agree, since the skip saves work without changing the result.
		EXPECT_EQ(run(either(true), "ifd_t", &dev), index != 8);
		EXPECT_EQ(run(either(false), "ifd_t", &dev), index != 8);
	}
	// The left side true: the right side and the or are passed over, and
	// the left side's 1 is the result. A right side that would be
	// malformed (a lone operator) shows it is never run.
	rtsc_filter f;
	rtsc_filter_init(&f);
	rtsc_filter_load(&f, "ifd_index");
	rtsc_filter_int(&f, 5);
	int left = rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
	rtsc_filter_op(&f, RTSC_FOP_PLUS, 0);
	int orr = rtsc_filter_op(&f, RTSC_FOP_OR, 0);
	rtsc_filter_skip(&f, left, orr, 1);
	dev.ifd_index = 5;
	EXPECT_EQ(run(f, "ifd_t", &dev), 1);
	dev.ifd_index = 6;
	EXPECT_EQ(run(f, "ifd_t", &dev), -1) << "false: the right side runs";

	// An and whose left side is false skips to its parent.
	rtsc_filter a;
	rtsc_filter_init(&a);
	rtsc_filter_load(&a, "ifd_index");
	rtsc_filter_int(&a, 5);
	left = rtsc_filter_op(&a, RTSC_FOP_EQ, 0);
	rtsc_filter_op(&a, RTSC_FOP_MINUS, 0);
	int andd = rtsc_filter_op(&a, RTSC_FOP_AND, 0);
	// The last argument is the result on which the skip is taken. With index 6, 6 == 5 gives 0, so
	// the minus and the and are passed over and that 0 is the program's result; running the minus
	// would give -1.
	rtsc_filter_skip(&a, left, andd, 0);
	dev.ifd_index = 6;
	EXPECT_EQ(run(a, "ifd_t", &dev), 0);
}

TEST_F(FilterProgram, MalformedProgramsGiveMinusOne)
{
	rtsc_filter two;
	rtsc_filter_init(&two);
	rtsc_filter_int(&two, 1);
	rtsc_filter_int(&two, 2);
	EXPECT_EQ(run(two, "ifd_t", &dev), -1) << "two entries remain";

	rtsc_filter full;
	rtsc_filter_init(&full);
	for (int i = 0; i < 100; i++)
		rtsc_filter_int(&full, 1);
	// Confirms that the builder kept all 100 constants, so that the -1 comes from the evaluator's
	// stack limit and not from a truncated program.
	ASSERT_FALSE(full.overflow);
	EXPECT_EQ(run(full, "ifd_t", &dev), -1) << "stack overflow";

	rtsc_filter lone;
	rtsc_filter_init(&lone);
	rtsc_filter_int(&lone, 1);
	rtsc_filter_op(&lone, RTSC_FOP_GT, 0);
	EXPECT_EQ(run(lone, "ifd_t", &dev), -1) << "an operator short of operands";

	rtsc_filter mixed;
	rtsc_filter_init(&mixed);
	rtsc_filter_int(&mixed, 1);
	rtsc_filter_string(&mixed, "a");
	// A mixed pair under plus passes installation and fails in the evaluator, whereas == with one
	// string is refused at installation in the next test.
	rtsc_filter_op(&mixed, RTSC_FOP_PLUS, 0);
	EXPECT_EQ(run(mixed, "ifd_t", &dev), -1) << "a string where a number is due";

	// A field used as a base: typed references refuse it.
	rtsc_filter field_base;
	rtsc_filter_init(&field_base);
	rtsc_filter_struct(&field_base);
	rtsc_filter_field(&field_base, "rnh_iff");
	// Without an RVALUE in between, the stack holds a reference to the field rnh_iff, not the
	// record it points to. The names still resolve, so the refusal comes at run time.
	rtsc_filter_field(&field_base, "iff_af");
	rtsc_filter_op(&field_base, RTSC_FOP_RVALUE, 0);
	EXPECT_EQ(run(field_base, "rnh_t", &nh), -1);

	rtsc_filter plus;
	rtsc_filter_init(&plus);
	rtsc_filter_load(&plus, "ifd_index");
	rtsc_filter_int(&plus, 1);
	rtsc_filter_op(&plus, RTSC_FOP_PLUS, 0);
	rtsc_filter_int(&plus, 6);
	rtsc_filter_op(&plus, RTSC_FOP_EQ, 0);
	EXPECT_EQ(run(plus, "ifd_t", &dev), 1) << "a well-formed sum for contrast";
}

TEST_F(FilterProgram, InstallationRefusesWhatItCannotResolveOrRun)
{
	auto with = [](auto build) {
		rtsc_filter f;
		rtsc_filter_init(&f);
		build(f);
		return f;
	};
	struct row {
		const char *what;
		rtsc_filter f;
		const char *base;
	} rows[] = {
		{"unknown field", with([](rtsc_filter &f) { rtsc_filter_load(&f, "ifd_colour"); }),
		    "ifd_t"},
		{"field of another record", with([](rtsc_filter &f) { rtsc_filter_load(&f, "rt_plen"); }),
		    "ifd_t"},
		{"field without a record", with([](rtsc_filter &f) { rtsc_filter_field(&f, "ifd_index"); }),
		    "ifd_t"},
		{"a base for a bit that has none", with([](rtsc_filter &f) { rtsc_filter_load(&f, "ifd_index"); }),
		    nullptr},
		{"a forged field offset", with([](rtsc_filter &f) {
			// The offset goes into the item as a number, with no name to resolve, so installation
			// has to reject the item itself.
			uint32_t off = 4096;
			rtsc_filter_struct(&f);
			rtsc_filter_item(&f, 5, &off, 4, 0);
			rtsc_filter_op(&f, RTSC_FOP_RVALUE, 0);
		}), "ifd_t"},
		{"an unresolved kind 0", with([](rtsc_filter &f) { rtsc_filter_item(&f, 0, "x", 1, 0); }),
		    "ifd_t"},
		{"a kind above 15", with([](rtsc_filter &f) { rtsc_filter_item(&f, 16, "x", 1, 0); }),
		    "ifd_t"},
		{"operator 19", with([](rtsc_filter &f) {
			rtsc_filter_int(&f, 1);
			rtsc_filter_int(&f, 1);
			rtsc_filter_op(&f, 19, 0);
		}), "ifd_t"},
		{"== with one string operand", with([](rtsc_filter &f) {
			rtsc_filter_int(&f, 1);
			rtsc_filter_string(&f, "ge-");
			rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
		}), "ifd_t"},
		{"~ without strings", with([](rtsc_filter &f) {
			rtsc_filter_load(&f, "ifd_index");
			rtsc_filter_int(&f, 1);
			rtsc_filter_op(&f, RTSC_FOP_REGEX, 0);
		}), "ifd_t"},
		{"an unterminated string", with([](rtsc_filter &f) {
			rtsc_filter_item(&f, RTSC_FI_STRING, "abcd", 4, 0);
		}), "ifd_t"},
		{"a short constant", with([](rtsc_filter &f) { rtsc_filter_item(&f, RTSC_FI_INT, "ab", 2, 0); }),
		    "ifd_t"},
		{"a short address", with([](rtsc_filter &f) {
			rtsc_filter_item(&f, RTSC_FI_ADDR6, "abcd", 4, 0);
		}), "ifd_t"},
		{"a skip between items", with([](rtsc_filter &f) {
			int a = rtsc_filter_int(&f, 1);
			rtsc_filter_int(&f, 1);
			rtsc_filter_op(&f, RTSC_FOP_OR, 0);
			// a + 8 falls inside the first item's 16-byte header, where no item starts.
			rtsc_filter_skip(&f, a, a + 8, 1);
		}), "ifd_t"},
		{"a skip backwards", with([](rtsc_filter &f) {
			rtsc_filter_int(&f, 1);
			int b = rtsc_filter_int(&f, 1);
			rtsc_filter_op(&f, RTSC_FOP_OR, 0);
			// 16 is the first item, right after the program header and before b. Refusing targets
			// that lie behind keeps a program from looping.
			rtsc_filter_skip(&f, b, 16, 1);
		}), "ifd_t"},
		{"a skip past the end", with([](rtsc_filter &f) {
			int a = rtsc_filter_int(&f, 1);
			rtsc_filter_skip(&f, a, a + 64, 1);
		}), "ifd_t"},
	};
	for (row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(install(c.f, c.base), nullptr);
	}
	// Item lengths: below the header, and beyond the program.
	rtsc_filter f = index_is(5);
	for (uint16_t len : {uint16_t(8), uint16_t(0x4000)}) {
		SCOPED_TRACE(len);
		// A fresh copy keeps the rest of the program valid. The first item starts at 16 and holds
		// its length 14 bytes in; 8 is less than its 16-byte header.
		rtsc_filter g = f;
		memcpy(g.buf + 16 + 14, &len, 2);
		EXPECT_EQ(install(g, "ifd_t"), nullptr);
	}
	EXPECT_NE(install(f, "ifd_t"), nullptr) << "the unchanged program installs";
	// A program length the header states beyond the items.
	rtsc_filter h = f;
	// The header's length counts the bytes after the 16-byte header. It claims eight more, too few
	// for another item header, and h.len grows with it so that install() copies them as well.
	uint16_t total = uint16_t(h.len - 16 + 8);
	memcpy(h.buf + 14, &total, 2);
	h.len += 8;
	EXPECT_EQ(install(h, "ifd_t"), nullptr);
}

TEST_F(FilterProgram, ResolutionAndTheDump)
{
	uint32_t off;
	const char *type;
	ASSERT_EQ(get_offset_and_type("rtentry_t", "rt_plen", &off, &type), 0);
	EXPECT_EQ(off, offsetof(rt, rt_plen));
	EXPECT_STREQ(type, "u_int16_t");
	// A pointer field's type is the name of the record it leads to, which can be the base of the
	// next lookup.
	ASSERT_EQ(get_offset_and_type("ifl_t", "ifl_dev", &off, &type), 0);
	EXPECT_STREQ(type, "ifd_t");
	// The outputs still hold the previous answer, so the two checks below show that a failed
	// lookup clears them.
	EXPECT_EQ(get_offset_and_type("ifl_t", "ifd_index", &off, &type), -1);
	EXPECT_EQ(off, 0u);
	EXPECT_EQ(type, nullptr);

	// The string field's dereference becomes the lvalue form, and == of
	// two strings the string operator.
	rtsc_filter f = name_op(RTSC_FOP_EQ, "ge-");
	rts_filter_prog *p = install(f, "ifd_t");
	ASSERT_NE(p, nullptr);
	auto op_at = [&](int at) {
		uint32_t v;
		// Reads prog, where the rewriting took place, not f. The items take 32 bytes here: record
		// at 16, field at 48, dereference at 80, string at 112, == at 144, end at 176. An
		// operator's code lies 16 bytes into its item.
		memcpy(&v, prog.data() + at + 16, 4);
		return v;
	};
	EXPECT_EQ(op_at(80), uint32_t(RTSC_FOP_LVALUES));
	EXPECT_EQ(op_at(144), uint32_t(RTSC_FOP_SEQ));
	static bool console;
	if (!console)
		cninit();
	console = true;
	host_console_clear();
	rts_filter_dump(p);
	std::string out = host_console_text();
	EXPECT_NE(out.find("STRUCT"), std::string::npos) << out;
	EXPECT_NE(out.find("FIELD OFFSET"), std::string::npos) << out;
	EXPECT_NE(out.find("OPERATOR struct deref lvalues"), std::string::npos) << out;
	EXPECT_NE(out.find("STRING ge-"), std::string::npos) << out;
	EXPECT_NE(out.find("176: end"), std::string::npos) << out;
}

TEST_F(FilterProgram, RequestCheckUsesTheSocketsProgramForTheTypesRecord)
{
	EXPECT_EQ(rts_filter_sync(nullptr, route, 2), 1) << "no socket";
	EXPECT_EQ(rts_filter_sync(&cb, route, 2), 1) << "no programs";
	rts_filter_table table{};
	rtsc_filter f;
	rtsc_filter_init(&f);
	rtsc_filter_load(&f, "rt_plen");
	rtsc_filter_int(&f, 24);
	rtsc_filter_op(&f, RTSC_FOP_EQ, 0);
	rts_filter_prog *p = install(f, "rtentry_t");
	ASSERT_NE(p, nullptr);
	// The mask bit and the slot are set together. p points into prog, so no other program may be
	// installed while the table is in use.
	table.rft_mask = 1ull << RTS_BIT_RT;
	table.rft_prog[RTS_BIT_RT] = p;
	cb.rtcb_filters = &table;
	// Type 2 selects the route's program. A plen of 24 passes; after the change to 32 the same
	// installed program gives 0.
	EXPECT_EQ(rts_filter_sync(&cb, route, 2), 1);
	route->rt_plen = 32;
	EXPECT_EQ(rts_filter_sync(&cb, route, 2), 0);
	EXPECT_EQ(rts_filter_sync(&cb, &dev, 5), 1) << "no program for devices";
	EXPECT_EQ(rts_rtcb_sync_op_ok(&cb, 1, RTM_ADD, route, 2), 0);
	cb.rtcb_filters = nullptr;
}

} // namespace
} // namespace kernel
