// T1/E1 records: the DS1 alarm word from alarm messages, the "DS1 get
// info" reply into the state, counters and channel block, and the traffic
// counters rewritten from the channel block.

#include "sonet_fixture.h"

#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/if_chan_ds1.h"

namespace sonet {

using namespace kernel;

struct ChanDs1 : fixture {
	ds1_rec rec{};
	ds1_chan_stats chan{};

	int deliver(std::vector<uint8_t> &m, ds1_chan_stats *c = nullptr)
	{
		return if_pfe_ds1common_ifdstat_ipc(d, &rec, c,
		    reinterpret_cast<ipc_msg_hdr *>(m.data()), 0);
	}
};

TEST_F(ChanDs1, AlarmsKeepSixBitsAndReportChangesOnly)
{
	// Entries of kinds 4 and 0 come first, so the DS1 word must be found by its kind and not by
	// its position; 0xff is then cut to its low six bits, 0x3f.
	auto a = alarm(IF_MSG_IFD_ALARM_ASSERT, {{4, 0x7}, {0, 0x1}, {ALARM_KIND_DS1, 0xff}});
	EXPECT_EQ(deliver(a), 0);
	EXPECT_EQ(rec.dr_state.ds_alarms, 0x3fu);
	a = alarm(IF_MSG_IFD_ALARM_ASSERT, {{ALARM_KIND_DS1, 0xff}});
	EXPECT_EQ(deliver(a), 0);	// the same bits again: no report
	a = alarm(IF_MSG_IFD_ALARM_CLEAR, {{ALARM_KIND_DS1, 0}});
	EXPECT_EQ(deliver(a), 0);	// a zero word changes nothing
	a = alarm(IF_MSG_IFD_ALARM_CLEAR, {{4, 0x3f}});
	EXPECT_EQ(deliver(a), 0);	// no DS1 entry
	EXPECT_EQ(rec.dr_state.ds_alarms, 0x3fu);
	// Clearing removes just the named bits: 0x3f without 0x05 is 0x3a, and the report carries 0x05
	// as the changed bits.
	a = alarm(IF_MSG_IFD_ALARM_CLEAR, {{ALARM_KIND_DS1, 0x05}});
	EXPECT_EQ(deliver(a), 0);
	EXPECT_EQ(rec.dr_state.ds_alarms, 0x3au);
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{IFD_ALARM_DS1, 0x3f, 0x3f},
	    {IFD_ALARM_DS1, 0x3a, 0x05}}));
	// A short entry is not read.
	a = alarm(IF_MSG_IFD_ALARM_ASSERT, {{ALARM_KIND_DS1, 0x3f}});
	// Just the header's length shrinks; the entry's bytes are still in the buffer. Had it been
	// read, the word would be 0x3f again instead of 0x3a.
	reinterpret_cast<ipc_msg_hdr *>(a.data())->length = IF_PFE_ALARM_ENTRY_LEN - 1;
	EXPECT_EQ(deliver(a), 0);
	EXPECT_EQ(rec.dr_state.ds_alarms, 0x3au);
}

// Readies a DS1 get-info reply that matches a waiting request, with distinct values at chosen
// offsets so that a field copied to the wrong place shows up. Offsets given to be16(), be32() and
// be64() count from the payload, not from the message header.
struct ChanDs1Reply : ChanDs1 {
	pfestat_req *req = nullptr;
	std::vector<uint8_t> m;
	// Points into m's buffer, so it is set after m gets its size and would dangle if m were
	// reallocated.
	uint8_t *p = nullptr;

	void SetUp() override
	{
		ChanDs1::SetUp();
		pfestat_init();
		ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
		ASSERT_EQ(pfestat_req_expect(req, 3, IF_MSG_DS1_GET_INFO, 0, 1), 0);
		m.assign(sizeof(ipc_msg_hdr) + IF_MSG_DS1_INFO_LEN, 0);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = 3;
		h->subtype = IF_MSG_DS1_GET_INFO;
		h->length = IF_MSG_DS1_INFO_LEN;
		p = m.data() + sizeof(ipc_msg_hdr);
		// The reply is matched to its request by this id, so the request has to be allocated
		// first.
		be16(4, req->id);
		be64(8, 0x0102030405060708ull);		// first counter
		be32(64, 0xa1);				// group 0's first word
		be64(72, 0x1111);			// group 0's first counter
		// Groups are 40 bytes apart in the payload: group 0 begins at 64 and group 1 at 104.
		be32(104 + 4, 0xb2);			// group 1's second word
		be64(232, 0x2222);
		be64(240, 0x3333);
		p[248] = 0x99;				// raw
		be64(256, 0x4444);
		be32(272, 7);				// first u32 counter
		be32(400, 8);				// last
		be32(404, 9);
		be32(424, 0x1234);			// low byte kept
		be32(448, 10);
		p[460] = 11;
		p[463] = 12;
		p[480] = 13;
	}
	void TearDown() override
	{
		pfestat_req_destroy(req);
		ChanDs1::TearDown();
	}
	void be16(uint32_t at, uint16_t v) { p[at] = uint8_t(v >> 8); p[at + 1] = uint8_t(v); }
	void be32(uint32_t at, uint32_t v)
	{
		be16(at, uint16_t(v >> 16));
		be16(at + 2, uint16_t(v));
	}
	void be64(uint32_t at, uint64_t v)
	{
		be32(at, uint32_t(v >> 32));
		be32(at + 4, uint32_t(v));
	}
	template <typename T>
	static T at(const void *b, uint32_t off)
	{
		T v;
		memcpy(&v, static_cast<const uint8_t *>(b) + off, sizeof(v));
		return v;
	}
};

TEST_F(ChanDs1Reply, InfoReplyFillsTheRecordsAtTheirPlaces)
{
	// Set beforehand so that a reply overwriting the alarm word would be noticed.
	rec.dr_state.ds_alarms = 0x21;
	EXPECT_EQ(deliver(m, &chan), 0);
	EXPECT_EQ(at<uint64_t>(&rec.dr_cur, 0), 0x0102030405060708ull);
	EXPECT_EQ(at<uint32_t>(&rec.dr_cur, 56), 7u);
	EXPECT_EQ(at<uint32_t>(&rec.dr_cur, 184), 8u);
	const ds1_state &s = rec.dr_state;
	EXPECT_EQ(s.ds_alarms, 0x21u);	// kept: alarms come by their own messages
	EXPECT_EQ(at<uint64_t>(&s, 40), 0x4444u);
	// 0x1234 goes into a one-byte field, which leaves 0x34.
	EXPECT_EQ(at<uint8_t>(&s, 15), 0x34);
	EXPECT_EQ(at<uint32_t>(&s, 36), 10u);
	EXPECT_EQ(at<uint32_t>(&s, 60), 9u);
	EXPECT_EQ(at<uint8_t>(&s, 56), 11);
	EXPECT_EQ(at<uint8_t>(&s, 4), 12);
	EXPECT_EQ(at<uint8_t>(&s, 83), 13);
	EXPECT_EQ(at<uint8_t>(&s, 84), 0x99);
	// The channel block: counters first, then the group's two words.
	EXPECT_EQ(at<uint64_t>(&chan, 0), 0x1111u);
	EXPECT_EQ(at<uint32_t>(&chan, 32), 0xa1u);
	// Group 1 starts 40 bytes into the block and its second word is 36 bytes into the group, hence
	// 76.
	EXPECT_EQ(at<uint32_t>(&chan, 76), 0xb2u);
	EXPECT_EQ(at<uint64_t>(&chan, 168), 0x2222u);
	EXPECT_EQ(at<uint64_t>(&chan, 176), 0x3333u);
}

TEST_F(ChanDs1Reply, UnexpectedOrShortRepliesChangeNothing)
{
	const ds1_rec before = rec;
	auto unknown = m;
	unknown[sizeof(ipc_msg_hdr) + 4] ^= 0x40;	// an id nothing waits for
	EXPECT_EQ(deliver(unknown, &chan), 0);
	auto shorter = m;
	// Only the header's length drops to 480; the buffer keeps its 481 bytes, so the length check
	// is what refuses it.
	reinterpret_cast<ipc_msg_hdr *>(shorter.data())->length = IF_MSG_DS1_INFO_LEN - 1;
	EXPECT_EQ(deliver(shorter, &chan), 0);
	EXPECT_TRUE(console_has("reply of 480 bytes, 481 expected"));
	EXPECT_EQ(memcmp(&rec, &before, sizeof(rec)), 0);
	EXPECT_EQ(at<uint64_t>(&chan, 0), 0u);
}

TEST_F(ChanDs1, CorrectionTakesTheChannelCountersWithTheirWrap)
{
	auto set64 = [&](uint32_t off, uint64_t v) { memcpy(chan.dc_bytes + off, &v, 8); };
	auto set32 = [&](uint32_t off, uint32_t v) { memcpy(chan.dc_bytes + off, &v, 4); };
	set64(176, 1000);
	set64(168, 2000);
	set64(8, 5);
	set64(48, 6);
	// Offsets 40 apart hold the same counter of two groups, which the correction adds: here all
	// ones plus 2 wraps to 1.
	set64(0, 0xffffffffffffffffull);
	set64(40, 2);	// the 64-bit sum wraps too
	set32(164, 77);
	set32(36, 0xfffffffe);
	set32(76, 3);	// 32-bit sum: 1
	set32(160, 88);
	set32(32, 0x80000000);
	set32(72, 0x80000001);
	set64(24, 10);
	set64(64, 20);
	if_pfe_context *c = if_pfe_ctx(d);
	ASSERT_NE(c, nullptr);
	struct {
		uint16_t port_type;
		int result;
	} const cases[] = {{34, 0}, {17, 0}, {25, 0}, {26, 0}, {32, 0}, {43, EINVAL}, {19, EINVAL}};
	for (auto k : cases) {
		// The filler shows which bytes get written: a refused port type must leave it in place.
		memset(d->ifd_counters, 0x5a, sizeof(d->ifd_counters));
		// Read again each round, since the accepted cases keep adding 10 + 20 to the same total.
		const uint64_t before = c->pc_cur.pc_t[6];
		d->ifd_type = k.port_type;
		ASSERT_EQ(if_pfe_ds1_stats_correction(d, &chan), k.result) << k.port_type;
		const uint8_t *t = d->ifd_counters;
		if (k.result != 0) {
			EXPECT_EQ(t[0], 0x5a);
			EXPECT_EQ(c->pc_cur.pc_t[6], before);
			continue;
		}
		EXPECT_EQ(ChanDs1Reply::at<uint64_t>(t, 0), 1000u);
		EXPECT_EQ(ChanDs1Reply::at<uint64_t>(t, 16), 2000u);
		EXPECT_EQ(ChanDs1Reply::at<uint64_t>(t, 8), 11u);
		EXPECT_EQ(ChanDs1Reply::at<uint64_t>(t, 24), 1u);
		EXPECT_EQ(ChanDs1Reply::at<uint64_t>(t, 64), 77u);
		// The sum is cut to 32 bits before it lands in a 64-bit counter: 0xfffffffe + 3 gives 1,
		// not 0x100000001.
		EXPECT_EQ(ChanDs1Reply::at<uint64_t>(t, 72), 1u);
		EXPECT_EQ(ChanDs1Reply::at<uint32_t>(t, 104), 88u);
		EXPECT_EQ(ChanDs1Reply::at<uint32_t>(t, 108), 1u);
		EXPECT_EQ(t[112], 0x5a);	// the rest of the record is left alone
		EXPECT_EQ(c->pc_cur.pc_t[6], before + 30);
	}
	EXPECT_EQ(if_pfe_ds1_stats_correction(d, nullptr), EINVAL);
}

} // namespace sonet
