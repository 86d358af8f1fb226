// The collector's statistics through the routing socket: the refusals of
// types 66 and 67, the device each names, whether the asker waits, the
// answer the PIC's block makes for the socket that asked, and the events
// and file statistics the collector PIC listeners hear.

#include <optional>
#include <string>

#include "netflow/rtsock_flow_stats.h"
#include "netrtsock/rtsock_service_registry.h"

#include "flow_boot.h"
#include "plain_family_fixture.h"

namespace kernel {

namespace {

using namespace plaintest;

constexpr int CP_PIC_BIT = 28;
// The device name follows directly after the statistics block. The block's length depends on the
// type, so each type has its own name offset.
constexpr uint32_t NAME_AT = RTS_CP_BLOCK_AT + CP_STATS_BLOCK_LEN,
	FILE_NAME_AT = RTS_CP_BLOCK_AT + CP_FILE_STATS_BLOCK_LEN;

request
stats(uint8_t op, const char *name = "", uint32_t index = 0)
{
	request r(RTS_CP_STATS_TYPE, RTS_FLOW_STATS_VERSION, op, RTS_CP_STATS_LEN,
	    RTS_CP_STATS_LEN);
	// Index 0 and an empty name leave the device unselected. The sequence is fixed so that the
	// reply test can find it again at byte 12.
	return r.str(NAME_AT, name).u32(RTS_CP_BLOCK_AT + CP_STATS_IFD, index).seq(0x10203);
}

request
file_stats(uint8_t op, const char *name = "", uint32_t index = 0)
{
	request r(RTS_CP_FILE_STATS_TYPE, RTS_FLOW_STATS_VERSION, op, RTS_CP_FILE_STATS_LEN,
	    RTS_CP_FILE_STATS_LEN);
	return r.str(FILE_NAME_AT, name).u32(RTS_CP_BLOCK_AT + CP_FILE_STATS_IFD, index);
}

// What the PICs' side was asked.
struct asked {
	uint8_t type;
	std::string device;
	// Not owned. The reply test passes it back to name the asker, once even after that socket is
	// closed.
	struct socket *so;
	// A copy, so the bytes stay usable after the callback returns, when the reply test hands them
	// back.
	std::vector<uint8_t> request;
	bool wait;
};
// Global because the callback is a plain function pointer and cannot capture the fixture. SetUp
// clears it, so entries do not pass between tests.
std::vector<asked> questions;

const pfe_flow_stats_ops fake_pics = {
	[](uint8_t type, ifd *d, struct socket *so, const uint8_t *req, uint32_t len, bool wait) {
		questions.push_back({type, d->ifd_name, so, {req, req + len}, wait});
		// Reports success without answering, so the test decides when the reply comes.
		return 0;
	},
	nullptr,
};

struct CollectorStatsTest : PlainFamilyTest {
	std::optional<test_device> ge, cp1, cp2;
	const pfe_flow_stats_ops *saved = nullptr;

	void SetUp() override
	{
		PlainFamilyTest::SetUp();
		flow_test_boot();
		rts_flow_stats_install(nullptr);
		// ge comes up first, yet a request without a name must reach cp-1/2/0, so taking simply
		// the first device would be caught.
		ge.emplace("ge-0/0/0", 1, 3);
		cp1.emplace("cp-1/2/0", 1, 2);
		cp2.emplace("cp-2/0/0", 2, 0);
		saved = pfe_flow_stats;
		pfe_flow_stats = &fake_pics;
		questions.clear();
	}

	void TearDown() override
	{
		// The earlier operations are put back before the devices go, and the devices leave in the
		// reverse of the order in which they came.
		pfe_flow_stats = saved;
		cp2.reset();
		cp1.reset();
		ge.reset();
		SocketTest::TearDown();
	}
};

TEST_F(CollectorStatsTest, RequestsAreRefusedBeforeAnyPicIsAsked)
{
	int s = rsock();
	const uint32_t cp2_index = cp2->dev.ifd_index;
	// For type 66 and 67 alike these rows must fail before any question is recorded. The short
	// fixed part is the bytes 0x60 and 2, low byte first: 0x260 is 608, four below 612.
	const refusal rows[] = {
		{"an add", stats(1), EOPNOTSUPP},
		{"a file-statistics get-next", file_stats(5), EOPNOTSUPP},
		{"an index with a name", stats(4, "cp-1", cp2_index), EINVAL},
		{"an index with get-next", stats(5, "", cp2_index), EINVAL},
		{"a name without its NUL", stats(4).fill(NAME_AT, 60, 'c'), EINVAL},
		{"no device of the name", stats(4, "cp-9"), ENOENT},
		{"no device of the index", stats(4, "", 999), ENOENT},
		{"a message shorter than 612", stats(4).total(608), EMSGSIZE},
		{"a fixed part shorter than 612", [] { request r = stats(4); r.b[20] = 0x60;
		    r.b[21] = 2; return r; }(), EINVAL},
		{"a file-statistics request of no device", file_stats(4, "sp-"), ENOENT},
	};
	expect_refused(s, rows);
	EXPECT_TRUE(questions.empty());
	do_close(s);
}

TEST_F(CollectorStatsTest, EachRequestAsksTheDeviceItNames)
{
	int s = rsock();
	// The types treat an index differently. Statistics refuse one given with a name, as tested
	// above, while file statistics let it win: the name cp-1 with cp2's index reaches cp-2/0/0.
	struct row {
		const char *what;
		request r;
		uint8_t type;
		const char *device;
		bool wait;
	} rows[] = {
		{"no name: the first collector", stats(4), RTS_CP_STATS_TYPE, "cp-1/2/0", true},
		{"a name's prefix", stats(4, "cp-2"), RTS_CP_STATS_TYPE, "cp-2/0/0", true},
		{"get-next: the next collector", stats(5, "cp-1"), RTS_CP_STATS_TYPE, "cp-2/0/0",
		    true},
		{"by index", stats(4, "", ge->dev.ifd_index), RTS_CP_STATS_TYPE, "ge-0/0/0", true},
		{"file statistics by index over the name", file_stats(4, "cp-1", cp2->dev.ifd_index),
		    RTS_CP_FILE_STATS_TYPE, "cp-2/0/0", false},
		{"file statistics of the first collector", file_stats(4), RTS_CP_FILE_STATS_TYPE,
		    "cp-1/2/0", false},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		questions.clear();
		int n = -1;
		EXPECT_EQ(send(s, c.r, &n), 0);
		EXPECT_LE(n, 0) << "nothing answers at once";
		ASSERT_EQ(questions.size(), 1u);
		EXPECT_EQ(questions[0].type, c.type);
		EXPECT_EQ(questions[0].device, c.device);
		EXPECT_EQ(questions[0].wait, c.wait) << "a blocking socket waits for statistics";
		EXPECT_EQ(questions[0].request, c.r.b);
	}
	do_close(s);
}

TEST_F(CollectorStatsTest, ThePicsBlockAnswersTheSocketThatAsked)
{
	int s = rsock();
	int other = rsock();
	ASSERT_EQ(send(s, stats(4, "cp-1/2/0").op(4)), 0);
	ASSERT_EQ(questions.size(), 1u);
	uint8_t block[CP_STATS_BLOCK_LEN];
	// The bytes run 3, 10, 17 and so on. Neighbours differ, so a block copied from a shifted
	// offset would fail the comparison.
	for (uint32_t i = 0; i < sizeof block; i++)
		block[i] = uint8_t(i * 7 + 3);
	// Plays the PIC's part: the operation and sequence come from the saved request, the payload
	// from block, and the socket decides who receives the message.
	rts_flow_stats->stats_reply(questions[0].so, questions[0].request.data(),
	    uint32_t(questions[0].request.size()), block);
	std::vector<std::vector<uint8_t>> got = drain(s, RTS_CP_STATS_TYPE);
	ASSERT_EQ(got.size(), 1u);
	const std::vector<uint8_t> &m = got[0];
	ASSERT_EQ(m.size(), RTS_CP_STATS_LEN);
	EXPECT_EQ(m[4], RTS_FLOW_STATS_VERSION);
	EXPECT_EQ(m[6], 4) << "the request's operation";
	EXPECT_EQ(get<uint32_t>(m.data(), 12), 0x10203u) << "the request's sequence";
	EXPECT_EQ(get<uint16_t>(m.data(), 20), RTS_CP_STATS_LEN);
	EXPECT_EQ(memcmp(m.data() + RTS_CP_BLOCK_AT, block, sizeof block), 0);
	EXPECT_STREQ(reinterpret_cast<const char *>(m.data() + NAME_AT), "cp-1/2/0");
	EXPECT_TRUE(drain(other, RTS_CP_STATS_TYPE).empty()) << "for the asker alone";
	// A socket closed since hears nothing, and nothing breaks.
	do_close(s);
	// The saved pointer now stands for a closed socket, so the reply path has to cope with an
	// asker that has gone.
	rts_flow_stats->stats_reply(questions[0].so, questions[0].request.data(),
	    uint32_t(questions[0].request.size()), block);
	do_close(other);
}

TEST_F(CollectorStatsTest, EventsReachTheCollectorPicListeners)
{
	int s = listener(CP_PIC_BIT);
	int deaf = rsock();
	// Words 0x100, 0x200 ... (the byte at 12 is 0x77, the one at 20 0x99).
	uint8_t rec[CP_FILE_FAIL_REC_LEN] = {};
	for (uint32_t w = 0; w < 6; w++)
		flow_put_u32(rec, 4 * w, 0x100 * (w + 1));
	// Replaces the low byte of the word 0x400, which then reads 0x477. The file-failure message
	// carries the whole word, the unavailable-destination message just the byte 0x77.
	rec[12] = 0x77;
	// The word at 20 becomes 0x699, but both overload messages are expected to show 0x99: they
	// carry this byte alone, widened to a word.
	rec[20] = 0x99;
	struct row {
		uint8_t type;
		uint32_t len;
		std::vector<std::pair<uint32_t, uint32_t>> words;	// message offset, value
	} rows[] = {
		{RTS_CP_DST_UNAVAIL_TYPE, 300, {{28, 0x100}, {32, 0x300}, {36, 0x200}, {296, 0x77}}},
		{RTS_CP_FILE_FAIL_TYPE, 928, {{28, 0x100}, {32, 0x477}, {36, 0x300}, {40, 0x200}}},
		{RTS_CP_OVLOAD_TYPE, 52, {{28, 0x200}, {32, 0x100}, {36, 0x300}, {48, 0x99}}},
		{RTS_CP_MEM_OVLOAD_TYPE, 52, {{28, 0x100}, {32, 0x200}, {44, 0x500}, {48, 0x99}}},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(int(c.type));
		rts_flow_stats->event(c.type, rec);
		std::vector<std::vector<uint8_t>> got = drain(s, c.type);
		ASSERT_EQ(got.size(), 1u);
		ASSERT_EQ(got[0].size(), c.len);
		EXPECT_EQ(got[0][6], 1) << "an add";
		// Offset 296 is compared as a single byte and the others as 32-bit words.
		for (auto [at, v] : c.words)
			EXPECT_EQ(at == 296 ? got[0][at] : get<uint32_t>(got[0].data(), at), v)
			    << "at " << at;
	}
	// The texts are cut to their fields less one.
	for (uint32_t i = 0; i < sizeof rec; i++)
		rec[i] = uint8_t('a' + i % 26);
	rts_flow_stats->event(RTS_CP_DST_UNAVAIL_TYPE, rec);
	std::vector<uint8_t> du = drain(s, RTS_CP_DST_UNAVAIL_TYPE).at(0);
	// The text starts at 40 and its 255 letters and NUL end at 296, exactly where the byte checked
	// above lies.
	EXPECT_EQ(strlen(reinterpret_cast<const char *>(du.data() + 40)), 255u);
	rts_flow_stats->event(RTS_CP_FILE_FAIL_TYPE, rec);
	std::vector<uint8_t> ff = drain(s, RTS_CP_FILE_FAIL_TYPE).at(0);
	EXPECT_EQ(strlen(reinterpret_cast<const char *>(ff.data() + 44)), 115u);
	// The texts lie back to back in the record, 272 + 116 = 388. In the message the second starts
	// at 672, and 672 + 256 = 928 is the full length.
	EXPECT_EQ(memcmp(ff.data() + 44, rec + 272, 115), 0);
	EXPECT_EQ(memcmp(ff.data() + 672, rec + 388, 255), 0);
	// A PIC without file statistics: a zeroed block with its end mark.
	uint8_t none[CP_FILE_STATS_BLOCK_LEN] = {};
	flow_put_u32(none, CP_FILE_STATS_END, 1);
	flow_put_u32(none, CP_FILE_STATS_IFD, cp1->dev.ifd_index);
	rts_flow_stats->event(RTS_CP_FILE_STATS_TYPE, none);
	std::vector<std::vector<uint8_t>> fs = drain(s, RTS_CP_FILE_STATS_TYPE);
	ASSERT_EQ(fs.size(), 1u);
	ASSERT_EQ(fs[0].size(), RTS_CP_FILE_STATS_LEN);
	EXPECT_EQ(get<uint32_t>(fs[0].data(), RTS_CP_BLOCK_AT + CP_FILE_STATS_END), 1u);
	EXPECT_EQ(get<uint32_t>(fs[0].data(), RTS_CP_BLOCK_AT + CP_FILE_STATS_IFD),
	    cp1->dev.ifd_index);
	EXPECT_TRUE(drain(deaf, RTS_CP_OVLOAD_TYPE).empty());
	do_close(deaf);
	do_close(s);
}

TEST_F(CollectorStatsTest, AStatisticsReportNamesTheDeviceOfItsIndex)
{
	int s = listener(CP_PIC_BIT);
	int deaf = rsock();
	uint8_t block[CP_STATS_BLOCK_LEN];
	for (uint32_t i = 0; i < sizeof block; i++)
		block[i] = uint8_t(i * 5 + 1);
	struct row {
		uint32_t index;
		const char *name;
	} rows[] = {{cp2->dev.ifd_index, "cp-2/0/0"}, {999, ""}};
	for (const row &c : rows) {
		SCOPED_TRACE(c.index);
		// Written over the pattern, so the block comparison below covers the index too.
		flow_put_u32(block, CP_STATS_IFD, c.index);
		// An index without a device does not stop a report: 999 goes out with an empty name,
		// whereas a request for 999 is refused with ENOENT.
		EXPECT_EQ(rts_cp_stats_report(1, block), 0);
		std::vector<std::vector<uint8_t>> got = drain(s, RTS_CP_STATS_TYPE);
		ASSERT_EQ(got.size(), 1u);
		const std::vector<uint8_t> &m = got[0];
		ASSERT_EQ(m.size(), RTS_CP_STATS_LEN);
		EXPECT_EQ(m[6], 1) << "an add";
		EXPECT_EQ(m[4], RTS_FLOW_STATS_VERSION);
		EXPECT_EQ(get<uint16_t>(m.data(), 20), RTS_CP_STATS_LEN);
		EXPECT_EQ(memcmp(m.data() + RTS_CP_BLOCK_AT, block, sizeof block), 0);
		EXPECT_STREQ(reinterpret_cast<const char *>(m.data() + NAME_AT), c.name);
	}
	EXPECT_TRUE(drain(deaf, RTS_CP_STATS_TYPE).empty());
	do_close(deaf);
	do_close(s);
}

} // namespace

} // namespace kernel
