// The MPLS domain: the default table made at start-up, table requests of
// every kind and default type, the permanent next hops, the delete of a
// table that still holds a label route, the sockets that can never be
// made, the net.tag settings, and the discard and reject next hops.

#include "tag_fixture.h"

#include "netinet/icmp/icmp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/raw_cb.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/ucred.h"

namespace tagtest {
namespace {

// Sends an add request (op 1) for an MPLS table through the generic rt_table_request, with the
// table kind travelling in keyoff. The result code goes to *error and the return is null on
// refusal, so a caller can check either. Index 5 or 6 must be free beforehand, hence each caller
// drops its table before asking again.
rtb *
make_tag_table(uint16_t index, int8_t kind, uint16_t attr, int deftype, int *error)
{
	rtb_request rq = {};
	rq.index = index;
	rq.af = AF_TAG_RT;
	rq.keyoff = kind;
	rq.options = attr;
	rq.defrt_nhtype = deftype;
	rq.name = "vpn-a";
	rq.namelen = 6;
	rq.lrname = "null";
	rq.lrnamelen = 4;
	rtb *t = nullptr;
	*error = rt_table_request(1, &rq, &t, nullptr);
	return *error == 0 ? t : nullptr;
}

// Deletes through the same request path with op 3, naming the table by index and family alone.
// After a return of 0 the caller's pointer must not be used again.
int
drop(rtb *t)
{
	rtb_request rq = {};
	rq.index = t->rtb_index;
	rq.af = AF_TAG_RT;
	return rt_table_request(3, &rq, nullptr, nullptr);
}

// Returns void because the ASSERT macros leave the function with a bare return; a failure in here
// therefore ends only this helper, not the test that called it.
void
expect_perm(rtb *t)
{
	for (int type : {RNH_DISCARD, RNH_REJECT, RNH_RECEIVE}) {
		rnh *nh = nullptr;
		ASSERT_EQ(tag_getnh(t, type, 0, &nh), 0) << type;
		ASSERT_NE(nh, nullptr) << type;
		EXPECT_EQ(nh->rnh_type, type);
		EXPECT_TRUE(nh->rnh_flags & 0x1) << type;
		EXPECT_EQ(nh->rnh_table, t->rtb_index);
	}
	// A local next hop is not among the permanent ones, so asking for it must fail and leave the
	// pointer null.
	rnh *nh = nullptr;
	EXPECT_EQ(tag_getnh(t, RNH_LOCAL, 0, &nh), EOPNOTSUPP);
	EXPECT_EQ(nh, nullptr);
}

TEST(TagTable, DefaultTableAtStart)
{
	rtb *t = rt_table_find(AF_TAG_RT, 0);
	ASSERT_NE(t, nullptr);
	EXPECT_STREQ(t->rtb_name, "default");
	// A fresh table already counts one route, its default, so an empty MPLS table reads 1 and not
	// 0.
	EXPECT_EQ(t->rtb_routes, 1u);
	EXPECT_EQ(t->rtb_rtprocs, &tag_route_procs);
	// The key is 32 bits of logical-interface index followed by a 20-bit label: 32 + 20 = 52.
	EXPECT_EQ(tag_route_procs.max_plen, 52);
	expect_perm(t);
	iff *local = iff_find(iflocal_find(0), AF_TAG_RT);
	ASSERT_NE(local, nullptr);
	EXPECT_EQ(local->iff_proc, &tagnull_procs);
}

TEST(TagTable, KindsAttributesAndDefaultTypes)
{
	struct row {
		int8_t kind;
		uint16_t attr;
		int deftype;
		int error;
	};
	// Kinds -2, 0 and 4 pass, 1 and -1 do not; attribute 1 passes and 2 does not. The default type
	// must be one of the permanent next hops, so unicast, prohibit and local are refused. Each
	// refused row has a single bad value, which pins the error on it.
	const row rows[] = {
		{-2, 0, RNH_DISCARD, 0}, {0, 1, RNH_REJECT, 0}, {4, 0, RNH_RECEIVE, 0},
		{1, 0, RNH_DISCARD, EINVAL}, {-1, 0, RNH_DISCARD, EINVAL},
		{0, 2, RNH_DISCARD, EINVAL}, {0, 0, RNH_UNICAST, EINVAL},
		{0, 0, RNH_PROHIBIT, EINVAL}, {0, 0, RNH_LOCAL, EINVAL},
	};
	for (const row &r : rows) {
		// Counted before the request, so that a refusal which leaves a next hop behind shows up as
		// a difference.
		int64_t nhs = inettest::live(M_RTNEXTHOP);
		int error = -1;
		rtb *t = make_tag_table(5, r.kind, r.attr, r.deftype, &error);
		EXPECT_EQ(error, r.error) << int(r.kind) << " " << r.attr << " " << r.deftype;
		if (t != nullptr) {
			expect_perm(t);
			rnh *def = nullptr;
			ASSERT_EQ(tag_getnh(t, r.deftype, 0, &def), 0);
			EXPECT_EQ(t->rtb_routes, 1u);
			// Every row asks for index 5, so the table has to go before the next row runs.
			EXPECT_EQ(drop(t), 0);
		} else {
			EXPECT_EQ(rt_table_find(AF_TAG_RT, 5), nullptr);
			// The permanent next hops made before the refusal went again.
			EXPECT_EQ(inettest::live(M_RTNEXTHOP), nhs) << int(r.kind) << " " << r.deftype;
		}
	}
}

TEST(TagTable, TableWithALabelRouteIsBusy)
{
	int error = -1;
	rtb *t = make_tag_table(6, 0, 0, RNH_DISCARD, &error);
	ASSERT_NE(t, nullptr);
	rnh *nh = nullptr;
	ASSERT_EQ(tag_getnh(t, RNH_RECEIVE, 0, &nh), 0);
	// Logical-interface index 0, label 1000: 52 bits.
	uint8_t key[8] = {0, 0, 0, 0, 0x00, 0x3e, 0x80, 0};
	// The label sits in the top 20 bits of the second word: 1000 << 12 is 0x003e8000, giving key
	// bytes 00 3e 80 00. This route comes on top of the default one, and that is what makes the
	// delete answer EBUSY.
	rt *r = rt_add(t, 52, key, 0, RT_DAEMON, 0, 0, nh, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(tag_rttable_op(t, 3, 0, 0), EBUSY);
	rt_delete(t, r);
	// With the label route gone, a reference alone must also block the delete. It is taken back
	// below, or the final drop would fail.
	t->rtb_refs++;	// a unit's family still names it
	EXPECT_EQ(tag_rttable_op(t, 3, 0, 0), EBUSY);
	t->rtb_refs--;
	EXPECT_EQ(tag_rttable_op(t, 7, 0, 0), EOPNOTSUPP);
	EXPECT_EQ(drop(t), 0);
	EXPECT_EQ(rt_table_find(AF_TAG_RT, 6), nullptr);
}

TEST(TagTable, SocketsAreNeverMade)
{
	protosw *pr = tagdomain.dom_protosw;
	ASSERT_EQ(tagdomain.dom_family, 37);
	EXPECT_STREQ(tagdomain.dom_name, "tag-domain");
	EXPECT_EQ(pr->pr_type, SOCK_RAW);
	struct row {
		uid_t uid;
		bool pcb_and_address;
		int attach;
		int send;
	};
	// A privileged send with a control block and an address is taken
	// (and goes nowhere).
	const row rows[] = {{1000, false, EACCES, EACCES}, {1000, true, EACCES, EACCES},
	    {0, false, EOPNOTSUPP, EINVAL}, {0, true, EOPNOTSUPP, 0}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.pcb_and_address ? "with a control block and an address" : "bare");
		ucred *cr = crget();
		cr->cr_uid = r.uid;
		socket so = {};
		rawcb rcb = {};
		sockaddr to = {};
		so.so_cred = cr;
		so.so_proto = pr;
		if (r.pcb_and_address)
			so.so_pcb = &rcb;
		EXPECT_EQ(pr->pr_usrreqs->pru_attach(&so, 0, nullptr), r.attach) << r.uid;
		EXPECT_EQ(pr->pr_usrreqs->pru_control(&so, 0, nullptr, nullptr, nullptr), 0);
		// Taken before the packet is made, so an equal count afterwards means pru_send consumed
		// it, on errors too.
		int64_t before = inettest::mbufs_live();
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		EXPECT_EQ(pr->pr_usrreqs->pru_send(&so, 0, m, r.pcb_and_address ? &to : nullptr, nullptr,
		    nullptr), r.send);
		EXPECT_EQ(inettest::mbufs_live(), before) << "the packet is freed on every path";
		EXPECT_EQ(pr->pr_usrreqs->pru_bind(&so, nullptr, nullptr), EOPNOTSUPP);
		crfree(cr);
	}
}

// An MPLS family holds no addresses: a request naming a prefix length or
// any address beyond the local one is refused first, reads find nothing,
// everything else is not supported.
TEST(TagTable, AddressRequestsAreRefused)
{
	const uint8_t a[4] = {192, 0, 2, 1};
	struct row {
		const char *name;
		int op;
		uint16_t plen;
		int slot;	// an address in this slot, -1 none
		int result;
	} rows[] = {
		{"add of a local address", 1, 0, 0, EOPNOTSUPP},
		{"delete", 3, 0, -1, EOPNOTSUPP},
		{"get", 4, 0, 0, ENOENT},
		{"get next", 5, 0, -1, ENOENT},
		{"add with a prefix length", 1, 24, 0, EINVAL},
		{"get with a prefix length", 4, 32, 0, EINVAL},
		{"add with a destination", 1, 0, 1, EINVAL},
		{"get with a broadcast address", 4, 0, 2, EINVAL},
		{"add with a mask", 1, 0, 3, EINVAL},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		ifa_req rq = {};
		rq.word = w.plen;
		if (w.slot >= 0)
			rq.a[w.slot] = {4, a};
		// A later slot is filled together with the local address, so the refusal can only come
		// from the extra address and not from a missing local one.
		if (w.slot > 0)
			rq.a[0] = {4, a};
		ifa *out = nullptr;
		EXPECT_EQ(tag_ifarequest(nullptr, w.op, &rq, &out), w.result);
		EXPECT_EQ(out, nullptr);
	}
	// A get must cope with neither a request nor a place for the result.
	EXPECT_EQ(tag_ifarequest(nullptr, 4, nullptr, nullptr), ENOENT);
}

TEST(TagTable, SettingsUnderNetTag)
{
	struct row {
		const char *name;
		int value;
	};
	const row rows[] = {
		{"net.tag.frag_Q_maxlen", 200000}, {"net.tag.ttl_Q_maxlen", 200000},
		{"net.tag.intr_Q_maxlen", 200000}, {"net.tag.intr_Q_drops", 0},
		{"net.tag.icmpreply", 1}, {"net.tag.decrement_ttl", 1},
		{"net.tag.icmp_label_switch", 0}, {"net.tag.mpls_ttl_checksum", 1},
		{"net.tag.b2_mode", 0}, {"net.tag.tag_max_intr_pkts", 50},
	};
	for (const row &r : rows) {
		// Starts at -1, a value no row expects, so a read that stores nothing cannot pass for a
		// setting of 0.
		int v = -1;
		size_t len = sizeof v;
		ASSERT_EQ(kernel_sysctlbyname(nullptr, r.name, &v, &len, nullptr, 0, nullptr, 0), 0)
		    << r.name;
		EXPECT_EQ(v, r.value) << r.name;
	}
	// By number: net (4), tag (37), icmpreply (7).
	int mib[3] = {4, 37, 7};
	int v = -1;
	size_t len = sizeof v;
	EXPECT_EQ(kernel_sysctl(nullptr, mib, 3, &v, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(tagintrQ.ifq_maxcount, 200);
}

// Records the type and code of each ICMP error while an object of this type lives. The hook is a
// plain function pointer, so the list has to be static; the constructor empties it, and only one
// object should exist at a time.
struct icmp_seen {
	static std::vector<std::pair<int, int>> errors;
	static void watch(mbuf *, int type, int code, uint32_t, int)
	{
		errors.push_back({type, code});
	}
	icmp_seen()
	{
		errors.clear();
		icmp_error_watch = watch;
	}
	~icmp_seen() { icmp_error_watch = nullptr; }
};
std::vector<std::pair<int, int>> icmp_seen::errors;

// A labelled packet: the stack's entries (label, bottom), then the bytes.
mbuf *
labelled_packet(std::vector<std::pair<uint32_t, bool>> stack, const std::vector<uint8_t> &inner)
{
	std::vector<uint8_t> b;
	for (auto [label, bottom] : stack) {
		// Label in the top 20 bits, 0x100 for bottom of stack, TTL 64 in the low byte. Label 100
		// at the bottom gives 0x00064140, pushed high byte first as 00 06 41 40.
		uint32_t w = label << 12 | (bottom ? 0x100 : 0) | 64;
		for (int s = 24; s >= 0; s -= 8)
			b.push_back(uint8_t(w >> s));
	}
	b.insert(b.end(), inner.begin(), inner.end());
	return inettest::make_mbuf(b, 0);
}

TEST(TagTable, RejectAnswersOnlyReceivedSoundIpv4)
{
	inettest::ip_pkt good, bad;
	bad.bad_sum = true;
	const std::vector<uint8_t> whole = good.bytes();
	// Twelve bytes are less than the 20 of the smallest IPv4 header.
	const std::vector<uint8_t> head12(whole.begin(), whole.begin() + 12);
	inettest::ip_pkt opts;
	// Version 4 with a header of six words, 24 bytes, to cover the four option bytes.
	opts.vhl = 0x46;
	opts.options = {1, 1, 1, 0};
	struct row {
		const char *what;
		std::vector<std::pair<uint32_t, bool>> stack;
		std::vector<uint8_t> inner;
		int flags;
		int32_t mflags;
		int icmpreply;
		bool icmp;
	};
	// The first three rows earn an ICMP error; each later one breaks a single condition for it.
	// The 0x60 bytes read as IP version 6, and the unfinished stack has no entry with the bottom
	// bit, so no inner packet can be found.
	const row rows[] = {
		{"one label", {{100, true}}, good.bytes(), TAG_OUT_RECEIVED, 0, 1, true},
		{"three labels", {{100, false}, {200, false}, {300, true}}, good.bytes(),
		    TAG_OUT_RECEIVED, 0, 1, true},
		{"options", {{100, true}}, opts.bytes(), TAG_OUT_RECEIVED, 0, 1, true},
		{"bad sum", {{100, true}}, bad.bytes(), TAG_OUT_RECEIVED, 0, 1, false},
		{"made here", {{100, true}}, good.bytes(), 0, 0, 1, false},
		{"group frame", {{100, true}}, good.bytes(), TAG_OUT_RECEIVED, M_TAG_LLGROUP, 1,
		    false},
		{"icmpreply off", {{100, true}}, good.bytes(), TAG_OUT_RECEIVED, 0, 0, false},
		{"not IPv4", {{100, true}}, std::vector<uint8_t>(40, 0x60), TAG_OUT_RECEIVED, 0, 1,
		    false},
		{"no bottom", {{100, false}, {200, false}}, {}, TAG_OUT_RECEIVED, 0, 1, false},
		{"short", {{100, true}}, head12, TAG_OUT_RECEIVED, 0, 1, false},
	};
	rtb *t = rt_table_find(AF_TAG_RT, 0);
	rnh *reject = nullptr;
	ASSERT_EQ(tag_getnh(t, RNH_REJECT, 0, &reject), 0);
	// The setting is global and shared with the other tests. The loop uses only EXPECT checks, so
	// a failing row cannot skip the restore.
	int saved = tag_icmpreply;
	for (const row &r : rows) {
		icmp_seen seen;
		tag_icmpreply = r.icmpreply;
		uint32_t noroute = tagstat.tags_noroute;
		int64_t before = inettest::mbufs_live();
		mbuf *m = labelled_packet(r.stack, r.inner);
		m->flags |= r.mflags;
		int result = reject->rnh_output(reject, m, r.flags);
		// Either result is accepted; what must hold on every row is that the drop is counted once
		// and the packet freed. An answer is type 3, code 1, host unreachable.
		EXPECT_TRUE(result == EHOSTUNREACH || result == 0) << r.what;
		EXPECT_EQ(tagstat.tags_noroute, noroute + 1) << r.what;
		EXPECT_EQ(inettest::mbufs_live(), before) << r.what;
		if (r.icmp)
			EXPECT_EQ(seen.errors, (std::vector<std::pair<int, int>>{{3, 1}})) << r.what;
		else
			EXPECT_TRUE(seen.errors.empty()) << r.what;
	}
	tag_icmpreply = saved;
	rnh *discard = nullptr;
	ASSERT_EQ(tag_getnh(t, RNH_DISCARD, 0, &discard), 0);
	uint32_t noroute = tagstat.tags_noroute;
	// Discard reports success to its caller, yet counts in the same tags_noroute counter as
	// reject.
	EXPECT_EQ(discard->rnh_output(discard, labelled_packet({{5, true}}, good.bytes()), 1), 0);
	EXPECT_EQ(tagstat.tags_noroute, noroute + 1);
}

} // namespace
} // namespace tagtest
