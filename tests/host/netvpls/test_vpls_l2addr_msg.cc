// The engines' address messages: learns and ageings by entry, answers to
// pending queries, unknown operations, and messages too short for what
// they announce.

#include "learn_fixture.h"

#include "netvpls/vpls_l2addr_msg.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

// A message as an engine sends it: big-endian, addresses padded to 4.
struct msg {
	std::vector<uint8_t> b = {0, 0, 0, 0};
	uint16_t n = 0;
	msg &entry(uint32_t ifl, uint8_t op, const uint8_t *addr, uint16_t len)
	{
		uint8_t h[8] = {uint8_t(ifl >> 24), uint8_t(ifl >> 16), uint8_t(ifl >> 8), uint8_t(ifl),
		    uint8_t(len >> 8), uint8_t(len), op, 0};
		b.insert(b.end(), h, h + 8);
		b.insert(b.end(), addr, addr + len);
		while (b.size() % 4)
			b.push_back(0xee);
		n++;
		b[0] = uint8_t(n >> 8);
		b[1] = uint8_t(n);
		return *this;
	}
	msg &entry(const vpls_unit &u, uint8_t op, const mac &m)
	{
		return entry(u.unit.ifl_index, op, m.b, 8);
	}
	int run(size_t cut = 0) { return vpls_process_l2addr_msg(nullptr, b.data(), b.size() - cut); }
};

struct l2addr_msg : ::testing::Test {
	instance in;
	learning_unit a{"ge-2/0/0", in.index()};
	learning_unit b{"ge-2/0/1", in.index()};
};

TEST_F(l2addr_msg, LearnThenAge)
{
	msg m;
	m.entry(a, VPLS_L2ADDR_LEARN, mac(1)).entry(b, VPLS_L2ADDR_LEARN, mac(2));
	EXPECT_EQ(m.run(), 0);
	EXPECT_EQ(in.aux()->vra_num_learnt, 2);
	EXPECT_EQ(m.b[0] | m.b[1] << 8, 2) << "the count is in host order afterwards";
	EXPECT_EQ(m.b[4] | m.b[5] << 8 | m.b[6] << 16 | m.b[7] << 24, int(a.index()));
	msg age;
	age.entry(a, VPLS_L2ADDR_AGED, mac(1))	// forgotten
	    .entry(a, VPLS_L2ADDR_AGED, mac(2))	// learnt on the other unit
	    .entry(b, VPLS_L2ADDR_AGED, mac(9));	// unknown
	EXPECT_EQ(age.run(), 2);
	EXPECT_EQ(in.route(mac(1).b), nullptr);
	EXPECT_NE(in.route(mac(2).b), nullptr);
	EXPECT_EQ(in.aux()->vra_num_learnt, 1);
}

TEST_F(l2addr_msg, ShortMessagesAndOddEntries)
{
	const uint8_t six[6] = {0, 1, 2, 3, 4, 5};
	struct row {
		const char *what;
		msg m;
		size_t cut;
		int failed;
		int32_t learnt;
	} rows[] = {
		{"six-byte address, padded", msg().entry(a.index(), 1, six, 6), 0, 0, 1},
		{"unknown operations", msg().entry(a, 0, mac(3)).entry(a, 3, mac(3)).entry(a, 9, mac(3)),
		    0, 3, 0},
		{"address cut short", msg().entry(a, 1, mac(4)).entry(a, 1, mac(5)), 2, 1, 1},
		{"entry header cut short", msg().entry(a, 1, mac(6)).entry(a, 1, mac(7)), 12, 1, 1},
		{"count beyond the bytes", msg().entry(a, 1, mac(8)), 16, 1, 0},
		{"no count at all", msg(), 2, 1, 0},
		{"empty", msg(), 0, 0, 0},
		{"zero-length address", msg().entry(a.index(), 1, six, 0), 0, 1, 0},
		{"address too long", msg().entry(a.index(), 1, std::vector<uint8_t>(40).data(), 40), 0, 1, 0},
	};
	for (row &w : rows) {
		int32_t before = in.aux()->vra_num_learnt;
		EXPECT_EQ(w.m.run(w.cut), w.failed) << w.what;
		EXPECT_EQ(in.aux()->vra_num_learnt - before, w.learnt) << w.what;
	}
	EXPECT_EQ(vpls_process_l2addr_msg(nullptr, nullptr, 0), 1);
}

TEST_F(l2addr_msg, AnswersToPendingQuery)
{
	struct row {
		std::vector<uint8_t> answers;
		bool stays;
		int failed;
	} rows[] = {
		{{VPLS_L2ADDR_ACK, VPLS_L2ADDR_ACK}, false, 0},
		{{VPLS_L2ADDR_ACK, VPLS_L2ADDR_NACK}, true, 0},
		{{VPLS_L2ADDR_NACK}, true, 0},	// still one outstanding
		{{VPLS_L2ADDR_ACK, VPLS_L2ADDR_NACK, VPLS_L2ADDR_ACK}, true, 1},
	};
	for (const row &w : rows) {
		mac m(50);
		ASSERT_EQ(learn(a, m), 0);
		vpls_learnt_addr *le = a.aux()->viff_learnt_list.head;
		le->vla_outstanding = 2;
		msg answers;
		for (uint8_t op : w.answers)
			answers.entry(a, op, m);
		EXPECT_EQ(answers.run(), w.failed);
		EXPECT_EQ(in.route(m.b) != nullptr, w.stays);
		if (w.stays) {
			if (w.answers.size() == 1)
				EXPECT_EQ(le->vla_nacks, 1);
			ASSERT_EQ(vpls_delete_iff_learnt_routes(&a.fam, -1, false), 0);
		}
	}
	// No query pending: an answer is refused.
	ASSERT_EQ(learn(a, mac(51)), 0);
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_ACK, mac(51)).run(), 1);
	EXPECT_NE(in.route(mac(51).b), nullptr);
}

TEST_F(l2addr_msg, StaticAddressIsNotAged)
{
	mac s(60);
	rt *sr = rt_add(&in.t->vrtb_rtb, VPLS_MAC_PLEN, s.b, 0, VPLS_RT_STATIC_SMAC, a.index(),
	    VPLS_RTF_STATIC, static_cast<rnh *>(a.fam.iff_ext), nullptr);
	ASSERT_NE(sr, nullptr);
	ASSERT_EQ(learn(a, s, sr), 0);
	EXPECT_EQ(msg().entry(a, VPLS_L2ADDR_AGED, s).run(), 1);
	EXPECT_EQ(in.route(s.b), sr);
}

} // namespace
} // namespace vplstest
