// Chain operations: copies, pull-up and pull-down, trimming, splitting,
// conversions and the failure rules each one promises.
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "mbuf_fixture.h"
#include "sys/uio.h"
#include "machine/early_alloc.h"

using namespace kernel;

namespace {

// Builds small chains with make_chain, runs one chain operation on them and compares the result as
// a flat run of bytes. counting() gives the expected bytes 0, 1, 2 and so on, starting again at 0
// after 255, the same pattern that make_chain's chains carry across their mbufs. Because the
// pattern runs on over mbuf boundaries, a lost, repeated or reordered byte shows up in the
// comparison. Where an operation consumes its argument on failure, the test passes a temporary
// chain and keeps no pointer to it.
std::vector<uint8_t>
counting(int n)
{
	std::vector<uint8_t> v(n);
	// Values are narrowed to a byte on storing, so v[256] is 0 and v[300] is 44.
	std::iota(v.begin(), v.end(), 0);
	return v;
}

TEST_F(MbufTest, PullupGathersIntoTheFirstMbufOrANewCluster)
{
	// 300 bytes over plain mbufs need a cluster.
	mbuf *m = make_chain({100, 100, 100, 50});
	// 300 bytes exceed the 204 that a header mbuf can hold, so the first mbuf cannot be the
	// destination.
	mbuf *p = m_pullup(m, 300);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(p->flags & M_EXT);
	EXPECT_TRUE(p->flags & M_PKTHDR);
	// At least 300: m_pullup may gather more than it was asked for. The total of 350 must not
	// change.
	EXPECT_GE(p->len, 300);
	EXPECT_EQ(m_pkthdr(p).len, 350);
	EXPECT_EQ(chain_bytes(p), counting(350));
	m_freem(p);

	// Room in the first mbuf: it is the destination.
	m = make_chain({10, 40});
	// The first mbuf has 10 bytes and takes at least 20 from the second, so the caller's pointer
	// stays valid.
	p = m_pullup(m, 30);
	EXPECT_EQ(p, m);
	EXPECT_GE(p->len, 30);
	EXPECT_EQ(chain_bytes(p), counting(50));
	m_freem(p);
}

TEST_F(MbufTest, PullupFailuresConsumeTheChainAndCount)
{
	u_int plain = mbstat.m_mpfail, clust = mbstat.m_mpfail_clust;
	// 2049 is one byte more than a cluster holds, so the request fails under the plain counter.
	// The chain is freed by m_pullup itself.
	EXPECT_EQ(m_pullup(make_chain({100, 100}), 2049), nullptr);
	EXPECT_EQ(mbstat.m_mpfail, plain + 1);
	// Not enough data behind: the cluster taken for it counts.
	EXPECT_EQ(m_pullup(make_chain({100, 150}), 300), nullptr);
	EXPECT_EQ(mbstat.m_mpfail_clust, clust + 1);
}

TEST_F(MbufTest, CopyupPlacesDataAtTheOffset)
{
	u_int fails = MSFail;
	// 16 + 30 = 46 bytes fit the new header mbuf. The 10 bytes not asked for must still follow,
	// which the check for 40 shows.
	mbuf *p = m_copyup(make_chain({20, 20}), 30, 16);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->data - p->M_dat.mh.u.pktdat, 16);
	EXPECT_EQ(chain_bytes(p), counting(40));
	m_freem(p);
	// MHLEN - 15 bytes at offset 16 need MHLEN + 1, one too many. The chain is consumed here as
	// well.
	EXPECT_EQ(m_copyup(make_chain({20}), MHLEN - 15, 16), nullptr);
	EXPECT_EQ(MSFail, fails + 1);
}

TEST_F(MbufTest, PulldownCopiesOutOfSharedStorage)
{
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	m->len = 100;
	m_pkthdr(m).len = 100;
	for (int i = 0; i < 100; i++)
		m->data[i] = char(i);
	int off = -1;
	// Bytes 20 to 29 already lie together in m, so being contiguous is not enough for m_pulldown
	// to return m itself.
	mbuf *n = m_pulldown(m, 20, 10, &off);
	ASSERT_NE(n, nullptr);
	EXPECT_NE(n, m) << "packet-zone storage counts as shared";
	EXPECT_EQ(off, 0);
	// m is cut at the start of the range, and the rest of the 100 bytes follows in other mbufs.
	EXPECT_EQ(m->len, 20);
	EXPECT_EQ(uint8_t(n->data[0]), 20);
	EXPECT_EQ(chain_bytes(m), counting(100));
	m_freem(m);
}

TEST_F(MbufTest, PulldownJoinsARangeAcrossMbufs)
{
	mbuf *m = make_chain({30, 30, 30});
	int off = -1;
	// The range 20 to 44 takes the last 10 bytes of the first mbuf and 15 of the second.
	mbuf *n = m_pulldown(m, 20, 25, &off);
	ASSERT_NE(n, nullptr);
	// The result need not start at the range, so the usable length is what lies behind off.
	EXPECT_GE(n->len - off, 25);
	EXPECT_EQ(uint8_t(n->data[off]), 20);
	EXPECT_EQ(chain_bytes(m), counting(90));
	m_freem(m);

	// 40 + 30 = 70 passes the end of a 60-byte chain, and 2049 on the next call exceeds a cluster.
	// Both calls consume their chain.
	EXPECT_EQ(m_pulldown(make_chain({30, 30}), 40, 30, nullptr), nullptr);
	EXPECT_EQ(m_pulldown(make_chain({30}), 10, 2049, nullptr), nullptr);
	EXPECT_THROW(m_pulldown(nullptr, 0, 1, nullptr), host_panic);
	// Clears the recorded panic so that it does not carry over into what runs next.
	host_reset_panic();
}

TEST_F(MbufTest, AdjTrimsEitherEnd)
{
	// Trimming the front leaves emptied mbufs in the chain: 25 takes 20 from the first and 5 from
	// the second, giving 0, 15, 20. Trimming the back drops them: -25 removes the last mbuf and 5
	// bytes of the second, giving 20, 15.
	struct {
		int req;
		std::vector<int> lens;
		int hdrlen;
	} const cases[] = {
		{25, {0, 15, 20}, 35},
		{-25, {20, 15}, 35},
		{-5, {20, 20, 15}, 55},
		{-1000, {0}, 0},	// more than the chain: one empty mbuf is left
		{1000, {0, 0, 0}, 0},
	};
	for (auto &c : cases) {
		mbuf *m = make_chain({20, 20, 20});
		m_adj(m, c.req);
		std::vector<int> lens;
		for (mbuf *p = m; p; p = p->next)
			lens.push_back(p->len);
		EXPECT_EQ(lens, c.lens) << c.req;
		EXPECT_EQ(m_pkthdr(m).len, c.hdrlen) << c.req;
		m_freem(m);
	}
}

TEST_F(MbufTest, GetptrAndCopydataAtTheEdges)
{
	mbuf *m = make_chain({10, 20});
	int off = -1;
	// An offset equal to the chain's length is valid and gives the last mbuf with off at its end;
	// one more gives null.
	EXPECT_EQ(m_getptr(m, 30, &off), m->next);
	EXPECT_EQ(off, 20);
	EXPECT_EQ(m_getptr(m, 31, &off), nullptr);
	// On a boundary inside the chain the next mbuf is returned with offset 0, not the end of the
	// one before.
	EXPECT_EQ(m_getptr(m, 10, &off), m->next);
	EXPECT_EQ(off, 0);
	char buf[40];
	EXPECT_EQ(m_copydata_nopanic(m, 0, 30, buf), 0);
	// 1 + 30 = 31 passes the 30 bytes present. The nopanic form reports this as 1, where
	// m_copydata panics.
	EXPECT_EQ(m_copydata_nopanic(m, 1, 30, buf), 1);
	EXPECT_EQ(m_copydata_nopanic(m, -1, 3, buf), 1);
	EXPECT_THROW(m_copydata(m, 25, 6, buf), host_panic);
	host_reset_panic();
	m_freem(m);
}

TEST_F(MbufTest, SplitKeepsBothHalvesAndFailsWithoutChange)
{
	mbuf *m = make_chain({30, 30});
	// The cut falls inside the second mbuf: 30 + 15 bytes stay and 15 go to the tail, which gets a
	// packet header of its own.
	mbuf *tail = m_split(m, 45, M_DONTWAIT);
	ASSERT_NE(tail, nullptr);
	EXPECT_EQ(m_pkthdr(m).len, 45);
	EXPECT_TRUE(tail->flags & M_PKTHDR);
	EXPECT_EQ(m_pkthdr(tail).len, 15);
	auto head = chain_bytes(m), rest = chain_bytes(tail);
	head.insert(head.end(), rest.begin(), rest.end());
	EXPECT_EQ(head, counting(60));
	m_freem(m);
	m_freem(tail);

	m = make_chain({10});
	// 11 is past the end of 10 bytes. The chain is left whole and still belongs to the caller, who
	// frees it.
	EXPECT_EQ(m_split(m, 11, M_DONTWAIT), nullptr);
	EXPECT_EQ(m_pkthdr(m).len, 10);
	m_freem(m);

}

TEST_F(MbufTest, PrependCatAppendAndAlign)
{
	mbuf *m = make_chain({10});
	m = m_prepend(m, 8, M_DONTWAIT);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(m->flags & M_PKTHDR);
	// The packet header moves to the new first mbuf; a second one further down would break the
	// chain's rule of a single header.
	EXPECT_FALSE(m->next->flags & M_PKTHDR);
	EXPECT_EQ(m->len, 8);
	EXPECT_EQ(m->data + 8 <= m->M_dat.mh.u.pktdat + MHLEN, true);
	// The 8 bytes lie inside the data area and start at a multiple of 4.
	EXPECT_EQ((m->data - m->M_dat.mh.u.pktdat) % 4, 0);

	mbuf *n = make_chain({5, 5}, false);
	m_cat(m, n);
	// 10 + 5 + 5 = 20 bytes end up in the last mbuf, behind the prepended one of 8.
	EXPECT_EQ(chain_mbufs(m), 2) << "both small mbufs fold into the last one";
	const char more[300] = {};
	EXPECT_EQ(m_append(m, sizeof(more), more), 1);
	// The header still said 10 after m_prepend and m_cat, though both added bytes to the chain;
	// m_append alone added its 300. Callers of the first two must correct the length themselves.
	EXPECT_EQ(m_pkthdr(m).len, 10 + sizeof(more));
	m_freem(m);

	mbuf *a = m_get(M_DONTWAIT, MT_DATA);
	// 232 - 30 = 202, rounded down to a multiple of 4, gives 200.
	EXPECT_EQ(m_align(a, 30), (MLEN - 30) & ~3);
	m_free(a);
}

TEST_F(MbufTest, CopiesAreIndependentOrShared)
{
	mbuf *m = make_chain({100, 300, 50});
	mbuf *deep = m_dup(m, M_DONTWAIT);
	mbuf *pkt = m_copypacket(m, M_DONTWAIT);
	// Bytes 90 to 109: 10 from the first mbuf and 10 from the second. A copy that starts inside
	// the chain has no packet header.
	mbuf *mid = m_copym(m, 90, 20, M_DONTWAIT);
	ASSERT_TRUE(deep && pkt && mid);
	EXPECT_EQ(chain_bytes(deep), counting(450));
	EXPECT_EQ(chain_bytes(pkt), counting(450));
	EXPECT_FALSE(mid->flags & M_PKTHDR);
	auto all = counting(450);
	EXPECT_EQ(chain_bytes(mid), std::vector<uint8_t>(all.begin() + 90, all.begin() + 110));
	// Leading space survives a packet copy of internal data.
	EXPECT_EQ(pkt->data - pkt->M_dat.mh.u.pktdat, m->data - m->M_dat.mh.u.pktdat);
	// This is byte 100 of the packet, the first of the second mbuf, whose 300 bytes need a
	// cluster. The write shows through pkt but not through deep.
	m->next->data[0] = 'X';
	EXPECT_EQ(pkt->next->data[0], 'X') << "clusters are shared";
	EXPECT_NE(chain_bytes(deep)[100], 'X');
	// The original goes first; pkt and mid still hold its cluster.
	m_freem(m);
	m_freem(deep);
	m_freem(pkt);
	m_freem(mid);
}

TEST_F(MbufTest, DefragAndUnshare)
{
	mbuf *m = make_chain({10, 10, 10, 10});
	mbuf *d = m_defrag(m, M_DONTWAIT);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(chain_mbufs(d), 1);
	EXPECT_EQ(chain_bytes(d), counting(40));

	mbuf *share = m_copym(d, 0, M_COPYALL, M_DONTWAIT);
	mbuf *c = make_chain({300});
	// cs shares the cluster of c, so m_unshare has to copy the 300 bytes to make it writable. It
	// takes over cs, and from then on u alone is freed.
	mbuf *cs = m_copym(c, 0, M_COPYALL, M_DONTWAIT);
	mbuf *u = m_unshare(cs, M_DONTWAIT);
	ASSERT_NE(u, nullptr);
	for (mbuf *p = u; p; p = p->next)
		EXPECT_TRUE(m_writable(p));
	EXPECT_EQ(chain_bytes(u), counting(300));
	// The writable copy has storage of its own, and c keeps the old one.
	EXPECT_NE(u->data, c->data);
	m_freem(u);
	m_freem(c);
	m_freem(share);
	m_freem(d);
}

TEST_F(MbufTest, DevgetAndUiotombuf)
{
	auto src = counting(250);
	mbuf *m = m_devget(reinterpret_cast<const char *>(src.data()), 250, 0, 7, nullptr);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, 7u);
	EXPECT_EQ(m_pkthdr(m).len, 250);
	EXPECT_EQ(chain_bytes(m), src);
	m_freem(m);
	// The offset must leave room inside a header mbuf; MHLEN + 1 does not.
	EXPECT_EQ(m_devget(reinterpret_cast<const char *>(src.data()), 10, MHLEN + 1, 0, nullptr),
	    nullptr);

	iovec iov = {src.data(), 250};
	// UIO_WRITE means the data flows out of the iovec, here into the mbufs.
	uio u = {&iov, 1, 0, 250, UIO_SYSSPACE, UIO_WRITE, nullptr};
	// An alignment of 204 would use up the whole data area of a header mbuf. Since the uio is left
	// as it was, the same one serves for the second call.
	EXPECT_EQ(m_uiotombuf(&u, M_DONTWAIT, 0, 204), nullptr);
	EXPECT_EQ(u.uio_resid, 250) << "a refused request is not touched";
	m = m_uiotombuf(&u, M_DONTWAIT, 0, 16);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m_pkthdr(m).len, 250);
	EXPECT_EQ(chain_bytes(m), src);
	EXPECT_EQ(u.uio_resid, 0);
	m_freem(m);
}

TEST_F(MbufTest, ApplyAndPrint)
{
	mbuf *m = make_chain({3, 2});
	int sum = 0;
	// Without captures the lambda converts to the function pointer m_apply takes; the running sum
	// travels through arg. Returning 0 lets the walk go on.
	auto add = [](void *arg, void *data, u_int len) {
		for (u_int i = 0; i < len; i++)
			*static_cast<int *>(arg) += static_cast<uint8_t *>(data)[i];
		return 0;
	};
	// Four bytes from offset 1: 1 and 2 in the first mbuf, 3 and 4 in the second, so the routine
	// is called once for each mbuf.
	EXPECT_EQ(m_apply(m, 1, 4, add, &sum), 0);
	EXPECT_EQ(sum, 1 + 2 + 3 + 4);
	host_console_clear();
	// The header claims 9 bytes while the chain has 5, hence the 4 unaccounted for.
	m_pkthdr(m).len = 9;
	m_print(m, -1);
	std::string out = host_console_text();
	EXPECT_NE(out.find("len: 3, next: "), std::string::npos) << out;
	EXPECT_NE(out.find("pkthdr"), std::string::npos) << out;
	EXPECT_NE(out.find(", 00-01-02\n"), std::string::npos) << out;
	EXPECT_NE(out.find("4 bytes unaccounted for.\n"), std::string::npos) << out;
	m_freem(m);
}

// The printer's lines, one per mbuf: the length, the flag names and the
// bytes printed (empty when none), then whatever follows the last one.
struct printed {
	// Joined as length|flags|bytes, for example 2|0|02-03.
	std::vector<std::string> mbufs;
	std::string tail;
};

// Reduces the printer's output to the parts that can be compared. The address and the next pointer
// change from run to run and are left out.
printed
parse_print(const std::string &out)
{
	printed p;
	size_t pos = 0;
	while (out.compare(pos, 6, "mbuf: ") == 0) {
		size_t end = out.find('\n', pos);
		std::string line = out.substr(pos, end - pos);
		size_t len = line.find(" len: "), next = line.find(", next: ");
		// 8 is the length of ", next: ", so the search starts behind that label and finds the
		// comma after the pointer.
		size_t flags = line.find(", ", next + 8);
		size_t data = line.find(", ", flags + 2);
		// With no bytes printed there is no further comma, and the flags run to the end of the
		// line.
		std::string f = line.substr(flags + 2, data == std::string::npos ? data : data - flags - 2);
		p.mbufs.push_back(line.substr(len + 6, next - len - 6) + "|" + f + "|" +
		    (data == std::string::npos ? "" : line.substr(data + 2)));
		pos = end + 1;
	}
	p.tail = out.substr(pos);
	return p;
}

TEST_F(MbufTest, PrintStopsWhenTheHeaderLengthIsUsedUp)
{
	// hdrlen is what the walk uses up and maxlen only cuts the bytes shown. With hdrlen 3 and 2
	// bytes in each mbuf, 1 is left at the second, which is still printed whole, and the third is
	// not reached. With maxlen 2 and 3 bytes in each, all 9 are accounted for, so there is no tail
	// line.
	struct {
		const char *what;
		int each;
		bool hdr;
		int hdrlen, maxlen;
		std::vector<std::string> mbufs;
		const char *tail;
	} cases[] = {
	    {"the whole chain", 2, true, 6, -1, {"2|2<pkthdr>|00-01", "2|0|02-03", "2|0|04-05"}, ""},
	    {"used up inside the second", 2, true, 3, -1, {"2|2<pkthdr>|00-01", "2|0|02-03"}, ""},
	    {"used up inside the first", 2, true, 1, -1, {"2|2<pkthdr>|00-01"}, ""},
	    {"used up at the second's end", 2, true, 4, -1, {"2|2<pkthdr>|00-01", "2|0|02-03"}, ""},
	    {"longer than the chain", 2, true, 9, -1,
		{"2|2<pkthdr>|00-01", "2|0|02-03", "2|0|04-05"}, "3 bytes unaccounted for.\n"},
	    {"maxlen bytes of each", 3, true, 9, 2, {"3|2<pkthdr>|00-01", "3|0|03-04", "3|0|06-07"}, ""},
	    {"no bytes", 3, true, 9, 0, {"3|2<pkthdr>|", "3|0|", "3|0|"}, ""},
	    {"no header: every mbuf", 2, false, 0, -1, {"2|0|00-01", "2|0|02-03", "2|0|04-05"}, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		mbuf *m = make_chain({c.each, c.each, c.each}, c.hdr);
		// Without a packet header there is no length to set, and the walk goes to the end of the
		// chain.
		if (c.hdr)
			m_pkthdr(m).len = c.hdrlen;
		host_console_clear();
		m_print(m, c.maxlen);
		std::string out = host_console_text();
		printed p = parse_print(out);
		EXPECT_EQ(p.mbufs, c.mbufs) << out;
		EXPECT_EQ(p.tail, c.tail) << out;
		m_freem(m);
	}
}

TEST_F(MbufTest, TagsCopyLocateAndDelete)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_tag *a = m_tag_alloc(0, 32, 4, M_DONTWAIT);
	m_tag *b = m_tag_alloc(0, 44 | MTAG_PERSISTENT, 4, M_DONTWAIT);
	m_tag *c = m_tag_alloc(1035328035, 0, 0, M_DONTWAIT);
	EXPECT_EQ(m_tag_alloc(0, 1, -1, M_DONTWAIT), nullptr);
	// Prepending turns the order round: the list becomes c, b, a.
	for (m_tag *t : {a, b, c})
		m_tag_prepend(m, t);
	EXPECT_EQ(m_tag_first(m), c);
	EXPECT_EQ(m_tag_locate(m, 0, 32, nullptr), a);
	// The search begins after the given tag, so a itself is not found again.
	EXPECT_EQ(m_tag_locate(m, 0, 32, a), nullptr);
	EXPECT_EQ(m_tag_locate(m, 1035328035, 0, nullptr), c);

	mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_EQ(m_tag_copy_chain(n, m, M_DONTWAIT), 1);
	std::vector<int> types;
	for (m_tag *t = m_tag_first(n); t; t = t->next)
		types.push_back(t->type);
	// The copy keeps the order of the source, persistent tag included.
	EXPECT_EQ(types, (std::vector<int>{0, 44 | MTAG_PERSISTENT, 32}));

	m_tag_delete_nonpersistent(m);
	EXPECT_EQ(m_tag_first(m), b);
	EXPECT_EQ(b->next, nullptr);

	// A copy that fails half way leaves the destination without tags.
	host_malloc_fail_after(1);
	EXPECT_EQ(m_tag_copy_chain(m, n, M_DONTWAIT), 0);
	host_malloc_fail_after(-1);
	EXPECT_EQ(m_tag_first(m), nullptr);
	m_free(m);
	m_free(n);	// the destructor deletes the tags
}

// A tag that holds something (its own release routine) is copied with a
// hold of its own through its owner's copy rule, and not at all without one.
int held_by_tags;

// Gives up the hold first, then lets the default routine free the tag's memory.
void
release_held(m_tag *t)
{
	held_by_tags--;
	m_tag_free_default(t);
}

// Runs for the new tag and just counts one more hold; m_tag_copy has made the tag itself.
void
hold_copy(m_tag *)
{
	held_by_tags++;
}

// Does no more than the default routine, but is a different function with no copy rule registered
// for it, and that is what makes the copy fail.
void
release_unruled(m_tag *t)
{
	m_tag_free_default(t);
}

TEST_F(MbufTest, HoldingTagsCopyOnlyWithTheirHold)
{
	m_tag_set_copy_rule(release_held, hold_copy);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_tag *t = m_tag_alloc(0, 43, 4, M_DONTWAIT);
	// Set after allocation, and it is also the key by which the copy rule is found.
	t->free = release_held;
	// The first hold is counted by hand, since hold_copy runs for copies only.
	held_by_tags = 1;
	m_tag_prepend(m, t);
	mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_EQ(m_tag_copy_chain(n, m, M_DONTWAIT), 1);
	EXPECT_EQ(held_by_tags, 2);
	EXPECT_EQ(m_tag_first(n)->free, release_held);
	// Freeing the mbuf deletes its tags, which calls release_held.
	m_free(m);
	EXPECT_EQ(held_by_tags, 1) << "the copy keeps its own hold";
	m_free(n);
	EXPECT_EQ(held_by_tags, 0);

	m_tag *u = m_tag_alloc(0, 44, 4, M_DONTWAIT);
	u->free = release_unruled;
	EXPECT_EQ(m_tag_copy(u, M_DONTWAIT), nullptr) << "no rule: no copy without a hold";
	// u was never attached to an mbuf, so nothing else would free it.
	m_tag_free(u);
}

} // namespace
