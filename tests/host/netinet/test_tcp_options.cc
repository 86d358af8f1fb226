// The option parser: every kind in and out of a SYN, the lengths that
// stop the walk, and the key-chain option's bounds.

#include "tcp_conn_fixture.h"

#include "sys/callout.h"

namespace kernel {
namespace {

using namespace tcptest;

struct opt_case {
	// Also used as the name of the generated test, so it has to be unique and made of letters,
	// digits and underscores.
	const char *name;
	std::vector<uint8_t> bytes;
	int syn;
	uint32_t flags;
	uint16_t mss;
	uint8_t wscale;
	uint8_t nsacks;
	uint8_t digest_len;
};

class TcpOptions : public ::testing::TestWithParam<opt_case> {};

TEST_P(TcpOptions, Parse)
{
	// The expected values cover the whole result of a parse, so an option that must be ignored
	// shows up as zeros and not just as a missing flag.
	const opt_case &c = GetParam();
	tcpopt to;
	std::memset(&to, 0xa5, sizeof to);	// the parse clears what it does not set
	// The parser gets a writable pointer while the case is const, so it works on a copy.
	std::vector<uint8_t> b = c.bytes;
	tcp_dooptions(&to, b.data(), int(b.size()), c.syn, nullptr);
	EXPECT_EQ(to.to_flags, c.flags);
	EXPECT_EQ(to.to_mss, c.mss);
	EXPECT_EQ(to.to_wscale, c.wscale);
	EXPECT_EQ(to.to_nsacks, c.nsacks);
	EXPECT_EQ(to.to_digest_len, c.digest_len);
}

// Builds kind, length, key id 7 and then len - 3 MAC bytes counting up from 0x43, so that a copy
// taken from the wrong place shows. A len of 15 gives a MAC of 12 bytes.
std::vector<uint8_t>
auth_opt(int len)
{
	std::vector<uint8_t> b = {TCPOPT_AUTH, uint8_t(len), 7};
	for (int i = 3; i < len; i++)
		b.push_back(uint8_t(0x40 + i));
	return b;
}

// Takes a by value and extends that copy, so shared constants such as MSS1460 are left unchanged.
std::vector<uint8_t>
cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Kind 2, length 4, then the value high byte first: 0x05b4 is 1460.
const std::vector<uint8_t> MSS1460 = {2, 4, 0x05, 0xb4};

// A trailing MSS1460 shows whether the walk went on. It is read after an unknown kind with a valid
// length, but not after an end mark, a length of 0 or 1, or a malformed key-chain option; what was
// parsed before the stop is kept. An MSS of length 3 is merely stepped over, so the scale behind
// it counts. A SACK option needs whole blocks of 8 bytes: 18 - 2 makes two, 9 - 2 none. The
// longest MAC taken is 28 bytes.
INSTANTIATE_TEST_SUITE_P(Kinds, TcpOptions, ::testing::Values(
    opt_case{"mss_syn", MSS1460, 1, TOF_MSS, 1460, 0, 0, 0},
    opt_case{"mss_not_syn", MSS1460, 0, 0, 0, 0, 0, 0},
    opt_case{"mss_bad_len_skipped", {2, 3, 5, 3, 3, 7}, 1, TOF_SCALE, 0, 7, 0, 0},
    opt_case{"wscale", {1, 3, 3, 9}, 1, TOF_SCALE, 0, 9, 0, 0},
    opt_case{"wscale_20_is_14", {1, 3, 3, 20}, 1, TOF_SCALE, 0, 14, 0, 0},
    opt_case{"wscale_not_syn", {1, 3, 3, 9}, 0, 0, 0, 0, 0, 0},
    opt_case{"sack_permitted", {4, 2}, 1, TOF_SACK, 0, 0, 0, 0},
    opt_case{"sack_permitted_not_syn", {4, 2}, 0, 0, 0, 0, 0, 0},
    opt_case{"sack_two_blocks", cat({5, 18}, std::vector<uint8_t>(16, 1)), 0, 0, 0, 0, 2, 0},
    opt_case{"sack_ragged", cat({5, 9}, std::vector<uint8_t>(7, 1)), 0, 0, 0, 0, 0, 0},
    opt_case{"timestamp", {1, 1, 8, 10, 0, 0, 0, 5, 0, 0, 0, 0}, 0, TOF_TS, 0, 0, 0, 0},
    opt_case{"md5", cat({19, 18}, std::vector<uint8_t>(16, 9)), 0, TOF_SIGNATURE, 0, 0, 0, 0},
    opt_case{"md5_bad_len", cat({19, 17}, std::vector<uint8_t>(15, 9)), 0, 0, 0, 0, 0, 0},
    opt_case{"auth_no_mac", auth_opt(3), 0, TOF_AUTH, 0, 0, 0, 0},
    opt_case{"auth_12", auth_opt(15), 0, TOF_AUTH, 0, 0, 0, 12},
    opt_case{"auth_28", auth_opt(31), 0, TOF_AUTH, 0, 0, 0, 28},
    opt_case{"auth_29_malformed", cat(auth_opt(32), MSS1460), 1, 0, 0, 0, 0, 0},
    opt_case{"auth_2_malformed", cat({TCPOPT_AUTH, 2}, MSS1460), 1, 0, 0, 0, 0, 0},
    opt_case{"mss_then_auth_malformed", cat(MSS1460, auth_opt(36)), 1, TOF_MSS, 1460, 0, 0, 0},
    opt_case{"eol_stops", cat({0}, MSS1460), 1, 0, 0, 0, 0, 0},
    opt_case{"unknown_skipped", cat({30, 4, 1, 2}, MSS1460), 1, TOF_MSS, 1460, 0, 0, 0},
    opt_case{"len_0_stops", cat({30, 0}, MSS1460), 1, 0, 0, 0, 0, 0},
    opt_case{"len_1_stops", cat({30, 1}, MSS1460), 1, 0, 0, 0, 0, 0},
    opt_case{"len_past_end_stops", {1, 2, 4, 0x05}, 1, 0, 0, 0, 0, 0},
    opt_case{"lone_kind_byte", cat(MSS1460, {3}), 1, TOF_MSS, 1460, 0, 0, 0},
    opt_case{"all_syn", cat(cat(MSS1460, {1, 3, 3, 2, 4, 2}), {8, 10, 0, 0, 0, 1, 0, 0, 0, 0}),
        1, TOF_MSS | TOF_SCALE | TOF_SACK | TOF_TS, 1460, 2, 0, 0},
    opt_case{"empty", {}, 1, 0, 0, 0, 0, 0}),
    [](const auto &i) { return std::string(i.param.name); });

// The blocks are not copied: to_sacks points past the two NOPs, the kind and the length, at offset
// 4, and is valid only as long as the segment's buffer.
TEST(TcpOptionsFields, SackPointsIntoTheSegment)
{
	std::vector<uint8_t> b = cat({1, 1, 5, 10}, {0, 0, 0, 1, 0, 0, 0, 2});
	const uint32_t before = tcpstat.tcps_sack_rcv_blocks;
	tcpopt to;
	tcp_dooptions(&to, b.data(), int(b.size()), 0, nullptr);
	EXPECT_EQ(to.to_sacks, b.data() + 4);
	EXPECT_EQ(tcpstat.tcps_sack_rcv_blocks, before + 1);
}

TEST(TcpOptionsFields, SackPermittedNeedsTheSwitch)
{
	// The switch is global, so it is put back at the end for the tests that follow; the check in
	// between does not end the test when it fails.
	const int saved = tcp_do_sack;
	tcp_do_sack = 0;
	std::vector<uint8_t> b = {4, 2};
	tcpopt to;
	tcp_dooptions(&to, b.data(), 2, 1, nullptr);
	EXPECT_EQ(to.to_flags, 0u);
	tcp_do_sack = saved;
}

// An echo of a time our clock has not reached is no echo of ours.
TEST(TcpOptionsFields, TimestampEchoAheadOfTheClock)
{
	conn c;
	// Shifts this connection's timestamp clock 1000 ahead of ticks, so a parser that ignored
	// ts_delta would reject even the echo that equals the clock.
	c.tp->ts_delta = 1000;
	struct { int32_t ahead; bool kept; } cases[] = {{0, true}, {-50, true}, {1, false},
	    {100000, false}};
	for (auto &k : cases) {
		const uint32_t clock = uint32_t(ticks) + 1000;
		// A negative ahead wraps in unsigned arithmetic to the intended earlier time, so -50
		// yields clock - 50. Equal or earlier echoes are kept; one tick ahead is already turned
		// into 0.
		const uint32_t ecr = clock + uint32_t(k.ahead);
		std::vector<uint8_t> b = {8, 10, 0x12, 0x34, 0x56, 0x78, uint8_t(ecr >> 24),
		    uint8_t(ecr >> 16), uint8_t(ecr >> 8), uint8_t(ecr)};
		tcpopt to;
		tcp_dooptions(&to, b.data(), int(b.size()), 0, c.tp);
		EXPECT_EQ(to.to_tsval, 0x12345678u);
		EXPECT_EQ(to.to_tsecr, k.kept ? ecr : 0u) << k.ahead;
	}
	// Without a block the plain tick clock judges.
	const uint32_t ecr = uint32_t(ticks) + 1;
	// One tick past the bare clock, which is the smallest echo that must be dropped.
	std::vector<uint8_t> b = {8, 10, 0, 0, 0, 1, uint8_t(ecr >> 24), uint8_t(ecr >> 16),
	    uint8_t(ecr >> 8), uint8_t(ecr)};
	tcpopt to;
	tcp_dooptions(&to, b.data(), int(b.size()), 0, nullptr);
	EXPECT_EQ(to.to_tsecr, 0u);
}

TEST(TcpOptionsFields, DigestsCopiedAndThePacketLeftAsItArrived)
{
	// The 16 digest bytes are compared twice, once in the result and once in the segment, to show
	// the parse copied them without changing its input.
	std::vector<uint8_t> md5 = cat({19, 18}, pattern(100, 16));
	tcpopt to;
	tcp_dooptions(&to, md5.data(), int(md5.size()), 0, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(to.to_digest, to.to_digest + 16), pattern(100, 16));
	EXPECT_EQ(std::vector<uint8_t>(md5.begin() + 2, md5.end()), pattern(100, 16));

	// MACs of 12 and 28 bytes, the latter being the longest accepted.
	for (int len : {15, 31}) {
		// An end mark stops the walk right after the option, and 0xee behind it is a sentinel that
		// reveals a write past the option's end.
		std::vector<uint8_t> b = cat(auth_opt(len), {0, 0xee});
		const std::vector<uint8_t> mac(b.begin() + 3, b.begin() + len);
		tcp_dooptions(&to, b.data(), int(b.size()), 0, nullptr);
		EXPECT_EQ(to.to_keyid, 7);
		EXPECT_EQ(std::vector<uint8_t>(to.to_digest, to.to_digest + len - 3), mac);
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 3, b.begin() + len), mac);
		EXPECT_EQ(b[size_t(len) + 1], 0xee);
	}
	// A malformed one is not copied.
	std::vector<uint8_t> big = auth_opt(40);
	const std::vector<uint8_t> keep = big;
	tcp_dooptions(&to, big.data(), int(big.size()), 0, nullptr);
	// The structure still holds the key-chain result of the loop above, so this also shows that
	// each parse resets the flags.
	EXPECT_EQ(to.to_flags & TOF_AUTH, 0u);
	EXPECT_EQ(big, keep);
}

} // namespace
} // namespace kernel
