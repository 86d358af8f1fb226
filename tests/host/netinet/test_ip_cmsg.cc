// The control messages of a send: every type with its length rule, the
// source rule (privilege, locality, the messages before it) and the
// outputs each message writes.

#include "options_fixture.h"

namespace ip_cmsg_t {

using namespace optstest;

// Table 50 (the link's) holds 10.1.0.1 as a local address of the table's
// local family; table 51 holds 10.2.0.1, reached by a unit of its own.
struct cmsg_world : opts_link {
	rtb *t2 = make_ipv4_table(51, "cmsg-other");
	nettest::ipv4_unit unit2{"cmsgtest1", nullptr};
	rnh *local2 = nullptr;
	rt *r1 = nullptr, *r2 = nullptr;
	cmsg_world()
	{
		unit2.fam.iff_rtbindex = 51;
		local2 = plain_nh(RNH_LOCAL);
		ip4_t a2 = {10, 2, 0, 1};
		// Local addresses as the address layer makes them: type 7 on no unit.
		r1 = rt_add(t, 32, our_ip.data(), 0, 7, 0, 0, local, nullptr);
		r2 = rt_add(t2, 32, a2.data(), 0, 7, 0, 0, local2, nullptr);
		EXPECT_NE(r1, nullptr);
		EXPECT_NE(r2, nullptr);
	}
	~cmsg_world()
	{
		rt_delete(t, r1);
		rt_delete(t2, r2);
		(void)nettest::drop_table(t2);
	}
};

const ip4_t other_local = {10, 2, 0, 1};
const ip4_t nowhere = {192, 0, 2, 50};

struct out {
	uint16_t tindex = 0xaaaa;
	uint32_t out_ifl = 0xaaaa, rcvidx = 0xaaaa;
	int src_given = 7;
	uint32_t src = 0xaaaa;
	int nh_given = 7;
	uint32_t nh = 0xaaaa;
	mbuf *opts = nullptr;
	const uint8_t *labels = nullptr;
	uint8_t ttl = 0xaa;
	~out()
	{
		if (opts != nullptr)
			m_free(opts);
	}
};

int
parse(const cmsgs &c, out &o, inpcb *pcb, int skip = 0)
{
	mbuf *m = c.mbuf_of();
	int e = ip_parsecontrol(m, &o.tindex, &o.out_ifl, &o.rcvidx, skip, &o.src_given, &o.src,
	    &o.nh_given, &o.nh, &o.opts, &o.labels, pcb, &o.ttl);
	m_free(m);
	return e;
}

uint32_t
a32(ip4_t a)
{
	uint32_t v;
	std::memcpy(&v, a.data(), 4);
	return v;
}

TEST(IpParseControl, TheSourceRule)
{
	cmsg_world W;
	struct {
		const char *what;
		cmsgs msgs;
		int uid;		// -1: no control block
		int skip;
		int want;
		int given;
		uint32_t src;
	} cases[] = {
	    {"address 0, unprivileged", cmsgs().addr(24, {0, 0, 0, 0}), 1000, 0, 0, 1, 0},
	    {"address 0, no block", cmsgs().addr(7, {0, 0, 0, 0}), -1, 0, 0, 1, 0},
	    {"local, privileged", cmsgs().addr(24, our_ip), 0, 0, 0, 1, a32(our_ip)},
	    {"local, unprivileged", cmsgs().addr(24, our_ip), 1000, 0, 1, 0, 0xaaaa},
	    {"local, no block", cmsgs().addr(7, our_ip), -1, 0, 22, 0, 0xaaaa},
	    {"type 7 not local: ignored", cmsgs().addr(7, nowhere), 0, 0, 0, 0, 0xaaaa},
	    {"type 24 not local", cmsgs().addr(24, nowhere), 0, 0, 49, 0, 0xaaaa},
	    {"not local, check skipped", cmsgs().addr(24, nowhere), 0, 1, 0, 1, a32(nowhere)},
	    {"short", cmsgs().add(0, 24, {10, 1, 0}), 0, 0, 40, 0, 0xaaaa},
	    {"local in the table of an earlier 107", cmsgs().link(107, 0).addr(24, other_local), 0,
		0, 49, 0, 0xaaaa},
	    {"local in the table of an earlier 109", cmsgs().word(109, 51).addr(24, other_local), 0,
		0, 0, 1, a32(other_local)},
	    {"a 109 after the source does not count", cmsgs().addr(24, other_local).word(109, 51),
		0, 0, 49, 0, 0xaaaa},
	};
	for (auto &c : cases) {
		test_pcb P(c.uid < 0 ? 0 : uid_t(c.uid));
		P.inp.inp_rtbl_idx = 50;
		out o;
		EXPECT_EQ(parse(c.msgs, o, c.uid < 0 ? nullptr : &P.inp, c.skip), c.want) << c.what;
		EXPECT_EQ(o.src_given, c.given) << c.what;
		EXPECT_EQ(o.src, c.src) << c.what;
	}
}

TEST(IpParseControl, AnEarlierInterfaceMessageChoosesTheTable)
{
	cmsg_world W;
	for (bool before : {true, false}) {
		test_pcb P;
		P.inp.inp_rtbl_idx = 50;
		cmsgs c;
		if (before)
			c.link(107, W.unit2.unit.ifl_index).addr(24, other_local);
		else
			c.addr(24, other_local).link(107, W.unit2.unit.ifl_index);
		out o;
		EXPECT_EQ(parse(c, o, &P.inp), before ? 0 : 49) << before;
	}
}

// The table and interface messages take the table check of the table
// option; a stamped arrival interface takes the source privilege.
TEST(IpParseControl, TableInterfaceAndArrivalMessagesAreChecked)
{
	cmsg_world W;
	rtb *def = lr_get_default_rtb(0, 2);
	ASSERT_NE(def, nullptr);
	nettest::ipv4_unit home{"cmsghome0", nullptr};	// a unit of the default table
	home.fam.iff_rtbindex = def->rtb_index;
	uint32_t other_unit = W.unit2.unit.ifl_index, home_unit = home.unit.ifl_index;
	struct {
		const char *what;
		cmsgs msgs;
		uid_t uid;
		int want;
		uint16_t tindex;
		uint32_t out_ifl, rcvidx;
	} cases[] = {
	    {"another table, unprivileged", cmsgs().word(109, 51), 1000, 1, 0xaaaa, 0xaaaa, 0xaaaa},
	    {"another table, privileged", cmsgs().word(109, 51), 0, 0, 51, 0xaaaa, 0xaaaa},
	    {"the default table, unprivileged", cmsgs().word(109, def->rtb_index), 1000, 0,
		def->rtb_index, 0xaaaa, 0xaaaa},
	    {"table 0, unprivileged", cmsgs().word(109, 0), 1000, 0, 0, 0xaaaa, 0xaaaa},
	    {"another table's unit, unprivileged", cmsgs().link(107, other_unit), 1000, 1, 0xaaaa,
		0xaaaa, 0xaaaa},
	    {"another table's unit, privileged", cmsgs().link(107, other_unit), 0, 0, 0xaaaa,
		other_unit, 0xaaaa},
	    {"a unit of the default table, unprivileged", cmsgs().link(107, home_unit), 1000, 0,
		0xaaaa, home_unit, 0xaaaa},
	    {"no unit, unprivileged", cmsgs().link(107, 0), 1000, 0, 0xaaaa, 0, 0xaaaa},
	    {"arrival interface, unprivileged", cmsgs().link(106, home_unit), 1000, 1, 0xaaaa,
		0xaaaa, 0xaaaa},
	    {"arrival interface, privileged", cmsgs().link(106, home_unit), 0, 0, 0xaaaa, 0xaaaa,
		home_unit},
	    {"a refused table ends the walk", cmsgs().word(109, 51).link(107, home_unit), 1000, 1,
		0xaaaa, 0xaaaa, 0xaaaa},
	};
	for (auto &c : cases) {
		test_pcb P(c.uid);
		out o;
		EXPECT_EQ(parse(c.msgs, o, &P.inp), c.want) << c.what;
		EXPECT_EQ(o.tindex, c.tindex) << c.what;
		EXPECT_EQ(o.out_ifl, c.out_ifl) << c.what;
		EXPECT_EQ(o.rcvidx, c.rcvidx) << c.what;
	}
	// Without a socket there is no privilege to check against.
	out o;
	EXPECT_EQ(parse(cmsgs().word(109, 51), o, nullptr), 1);
	EXPECT_EQ(parse(cmsgs().link(106, home_unit), o, nullptr), 1);
}

TEST(IpParseControl, EveryTypeAndItsLengthRule)
{
	cmsg_world W;
	std::vector<uint8_t> opt_rec = {8, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0};
	std::vector<uint8_t> labels = {0, 2, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
	struct {
		const char *what;
		cmsgs msgs;
		int want;
		void (*check)(const out &o);
	} cases[] = {
	    {"nothing", cmsgs(), 0, [](const out &o) { EXPECT_EQ(o.src_given, 0); EXPECT_EQ(o.nh_given, 0); }},
	    {"length below the header", cmsgs().add(0, 109, {0, 0, 0, 0}, 11), 40, nullptr},
	    {"length beyond the data", cmsgs().add(0, 109, {0, 0, 0, 0}, 40), 40, nullptr},
	    {"other level, any content", cmsgs().add(0xffff, 109, {0xff, 0xff, 0xff, 0xff}), 0,
		[](const out &o) { EXPECT_EQ(o.tindex, 0xaaaa); }},
	    {"unknown type", cmsgs().add(0, 77, {}), 0, nullptr},
	    {"options", cmsgs().add(0, 6, opt_rec), 0, [](const out &o) {
		ASSERT_NE(o.opts, nullptr);
		EXPECT_EQ(o.opts->len, 12);
		EXPECT_EQ(o.opts->data[4], 1);
	    }},
	    {"options, short of the record", cmsgs().add(0, 6, opt_rec, 23), 40, nullptr},
	    {"options, refused record", cmsgs().add(0, 6, {8, 0, 4, 0, 1, 1, 1, 1, 1, 1, 1, 0}), 22,
		nullptr},
	    {"options, multicast hop",
		cmsgs().add(0, 6, {8, 0, 4, 0, 1, 131, 7, 4, 224, 0, 0, 1}), 49, nullptr},
	    {"receive index", cmsgs().link(106, 77), 0, [](const out &o) { EXPECT_EQ(o.rcvidx, 77u); }},
	    {"outgoing interface", cmsgs().link(107, 78), 0,
		[](const out &o) { EXPECT_EQ(o.out_ifl, 78u); }},
	    {"link record of length 7", cmsgs().link(107, 78, 7), 22, nullptr},
	    {"link record of family 17", cmsgs().link(106, 78, 8, 17), 22, nullptr},
	    {"link record longer than the message", cmsgs().link(106, 78, 12), 40, nullptr},
	    {"table", cmsgs().word(109, 0x10033), 0, [](const out &o) { EXPECT_EQ(o.tindex, 0x33); }},
	    {"negative table", cmsgs().word(109, 0xffffffff), 22, nullptr},
	    {"table, short", cmsgs().add(0, 109, {1, 0}), 40, nullptr},
	    {"next hop", cmsgs().addr(111, {10, 1, 0, 5}), 0, [](const out &o) {
		EXPECT_EQ(o.nh_given, 1);
		EXPECT_EQ(o.nh, a32({10, 1, 0, 5}));
	    }},
	    {"labels", cmsgs().add(0, 112, labels), 0,
		[](const out &o) { ASSERT_NE(o.labels, nullptr); EXPECT_EQ(o.labels[1], 2); }},
	    {"labels, count 0", cmsgs().add(0, 112, {0, 0, 0, 0, 1, 0, 0, 0}), 22, nullptr},
	    {"labels, fewer than counted", cmsgs().add(0, 112, {0, 3, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}),
		22, nullptr},
	    {"labels, short", cmsgs().add(0, 112, {0, 1, 0, 0}), 40, nullptr},
	    {"TTL: its low byte", cmsgs().word(116, 300), 0, [](const out &o) { EXPECT_EQ(o.ttl, 44); }},
	    {"negative TTL", cmsgs().word(116, 0x80000000), 22, nullptr},
	    {"a tag is not for this walk", cmsgs().add(0, 119, {1, 2, 3}), 0, nullptr},
	    {"the first error ends the walk", cmsgs().word(116, 0x80000000).word(109, 5), 22,
		[](const out &o) { EXPECT_EQ(o.tindex, 0xaaaa); }},
	    {"rounded length passing the end ends the walk", cmsgs().add(0, 116, {9, 0, 0, 0, 1}, 17),
		0, [](const out &o) { EXPECT_EQ(o.ttl, 9); }},
	};
	for (auto &c : cases) {
		test_pcb P;
		out o;
		EXPECT_EQ(parse(c.msgs, o, &P.inp), c.want) << c.what;
		if (c.check) {
			SCOPED_TRACE(c.what);
			c.check(o);
		}
	}
}

TEST(IpParseControl, OptionsBelongToTheCallerOnlyWhenTheSendIsAccepted)
{
	cmsg_world W;
	std::vector<uint8_t> rec = {4, 0, 0, 0, 1, 1, 1, 0};
	int64_t live0 = mbufs_live();
	{
		// Refused after the options: nothing of them is left.
		test_pcb P;
		out o;
		EXPECT_EQ(parse(cmsgs().add(0, 6, rec).word(116, 0x80000000), o, &P.inp), 22);
		EXPECT_EQ(o.opts, nullptr);
		EXPECT_EQ(mbufs_live(), live0);
	}
	{
		// Two option messages: the second one's record, in one buffer.
		test_pcb P;
		out o;
		std::vector<uint8_t> rec2 = {4, 0, 0, 0, 7, 3, 4, 0};
		EXPECT_EQ(parse(cmsgs().add(0, 6, rec).add(0, 6, rec2), o, &P.inp), 0);
		ASSERT_NE(o.opts, nullptr);
		EXPECT_EQ(o.opts->data[4], 7);
		EXPECT_EQ(mbufs_live(), live0 + 1);
	}
	EXPECT_EQ(mbufs_live(), live0);
}

TEST(IpParseControl, OutputsMayBeAbsent)
{
	cmsg_world W;
	cmsgs c;
	c.word(109, 5).link(107, 3).link(106, 4).addr(24, our_ip).addr(111, our_ip).word(116, 3);
	mbuf *m = c.mbuf_of();
	test_pcb P;
	EXPECT_EQ(ip_parsecontrol(m, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, &P.inp, nullptr), 0);
	EXPECT_EQ(ip_parsecontrol(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr), 0);
	m_free(m);
}

} // namespace ip_cmsg_t
