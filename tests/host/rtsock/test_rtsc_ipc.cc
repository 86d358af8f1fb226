// The backup routing engine's receive side of the master's IPC: units
// walked message by message, and routing-socket records taken over their
// frame shim, whole or gathered from fragments, from frames built by the
// wire format.

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "../../../user/librtsock/rtsc_ipc.h"
#include "../../../user/librtsock/rtsock_client.h"
#include "../../fuzz/ipc_frame.h"

namespace {

using ipc_frame::bytes;

struct seen_msg {
	unsigned int type, subtype;
	bytes payload;
};

void
collect(void *arg, unsigned int type, unsigned int subtype, const unsigned char *p,
    unsigned int len)
{
	static_cast<std::vector<seen_msg> *>(arg)->push_back({type, subtype, bytes(p, p + len)});
}

int
walk(const bytes &u, std::vector<seen_msg> *out)
{
	return rtsc_ipc_unit(u.data(), int(u.size()), collect, out);
}

TEST(RtscIpcUnit, WalksEachMessageOfAUnit)
{
	std::vector<seen_msg> got;
	bytes u = ipc_frame::unit({ipc_frame::message(10, 10, {}),
	    ipc_frame::message(20, 3, {1, 2, 3, 4, 5, 6, 7, 8})});
	ASSERT_EQ(walk(u, &got), 0);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].type, 10u);
	EXPECT_EQ(got[0].subtype, 10u);
	EXPECT_TRUE(got[0].payload.empty());
	EXPECT_EQ(got[1].type, 20u);
	EXPECT_EQ(got[1].subtype, 3u);
	EXPECT_EQ(got[1].payload, (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RtscIpcUnit, RefusesWhatItsHeadersDoNotHold)
{
	const bytes good = ipc_frame::unit({ipc_frame::message(9, 1, {0, 0, 0, 0}),
	    ipc_frame::message(9, 2, {0, 0, 0, 0})});
	struct {
		const char *what;
		size_t at;		// byte to set
		uint8_t value;
		size_t cut;		// bytes the unit is cut to (0: all)
		size_t taken;		// messages handed over before the fault
	} cases[] = {
		{"envelope of another type", 1, 2, 0, 0},
		{"envelope longer than the unit", 5, 0xff, 0, 0},
		{"envelope longer than the bytes read", 0, 0, 31, 0},
		{"second message without its marker", 8 + 12 + 6, 0, 0, 1},
		{"second message past the envelope", 8 + 12 + 5, 5, 0, 1},
		{"shorter than an envelope", 0, 0, 7, 0},
	};
	for (const auto &c : cases) {
		bytes u = good;
		u[c.at] = c.value;
		if (c.cut != 0)
			u.resize(c.cut);
		std::vector<seen_msg> got;
		EXPECT_EQ(walk(u, &got), -1) << c.what;
		EXPECT_EQ(got.size(), c.taken) << c.what;
	}
}

// An IDR route record as the client library encodes it.
bytes
route_record(unsigned char last)
{
	rtsc_route r{};
	r.af = 2;
	r.rt_type = 1;
	r.plen = 32;
	r.prefix[0] = 10;
	r.prefix[3] = last;
	unsigned char buf[512];
	int n = rtsc_route_request(RTSC_IDR, 1, 7, &r, buf, sizeof buf);
	EXPECT_GT(n, 0);
	return bytes(buf, buf + (n > 0 ? n : 0));
}

struct Reassembly : ::testing::Test {
	std::vector<unsigned char> buf = std::vector<unsigned char>(RTSC_IPC_FRAME_MAX);
	rtsc_ipc_frags f{buf.data(), 0, 0};
	const unsigned char *rec = nullptr;
	unsigned int rlen = 0;

	// The record of each message of a unit in turn: what rtsc_ipc_record
	// said of the last one.
	int take(const bytes &u)
	{
		std::vector<seen_msg> got;
		EXPECT_EQ(walk(u, &got), 0);
		int r = -2;
		for (seen_msg &m : got) {
			held = m.payload;
			r = rtsc_ipc_record(&f, held.data(), unsigned(held.size()), &rec, &rlen);
		}
		return r;
	}
	bytes held;
};

TEST_F(Reassembly, UnsegmentedRecordIsItsTotalLength)
{
	bytes record = route_record(1);
	// Bytes past total_len (a sender's rounding) are not the record's.
	bytes carried = record;
	carried.insert(carried.end(), {0xee, 0xee, 0xee, 0xee});
	auto msg = ipc_frame::framed(0, unsigned(record.size()), 0, 0, carried.data(),
	    unsigned(carried.size()));
	ASSERT_EQ(take(ipc_frame::unit({ipc_frame::message(9, 1, msg)})), 1);
	ASSERT_EQ(bytes(rec, rec + rlen), record);
	rtsc_msg m;
	ASSERT_EQ(rtsc_decode(rec, int(rlen), &m), 0);
	EXPECT_EQ(m.obj.prefix[3], 1);
}

TEST_F(Reassembly, FragmentsAcrossUnitsMakeTheWholeRecord)
{
	bytes record = route_record(2);
	auto units = ipc_frame::fragments(9, 1, record, 20);
	ASSERT_GE(units.size(), 3u);
	for (size_t i = 0; i + 1 < units.size(); i++)
		ASSERT_EQ(take(units[i]), 0) << "fragment " << i;
	ASSERT_EQ(take(units.back()), 1);
	ASSERT_EQ(bytes(rec, rec + rlen), record);
	rtsc_msg m;
	ASSERT_EQ(rtsc_decode(rec, int(rlen), &m), 0);
	EXPECT_EQ(m.obj.prefix[3], 2);
	// The next record starts afresh.
	units = ipc_frame::fragments(9, 1, route_record(3), 20);
	for (size_t i = 0; i + 1 < units.size(); i++)
		ASSERT_EQ(take(units[i]), 0);
	ASSERT_EQ(take(units.back()), 1);
	ASSERT_EQ(rtsc_decode(rec, int(rlen), &m), 0);
	EXPECT_EQ(m.obj.prefix[3], 3);
}

TEST_F(Reassembly, RefusesFragmentsOutOfPlace)
{
	bytes record(64, 0x55);
	const unsigned char *p = record.data();
	struct {
		const char *what;
		bytes second;	// after a first fragment of 16 bytes of 64
		int result;
	} cases[] = {
		{"next in place", ipc_frame::framed(1, 64, 16, 16, p, 16), 0},
		{"a gap", ipc_frame::framed(1, 64, 16, 20, p, 16), -1},
		{"overlapping", ipc_frame::framed(1, 64, 16, 8, p, 16), -1},
		{"another total", ipc_frame::framed(1, 60, 16, 16, p, 16), -1},
		{"past the total", ipc_frame::framed(0, 64, 56, 16, p, 56), -1},
		{"longer than it carries", ipc_frame::framed(1, 64, 40, 16, p, 16), -1},
		{"last before the total", ipc_frame::framed(0, 64, 16, 16, p, 16), -1},
		{"the shim cut", bytes(12, 0), -1},
	};
	for (const auto &c : cases) {
		f.have = 0;
		bytes first = ipc_frame::framed(1, 64, 16, 0, p, 16);
		ASSERT_EQ(rtsc_ipc_record(&f, first.data(), unsigned(first.size()), &rec, &rlen), 0);
		EXPECT_EQ(rtsc_ipc_record(&f, c.second.data(), unsigned(c.second.size()), &rec,
		    &rlen), c.result) << c.what;
	}
	// After a refusal nothing is held: a fragment that continues is refused.
	bytes next = ipc_frame::framed(1, 64, 16, 16, p, 16);
	f.have = 0;
	EXPECT_EQ(rtsc_ipc_record(&f, next.data(), unsigned(next.size()), &rec, &rlen), -1);
}

TEST_F(Reassembly, RefusesOversizedAndUnbufferedMessages)
{
	unsigned char p[16] = {};
	bytes huge = ipc_frame::framed(1, RTSC_IPC_FRAME_MAX + 1, 16, 0, p, 16);
	EXPECT_EQ(rtsc_ipc_record(&f, huge.data(), unsigned(huge.size()), &rec, &rlen), -1);
	bytes claims = ipc_frame::framed(0, 40, 0, 0, p, 16);
	EXPECT_EQ(rtsc_ipc_record(&f, claims.data(), unsigned(claims.size()), &rec, &rlen), -1);
	rtsc_ipc_frags none{nullptr, 0, 0};
	bytes frag = ipc_frame::framed(1, 64, 16, 0, p, 16);
	EXPECT_EQ(rtsc_ipc_record(&none, frag.data(), unsigned(frag.size()), &rec, &rlen), -1);
}

// The read-ahead queue against a model: a deque of the units put. Each
// case is a seed for the unit sizes and a pattern of puts and takes over a
// queue of a few units, so that the writer wraps, meets the reader and
// finds the queue full at every offset.
class Queue : public ::testing::Test {
protected:
	static constexpr unsigned MAX = 40;
	std::vector<unsigned char> buf = std::vector<unsigned char>(4 * (4 + MAX) + 12, 0xee);
	rtsc_ipc_queue q;
	std::vector<bytes> model;
	unsigned serial = 0;

	void SetUp() override { rtsc_ipc_queue_init(&q, buf.data(), unsigned(buf.size()), MAX); }

	bool put(unsigned n)
	{
		unsigned char *room = rtsc_ipc_queue_room(&q);
		if (room == nullptr)
			return false;
		EXPECT_GE(room, buf.data());
		EXPECT_LE(room + MAX, buf.data() + buf.size());
		bytes u(n);
		for (auto &c : u)
			c = static_cast<unsigned char>(++serial);
		std::memcpy(room, u.data(), n);
		rtsc_ipc_queue_put(&q, n);
		model.push_back(u);
		return true;
	}

	void take()
	{
		unsigned n = 0;
		const unsigned char *u = rtsc_ipc_queue_take(&q, &n);
		if (model.empty()) {
			EXPECT_EQ(u, nullptr);
			return;
		}
		ASSERT_NE(u, nullptr);
		EXPECT_EQ(bytes(u, u + n), model.front());
		model.erase(model.begin());
	}
};

TEST_F(Queue, GivesBackEveryUnitInOrderAcrossWraps)
{
	for (unsigned seed = 1; seed <= 64; seed++) {
		SetUp();
		model.clear();
		unsigned r = seed, full = 0;
		for (int step = 0; step < 400; step++) {
			r = r * 1103515245u + 12345u;
			unsigned n = 1 + (r >> 8) % MAX;
			if ((r >> 20) % 3 != 0) {
				if (!put(n)) {
					full++;
					// Full only when the units held leave no room for one more.
					EXPECT_GE(model.size(), 2u) << "seed " << seed;
				}
			} else {
				take();
			}
		}
		while (!model.empty())
			take();
		take();
		EXPECT_GT(full, 0u) << "seed " << seed << " never filled the queue";
	}
}

TEST_F(Queue, ClearEmptiesAndHoldsAnEmptyRoomOnlyUntilAPut)
{
	ASSERT_TRUE(put(MAX));
	ASSERT_TRUE(put(3));
	rtsc_ipc_queue_clear(&q);
	model.clear();
	take();
	// Room asked for and not used (the socket had nothing) takes nothing.
	ASSERT_NE(rtsc_ipc_queue_room(&q), nullptr);
	take();
	ASSERT_TRUE(put(7));
	take();
}

TEST(QueueLimits, RefusesABufferBelowOneUnitAndClipsAnOverlongPut)
{
	unsigned char small[40];
	rtsc_ipc_queue q;
	rtsc_ipc_queue_init(&q, small, sizeof small, 40);
	EXPECT_EQ(rtsc_ipc_queue_room(&q), nullptr);
	rtsc_ipc_queue none;
	rtsc_ipc_queue_init(&none, nullptr, 4096, 40);
	EXPECT_EQ(rtsc_ipc_queue_room(&none), nullptr);
	unsigned char big[256];
	rtsc_ipc_queue_init(&q, big, sizeof big, 16);
	unsigned char *room = rtsc_ipc_queue_room(&q);
	ASSERT_NE(room, nullptr);
	rtsc_ipc_queue_put(&q, 100);
	unsigned n = 0;
	EXPECT_EQ(rtsc_ipc_queue_take(&q, &n), room);
	EXPECT_EQ(n, 16u);
}

} // namespace
