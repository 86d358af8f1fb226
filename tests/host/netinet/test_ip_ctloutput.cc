// IP-level socket options on a control block built here: each option's
// set and get with their values, lengths and errors, and the checks of the
// route-table and interface bindings.

#include "options_fixture.h"

namespace ip_ctloutput_t {

using namespace optstest;

struct result {
	int error;
	std::vector<uint8_t> value;
};

result
get(test_pcb &P, int name, size_t room = 64)
{
	std::vector<uint8_t> buf(room, 0xcc);
	sockopt s{SOPT_GET, 0, name, buf.data(), room, nullptr};
	int e = ip_ctloutput(&P.so, &s);
	buf.resize(e == 0 ? s.sopt_valsize : 0);
	return {e, buf};
}

int
set(test_pcb &P, int name, std::vector<uint8_t> v, int level = 0)
{
	sockopt s{SOPT_SET, level, name, v.data(), v.size(), nullptr};
	return ip_ctloutput(&P.so, &s);
}

std::vector<uint8_t>
i32(int32_t v)
{
	std::vector<uint8_t> b(4);
	std::memcpy(b.data(), &v, 4);
	return b;
}

TEST(IpCtlOutput, IntegerAndFlagOptions)
{
	struct {
		const char *what;
		int name;
		std::vector<uint8_t> value;
		int set_error;
		std::vector<uint8_t> got;	// empty: not read back
		int get_error;
	} cases[] = {
	    {"TOS", 3, i32(0x1b8), 0, i32(0xb8), 0},
	    {"TTL 300: its low byte", 4, i32(300), 0, i32(44), 0},
	    {"TTL 0 refused", 4, i32(0), 22, i32(64), 0},
	    {"TTL, 2 bytes", 4, {1, 0}, 22, i32(64), 0},
	    {"multicast TTL 0 becomes 1", 10, i32(0), 0, {1}, 0},
	    {"multicast TTL 7", 10, i32(7), 0, {7}, 0},
	    {"multicast loop", 11, i32(5), 0, {1}, 0},
	    {"port range 2", 19, i32(2), 0, i32(2), 0},
	    {"port range 1", 19, i32(1), 0, i32(1), 0},
	    {"port range 3", 19, i32(3), 22, i32(0), 0},
	    {"table index 0", 109, i32(0), 0, i32(0), 0},
	    {"negative table index", 109, i32(-1), 22, i32(0), 0},
	    {"table-address flag: set only", 112, i32(1), 0, {}, 42},
	    {"multicast VIF", 14, i32(1), 45, {}, 42},
	    {"unknown option", 99, i32(1), 42, {}, 42},
	};
	for (const auto &c : cases) {
		test_pcb P;
		EXPECT_EQ(set(P, c.name, c.value), c.set_error) << c.what;
		result r = get(P, c.name);
		EXPECT_EQ(r.error, c.get_error) << c.what;
		if (c.get_error == 0)
			EXPECT_EQ(r.value, c.got) << c.what;
	}
	struct {
		int name;
		uint32_t flag;
	} flags[] = {{5, 0x1}, {6, 0x2}, {7, 0x4}, {20, 0x80}, {67, 0x200}, {110, 0x1000},
	    {112, 0x4000}, {113, 0x8000}, {114, 0x10000000}, {115, 0x20000000}, {117, 0x40000000}};
	for (auto f : flags) {
		test_pcb P;
		ASSERT_EQ(set(P, f.name, i32(9)), 0) << f.name;
		EXPECT_EQ(P.inp.inp_flags, f.flag) << f.name;
		if (f.name != 112)
			EXPECT_EQ(get(P, f.name).value, i32(1)) << f.name;
		ASSERT_EQ(set(P, f.name, i32(0)), 0) << f.name;
		EXPECT_EQ(P.inp.inp_flags, 0u) << f.name;
		if (f.name != 112)
			EXPECT_EQ(get(P, f.name).value, i32(0)) << f.name;
	}
}

TEST(IpCtlOutput, PortRangeFlags)
{
	test_pcb P;
	ASSERT_EQ(set(P, 19, i32(2)), 0);
	EXPECT_EQ(P.inp.inp_flags, uint32_t(INP_LOWPORT));
	ASSERT_EQ(set(P, 19, i32(1)), 0);
	EXPECT_EQ(P.inp.inp_flags, uint32_t(INP_HIGHPORT));
	ASSERT_EQ(set(P, 19, i32(0)), 0);
	EXPECT_EQ(P.inp.inp_flags, 0u);
	EXPECT_EQ(get(P, 19).value, i32(0));
}

TEST(IpCtlOutput, StoredOptions)
{
	test_pcb P;
	const std::vector<uint8_t> nops = {1, 1, 1, 1, 0, 0, 0, 0};
	ASSERT_EQ(set(P, 1, nops), 0);
	EXPECT_EQ(get(P, 1).value, nops);
	std::vector<uint8_t> block = {8, 0, 0, 0};
	block.insert(block.end(), nops.begin(), nops.end());
	EXPECT_EQ(get(P, 8).value, block);
	ASSERT_NE(P.inp.inp_options, nullptr);
	EXPECT_EQ(P.inp.inp_options->type, MT_SOOPTS);

	// Refused values leave the stored options alone.
	EXPECT_EQ(set(P, 1, {1, 1, 1, 1, 1, 1}), 22);
	EXPECT_EQ(set(P, 1, std::vector<uint8_t>(233, 1)), 40);
	EXPECT_EQ(set(P, 1, std::vector<uint8_t>(44, 1)), 22);
	EXPECT_EQ(get(P, 1).value, nops);

	// Option 8: a block whose length says 40 with 20 bytes behind it.
	std::vector<uint8_t> shortblk = {40, 0, 0, 0};
	shortblk.resize(24, 1);
	EXPECT_EQ(set(P, 8, shortblk), 22);
	EXPECT_EQ(set(P, 8, {0, 0}), 22);
	EXPECT_EQ(set(P, 8, std::vector<uint8_t>(48, 0)), 22);
	// A source route whose final address is at the given offset.
	std::vector<uint8_t> sr = {12, 0, 8, 0, 1, 131, 11, 4, 1, 1, 1, 1, 2, 2, 2, 2};
	ASSERT_EQ(set(P, 8, sr), 0);
	EXPECT_EQ(get(P, 8).value, sr);
	std::vector<uint8_t> sr_bad = sr;
	sr_bad[2] = 4;
	EXPECT_EQ(set(P, 8, sr_bad), 22);
	EXPECT_EQ(get(P, 8).value, sr);

	// Length 0 clears, and so does an empty option 1.
	EXPECT_EQ(set(P, 8, {0, 0, 0, 0}), 0);
	EXPECT_EQ(P.inp.inp_options, nullptr);
	EXPECT_EQ(get(P, 8).value, std::vector<uint8_t>(4, 0));
	EXPECT_EQ(get(P, 1).value, std::vector<uint8_t>{});
	ASSERT_EQ(set(P, 1, nops), 0);
	EXPECT_EQ(set(P, 1, {}), 0);
	EXPECT_EQ(P.inp.inp_options, nullptr);

	// A get copies at most the room given.
	ASSERT_EQ(set(P, 1, nops), 0);
	EXPECT_EQ(get(P, 8, 6).value, std::vector<uint8_t>(block.begin(), block.begin() + 6));
}

TEST(IpCtlOutput, LevelDirectionAndMulticastRows)
{
	test_pcb P;
	EXPECT_EQ(set(P, 4, i32(5), 6), 22);
	sockopt odd{sopt_dir(7), 0, 4, nullptr, 0, nullptr};
	EXPECT_EQ(ip_ctloutput(&P.so, &odd), 0);
	for (int name : {12, 13, 101, 102})
		EXPECT_EQ(get(P, name).error, 45) << name;
	P.inp.inp_mcast_addr = 0x0a0b0c0d;
	P.inp.inp_ifl_idx = 0x12345;
	std::vector<uint8_t> want(8);
	std::memcpy(want.data(), &P.inp.inp_mcast_addr, 4);
	std::memcpy(want.data() + 4, &P.inp.inp_ifl_idx, 4);
	EXPECT_EQ(get(P, 103).value, want);
	EXPECT_EQ(get(P, 9).value, std::vector<uint8_t>(want.begin(), want.begin() + 4));
	// The bound interface reads back as its low 16 bits.
	EXPECT_EQ(get(P, 107).value, (std::vector<uint8_t>{0x45, 0x23}));
}

TEST(IpCtlOutput, TableAndInterfaceBindingsAreChecked)
{
	icmp_link L;	// table 50 and a unit
	rtb *other = make_ipv4_table(53, "ctl-other");
	ASSERT_NE(other, nullptr);
	rtb *def = lr_get_default_rtb(0, 2);
	ASSERT_NE(def, nullptr);
	nettest::ipv4_unit home{"ctlhome0", nullptr};	// a unit of the default table
	home.fam.iff_rtbindex = def->rtb_index;
	struct {
		const char *what;
		int name;
		uint32_t value;
		uid_t uid;
		int want;
	} cases[] = {
	    {"bound interface of the default table", 107, home.unit.ifl_index, 1000, 0},
	    {"bound interface of another table, privileged", 107, L.ifl(), 0, 0},
	    {"bound interface of another table, unprivileged", 107, L.ifl(), 1000, 1},
	    {"bound interface that does not", 107, 0x7ffffff0, 0, 22},
	    {"unbinding", 107, 0, 1000, 0},
	    {"table that does not exist", 109, 4000, 0, 22},
	    {"another table, privileged", 109, 53, 0, 0},
	    {"another table, unprivileged", 109, 53, 1000, 1},
	    {"the default table, unprivileged", 109, 0, 1000, 0},
	};
	for (const auto &c : cases) {
		test_pcb P(c.uid);
		EXPECT_EQ(set(P, c.name, i32(int32_t(c.value))), c.want) << c.what;
		uint32_t stored = c.name == 107 ? P.inp.inp_ifl_idx : P.inp.inp_rtbl_idx;
		EXPECT_EQ(stored, c.want == 0 ? c.value : 0u) << c.what;
	}
	// The multicast interface by index is the bound interface too: the
	// same check.
	struct {
		uint32_t index;
		uid_t uid;
		int want;
	} mcast[] = {{L.ifl(), 0, 0}, {L.ifl(), 1000, 1}, {home.unit.ifl_index, 1000, 0}};
	for (const auto &c : mcast) {
		test_pcb P(c.uid);
		std::vector<uint8_t> v = {0, 0, 0, 0, uint8_t(c.index >> 24), uint8_t(c.index >> 16),
		    uint8_t(c.index >> 8), uint8_t(c.index)};	// the index in network order
		EXPECT_EQ(set(P, 103, v), c.want) << c.index << " " << c.uid;
		EXPECT_EQ(P.inp.inp_ifl_idx, c.want == 0 ? c.index : 0u) << c.index << " " << c.uid;
	}
	// The logical router's default table needs no privilege.
	test_pcb P(1000);
	EXPECT_EQ(set(P, 109, i32(def->rtb_index)), 0);
	(void)nettest::drop_table(other);
}

} // namespace ip_ctloutput_t
