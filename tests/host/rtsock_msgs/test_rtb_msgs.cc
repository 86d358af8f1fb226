// Route-table messages: (request, state) -> (error, replies, state after),
// and the built message as a daemon decodes it.

#include <algorithm>

#include "msgs_fixture.h"
#include "net/route/radix.h"
#include "netrtsock/rtsock_rtb.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace kernel {
// Declared here so that extcnt_outstanding() can read the allocation statistics kept for this
// type.
MALLOC_DECLARE(M_MBEXTCNT);
}

namespace msgtest {
namespace {

// A well-formed request that a test can send as it is or spoil in one place. m.rtbm_name points
// into this object's own name, so pass it by reference: a copy would still point at the first
// object's string.
struct rtb_req_msg {
	rtb_msg m{};
	std::string name;
	uint16_t more[3] = {7, 8, 9};
	rttable_tlvs attr{};
	rtb_req_msg(int op, int af, uint16_t index, const char *n) : name(n ? n : "")
	{
		m.rtbm_hdr.rtm_type = 1;
		m.rtbm_hdr.rtm_version = 88;
		m.rtbm_hdr.rtm_op = uint8_t(op);
		m.rtbm_hdr.rtm_seq = 77;
		m.rtbm_table_idx = index;
		m.rtbm_family = uint8_t(af);
		m.rtbm_table_type = 4;
		m.rtbm_def_nh_type = RNH_REJECT;
		m.rtbm_family_flags = 1;
		if (n) {
			m.rtbm_name = reinterpret_cast<uint8_t *>(name.data());
			// The length counts the terminating NUL: "green" has five letters and gives 6, the
			// value the replies are checked for.
			m.rtbm_name_len = uint32_t(name.size() + 1);
		}
	}
};

// The rows run in order against one table, index 300, and each starts from the state the row
// before it left. Moving or dropping a row changes what the later ones should return; the last
// delete leaves the index free again.
TEST(RouteTableMessages, RequestsAndReplies)
{
	struct step {
		const char *what;
		int op;
		uint16_t index;
		const char *name;
		int error;
		int replies;		// reply messages on the list
		// Not always the request's op: add-and-get is sent as 8 and answered as 4.
		int reply_op;
		bool exists_after;
	} steps[] = {
	    {"add", 1, 300, "green", 0, 0, 0, true},
	    {"add again", 1, 300, "green", EEXIST, 0, 0, true},
	    {"get by index", 4, 300, nullptr, 0, 1, 4, true},
	    {"get-next from below", 5, 299, nullptr, 0, 1, 5, true},
	    {"get missing", 4, 301, nullptr, ENOENT, 0, 0, true},
	    {"delete", 3, 300, nullptr, 0, 0, 0, false},
	    {"delete again", 3, 300, nullptr, ENOENT, 0, 0, false},
	    {"add-and-get", 8, 300, "green", 0, 1, 4, true},
	    {"delete it", 3, 300, nullptr, 0, 0, 0, false},
	};
	for (auto &s : steps) {
		rtb_req_msg rq(s.op, 2, s.index, s.name);
		msglist reply;
		EXPECT_EQ(rts_rtbmproc(&rq.m, &reply.head, nullptr), s.error) << s.what;
		ASSERT_EQ(reply.count(), s.replies) << s.what;
		// A lookup may still return a table already marked RTBF_DELETED, so such a table counts as
		// gone.
		EXPECT_EQ(rt_table_find(2, 300) != nullptr && !(rt_table_find(2, 300)->rtb_flags & RTBF_DELETED),
		    s.exists_after) << s.what;
		if (s.replies == 0)
			continue;
		decoded d;
		ASSERT_TRUE(roundtrip(reply.head, d)) << s.what;
		auto *m = d.body<rtb_msg>();
		EXPECT_EQ(d.msg.rmsg_type, 1u);
		EXPECT_EQ(m->rtbm_hdr.rtm_op, s.reply_op) << s.what;
		EXPECT_EQ(m->rtbm_hdr.rtm_seq, 77u) << s.what;
		EXPECT_EQ(m->rtbm_hdr.rtm_version, 88) << s.what;
		EXPECT_EQ(m->rtbm_table_idx, 300) << s.what;
		EXPECT_EQ(m->rtbm_family, 2) << s.what;
		EXPECT_EQ(str(m->rtbm_name, m->rtbm_name_len), "green") << s.what;
		EXPECT_EQ(m->rtbm_name_len, 6u) << s.what;
		EXPECT_EQ(m->rtbm_lr_name_len, 0u) << "no logical router, no router name";
		EXPECT_EQ(m->rtbm_family_flags_mask, 1);
		EXPECT_EQ(m->rtbm_more_filters_count, 3u);
		rtb *t = rt_table_find(2, 300);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(m->rtbm_table_nh.nhx_index, t->rtb_tablenh ? t->rtb_tablenh->rnh_index : 0);
		EXPECT_NE(m->rtbm_local_ifl.iflx_index, 0u) << "the table's .local. unit";
		EXPECT_EQ(m->rtbm_def_nh_type, rtb_get_def_rt_nh_type(t));
	}
}

// Each case spoils one thing in an otherwise valid add of table 310. Besides the error, the table
// must be found neither by index nor by name, so a refusal that came after the table was entered
// would show.
TEST(RouteTableMessages, BadInputIsRefusedBeforeAnyChange)
{
	struct {
		const char *what;
		void (*spoil)(rtb_req_msg &);
		int error;
	} cases[] = {
	    {"op 0", [](rtb_req_msg &r) { r.m.rtbm_hdr.rtm_op = 0; }, EINVAL},
	    {"op 10", [](rtb_req_msg &r) { r.m.rtbm_hdr.rtm_op = 10; }, EINVAL},
	    {"name without its NUL", [](rtb_req_msg &r) { r.m.rtbm_name_len = uint32_t(r.name.size()); }, EINVAL},
	    {"name longer than a table name",
		[](rtb_req_msg &r) {
			// Assigning 200 characters can move the string's storage, so the name pointer is taken
			// again. The length of 201 includes the NUL, which leaves the name's size as the only
			// fault.
			r.name.assign(200, 'n');
			r.m.rtbm_name = reinterpret_cast<uint8_t *>(r.name.data());
			r.m.rtbm_name_len = 201;
		},
		EINVAL},
	    {"name pointer missing", [](rtb_req_msg &r) { r.m.rtbm_name = nullptr; }, EINVAL},
	    {"two further filters",
		[](rtb_req_msg &r) {
			r.m.rtbm_more_filters = r.more;
			// The array holds three filters, the count a reply reports; a count of 2 is refused.
			r.m.rtbm_more_filters_count = 2;
		},
		EINVAL},
	    {"family out of range", [](rtb_req_msg &r) { r.m.rtbm_family = 200; }, EINVAL},
	    {"table entries for a family that takes none",
		[](rtb_req_msg &r) {
			r.attr.rtbt_type = 1;
			r.m.rtbm_attrs = &r.attr;
			r.m.rtbm_attr_count = 1;
		},
		EINVAL},
	};
	for (auto &c : cases) {
		rtb_req_msg rq(1, 2, 310, "spoilt");
		c.spoil(rq);
		msglist reply;
		EXPECT_EQ(rts_rtbmproc(&rq.m, &reply.head, nullptr), c.error) << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
		EXPECT_EQ(rt_table_find(2, 310), nullptr) << c.what;
		EXPECT_EQ(rt_table_name_find(2, 7, "spoilt"), nullptr) << c.what;
	}
}

// Both messages go onto one list, so the order of the two calls decides that entry 0 is the add
// and entry 1 the deletion.
TEST(RouteTableMessages, BackupCopyCarriesPermanentNextHopsAndDeletionMessage)
{
	rtb *t = nettest::make_table(2, 320, "amber");
	ASSERT_NE(t, nullptr);
	msglist list;
	ASSERT_EQ(rts_rtbmput(1, 5, t, true, &list.head), 0);
	// A detached table's record keeps its identity.
	rts_rtb_del_ident id{};
	id.index = t->rtb_index;
	id.af = t->rtb_af;
	id.flags = t->rtb_flags;
	strcpy(id.name, t->rtb_name);
	rts_rtb_ifstate rec{};
	rec.del = &id;
	// Only the embedded ifs is passed, and the deletion message gets the table's index and name
	// through rec.del, not from the table itself.
	ASSERT_EQ(rts_rtbdelmput(&rec.ifs, &list.head), 0);
	ASSERT_EQ(list.count(), 2);

	decoded add;
	ASSERT_TRUE(roundtrip(list.at(0), add));
	auto *m = add.body<rtb_msg>();
	EXPECT_EQ(m->rtbm_apply_mask & 1, 1) << "built for the backup engine, op 1";
	ASSERT_EQ(m->rtbm_hdr.rtm_ninfo, 1u);
	rts_msg_info *info = m->rtbm_hdr.rtm_info[0];
	ASSERT_EQ(info->rmi_kind, 104u);
	ASSERT_EQ(info->rmi_u.rmi_tis.tis_count, 16u);
	// The order is that of the message's slots: the discard next hop is fourth and so must appear
	// at index 3. Slots 8 to 15 are sent too, with index 0, as is a slot whose next hop is absent.
	const rnh *perm[8] = {t->rtb_nh_mcast, t->rtb_nh_bcast, t->rtb_nh_receive,
	    t->rtb_nh_discard, t->rtb_nh_mdiscard, t->rtb_nh_reject, t->rtb_nh_local,
	    t->rtb_nh_type16};
	for (uint32_t i = 0; i < 16; i++) {
		auto &e = info->rmi_u.rmi_tis.tis_items[i];
		EXPECT_EQ(e.tii_type, 2u);
		EXPECT_EQ(e.tii_id, i);
		EXPECT_EQ(e.tii_idx, i < 8 && perm[i] ? perm[i]->rnh_index : 0u) << i;
	}
	// The loop accepts 0 for a missing next hop, so a table with none at all would pass it; this
	// check rules that out.
	EXPECT_NE(info->rmi_u.rmi_tis.tis_items[3].tii_idx, 0u) << "the discard next hop";

	decoded del;
	ASSERT_TRUE(roundtrip(list.at(1), del));
	auto *dm = del.body<rtb_msg>();
	EXPECT_EQ(dm->rtbm_hdr.rtm_op, 3);
	EXPECT_EQ(dm->rtbm_hdr.rtm_seq, 0u);
	EXPECT_EQ(dm->rtbm_table_idx, 320);
	EXPECT_EQ(dm->rtbm_family_flags_mask, 0);
	EXPECT_EQ(str(dm->rtbm_name, dm->rtbm_name_len), "amber");
	EXPECT_EQ(nettest::drop_table(t), 0);
}

// The lengths sit on both sides of each change of storage. Up to 205 bytes a part stays in an
// mbuf's own space, 233 and 2044 take a cluster, and from 2048 the external storage is exactly as
// long as the part.
TEST(MessageMemory, PartsComeFromTheChainOrTheirOwnStorage)
{
	struct {
		uint32_t len;
		bool ext;
		uint32_t ext_size;	// 0: a cluster
	} cases[] = {{100, false, 0}, {204, false, 0}, {205, false, 0}, {233, true, MCLBYTES},
	    {2044, true, MCLBYTES}, {2048, true, 2048}, {5000, true, 5000}};
	for (auto &c : cases) {
		mbuf *chain = nullptr;
		ASSERT_NE(rtsm_mbuf_alloc(&chain, 8, RTSM_PKTHDR), nullptr);
		void *p = rtsm_mbuf_alloc(&chain, c.len, 0);
		ASSERT_NE(p, nullptr) << c.len;
		// The part may share the first mbuf with the 8-byte one or have been given a further mbuf;
		// in both cases it is in the last.
		mbuf *last = chain;
		while (last->next)
			last = last->next;
		// Lengths are rounded up to a multiple of four, and the part ends where the mbuf's data
		// ends: 205 takes 208 bytes, so it starts 208 before that end.
		EXPECT_EQ(last->data + last->len - uint32_t((c.len + 3) & ~3u), static_cast<char *>(p)) << c.len;
		EXPECT_EQ((last->flags & M_EXT) != 0, c.ext) << c.len;
		if (c.ext)
			EXPECT_EQ(m_ext_of(last).ext_size, c.ext_size) << c.len;
		memset(p, 0xa5, c.len);
		m_freem(chain);
	}
	// Small parts share the first mbuf until it is full.
	mbuf *chain = nullptr;
	// Three bytes take up four, which is why the next part starts 4 bytes on.
	void *a = rtsm_mbuf_alloc(&chain, 3, RTSM_PKTHDR);
	void *b = rtsm_mbuf_alloc(&chain, 4, 0);
	EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 4);
	EXPECT_EQ(chain->next, nullptr);
	m_freem(chain);
}

// Count words allocated and not yet freed. The total covers all users of the type, so only a
// difference between two readings means anything. The statistics handle may still be null before
// first use, hence the initialisation.
uint64_t
extcnt_outstanding()
{
	if (M_MBEXTCNT->ks_handle == nullptr)
		malloc_init(M_MBEXTCNT);
	auto *st = static_cast<malloc_type_stats *>(M_MBEXTCNT->ks_handle);
	return st->mts_numallocs - st->mts_numfrees;
}

// A large part's count word is the part's own: a recycled mbuf's stale
// ref_cnt is neither written through nor replaced by a count that is never
// freed.
TEST(MessageMemory, LargePartIgnoresAStaleCountWord)
{
	u_int stale = 0x5a5a;
	for (volatile u_int *left : {static_cast<volatile u_int *>(&stale),
	    static_cast<volatile u_int *>(nullptr)}) {
		std::vector<mbuf *> old;
		for (int i = 0; i < 64; i++) {
			old.push_back(m_get(M_DONTWAIT, MT_DATA));
			ASSERT_NE(old.back(), nullptr);
			// Planted just before the mbufs are freed, so that one handed out again may still
			// carry it.
			m_ext_of(old.back()).ref_cnt = left;
		}
		for (mbuf *m : old)
			m_free(m);
		// Parts are taken (and kept) until one comes in a recycled mbuf.
		uint64_t counts = extcnt_outstanding();
		// Parts that came in other mbufs are held until the search ends; freed at once, the same
		// mbuf could be returned on every try.
		std::vector<mbuf *> fresh;
		mbuf *chain = nullptr;
		void *p = nullptr;
		for (int i = 0; i < 1024; i++) {
			chain = nullptr;
			p = rtsm_mbuf_alloc(&chain, 4096, 0);
			ASSERT_NE(p, nullptr);
			// Leaving before the push keeps the matching chain out of fresh, so the loop that
			// frees those parts does not free it.
			if (std::find(old.begin(), old.end(), chain) != old.end())
				break;
			fresh.push_back(chain);
		}
		for (mbuf *m : fresh)
			m_freem(m);
		ASSERT_NE(std::find(old.begin(), old.end(), chain), old.end())
		    << "the zone did not hand a freed mbuf back";
		EXPECT_EQ(stale, 0x5a5au);
		// For the null round this means a count word was supplied; for the other, that the stale
		// one was not adopted.
		EXPECT_NE(m_ext_of(chain).ref_cnt, left);
		memset(p, 0xa5, 4096);
		// Shared and released by both holders: the storage goes with the last.
		mbuf *copy = m_copym(chain, 0, 4096, M_DONTWAIT);
		ASSERT_NE(copy, nullptr);
		// The original goes first, so reading 0xa5 through the copy shows that the storage
		// outlived one of its two holders.
		m_freem(chain);
		EXPECT_EQ(*static_cast<uint8_t *>(mtod<void *>(copy)), 0xa5);
		m_freem(copy);
		// Back to the reading taken before the search: the count words of the extra parts and of
		// the shared one have all been freed.
		EXPECT_EQ(extcnt_outstanding(), counts);
	}
}

} // namespace
} // namespace msgtest
