// The routing socket's firewall statistics (type 22) and log (type 23)
// requests: their length checks in order, the variable parts read one
// after the other, the reply of a filter's counters from the kernel's own
// filter, a log request answered with type 22, a reply too long for one
// message dealt out as a series, and a request written while the socket
// is still serving a statistics request refused instead of stopping the
// system.

#include "dfw_fixture.h"
#include "machine/host_mbuf.h"
#include "net/dfw/dfw_store.h"
#include "netrtsock/rtsock_dfw_stats.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "vlx/vlx_re.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kernel;
using namespace dfwt;

namespace dfwstats_test {

// The kernel's numbers (the host's differ).
constexpr int K_EINVAL = 22, K_EMSGSIZE = 40, K_EOPNOTSUPP = 45, K_EBUSY = 16, K_EAGAIN = 35;

// Builds a filter with one counting term per counter: term c carries counter number c and ends at
// text c, so terms, text and counters have equal length. An empty list leaves an image without
// terms or text.
image
counted(const std::string &name, std::vector<std::string> counters)
{
	image im;
	im.name = name;
	im.counters = std::move(counters);
	for (uint32_t c = 0; c < im.counters.size(); c++) {
		im.terms.push_back(term{0, 0, DFW_TF_COUNT, 0, c, 0, 0, c});
		im.text.push_back(term_end(c));
	}
	return im;
}

// A plain request: the fixed part, then the variable parts as given.
mbuf *
request(const void *fixed, size_t fixed_len, const std::vector<uint8_t> &var = {},
    size_t total = 0)
{
	// The message is assembled in a flat buffer first, so that total can cut or pad the bytes
	// while the length fields inside keep what the caller claimed. With total 44 and rtm_fixlen
	// 48, the message ends four bytes before its own fixed part does.
	std::vector<uint8_t> b(fixed_len);
	memcpy(b.data(), fixed, fixed_len);
	b.insert(b.end(), var.begin(), var.end());
	if (total != 0)
		b.resize(total);
	// The length is filled in after the resize and only when the caller left it 0, so it matches
	// the bytes really sent.
	auto *h = reinterpret_cast<rts_msghdr *>(b.data());
	if (h->rtm_msglen == 0)
		h->rtm_msglen = uint32_t(b.size());
	mbuf *m = rts_getbuf(int(b.size()), nullptr, M_WAITOK);
	m_copyback(m, 0, int(b.size()), b.data());
	return m;
}

// Fields not set here stay zero, rtm_msglen among them, which request() relies on. The sequence
// number 5 has to come back in the reply.
rts_dfwsm
stats_rq(int op, uint16_t index, uint8_t version = RTS_DFWS_VERSION)
{
	rts_dfwsm rq{};
	rq.hdr.rtm_version = version;
	rq.hdr.rtm_type = RTS_DFWS_TYPE;
	rq.hdr.rtm_op = uint8_t(op);
	rq.hdr.rtm_seq = 5;
	rq.hdr.rtm_fixlen = RTS_DFWS_FIXLEN;
	rq.hdr.rtm_aux = RTS_DFW_SIDE_KERNEL;
	rq.af = 2;
	rq.index = index;
	return rq;
}

rts_dfwlm
log_rq(int op, uint16_t index)
{
	rts_dfwlm rq{};
	rq.hdr.rtm_version = RTS_DFWL_VERSION;
	rq.hdr.rtm_type = RTS_DFWL_TYPE;
	rq.hdr.rtm_op = uint8_t(op);
	rq.hdr.rtm_seq = 6;
	rq.hdr.rtm_fixlen = RTS_DFWL_FIXLEN;
	rq.hdr.rtm_aux = RTS_DFW_SIDE_KERNEL;
	rq.af = 2;
	rq.index = index;
	return rq;
}

// Copies a message out of its mbuf chain, so a test can index it by byte offset wherever the mbufs
// divide it. The size comes from the packet header, so m must be the first mbuf of a packet; the
// chain itself is not freed.
std::vector<uint8_t>
flat(mbuf *m)
{
	std::vector<uint8_t> v(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(v.size()), v.data());
	return v;
}

// Each test gets a zeroed control block, hence one with no statistics request in progress, and
// owns whatever list of replies a handler leaves in reply. The filter store is shared by the whole
// suite and is emptied after each test.
struct DfwStats : ::testing::Test {
	rtcb *cb = nullptr;
	mbuf *reply = nullptr;

	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		dfw_store_init();
		rts_dfw_stats_init(nullptr);
	}
	void SetUp() override { cb = static_cast<rtcb *>(std::calloc(1, sizeof(rtcb))); }
	void TearDown() override
	{
		// Frees the list linked through nextpkt. A test that frees its reply earlier must set the
		// pointer to null, or the list would be freed twice here.
		rts_free_mbuf_pktlist(reply);
		std::free(cb);
		for (uint32_t i = ift_getnext_index(&dfw_tables, 0); i != 0;
		     i = ift_getnext_index(&dfw_tables, 0))
			EXPECT_EQ(dfw_request(3, 2, uint16_t(i), nullptr, nullptr, nullptr, nullptr), 0);
	}
	// The handler's request is freed here after it returns, so callers must not read it
	// afterwards. A result of -1 means that a reply was built, 0 that none is due yet, and a
	// positive value is a kernel error number.
	int stats(mbuf *m)
	{
		int error = rts_dfwsmproc(m, &reply, cb);
		m_freem(m);
		return error;
	}
	int log(mbuf *m)
	{
		int error = rts_dfwlmproc(m, &reply, cb);
		m_freem(m);
		return error;
	}
};

TEST_F(DfwStats, LengthChecksInOrder)
{
	// Each row breaks one rule and satisfies those checked before it. The second row's 48 bytes
	// cover the 44 it claims, so EINVAL can only come from the fixed part's size; the last row has
	// sound lengths, which leaves the operation to be refused.
	const struct {
		const char *what;
		uint8_t version;
		uint16_t fixlen;
		uint8_t op;
		uint8_t name_len;
		uint16_t clist, plist;
		uint32_t total;
		int want;
	} cases[] = {
		{"current version shorter than its fixed part", 93, 48, 4, 0, 0, 0, 44, K_EMSGSIZE},
		{"current version, fixed part too small", 93, 44, 4, 0, 0, 0, 48, K_EINVAL},
		{"older version, fixed part below a header", 90, 22, 4, 0, 0, 0, 48, K_EINVAL},
		// A name of 5 characters (8 with its NUL, padded), counter list of
		// 6 bytes (8) and policer list of 4: 48 + 8 + 8 + 4.
		{"variable parts one byte short", 93, 48, 4, 6, 6, 4, 67, K_EMSGSIZE},
		{"add is not a statistics operation", 93, 48, 1, 0, 0, 0, 48, K_EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// No filter is installed in this test, so each error must be raised before the lookup of
		// index 1 could fail.
		rts_dfwsm rq = stats_rq(c.op, 1, c.version);
		rq.hdr.rtm_fixlen = c.fixlen;
		rq.name_len = c.name_len;
		rq.data_len = c.clist;
		rq.plist_len = c.plist;
		EXPECT_EQ(stats(request(&rq, sizeof rq, {}, c.total)), c.want);
		EXPECT_EQ(reply, nullptr);
	}
}

TEST_F(DfwStats, CountersOfTheKernelsFilterByNameAndTheNamedCounter)
{
	ASSERT_EQ(dfw_request(1, 2, 4, kimage(counted("lo0-in", {"ssh", "snmp", "bgp"})), nullptr,
	    nullptr, nullptr), 0);
	// By the filter's name (index 0), the counter list naming "snmp"
	// after it; the policer list, empty, ends the message.
	rts_dfwsm rq = stats_rq(4, 0);
	// The filter's name is counted with its NUL, six characters plus one, and padded to 8 bytes,
	// so the counter list starts at offset 56. The counter name is counted without a NUL.
	rq.name_len = 7;
	rq.data_len = 4;
	std::vector<uint8_t> var = {'l', 'o', '0', '-', 'i', 'n', 0, 0, 's', 'n', 'm', 'p'};
	ASSERT_EQ(stats(request(&rq, sizeof rq, var)), -1);
	ASSERT_NE(reply, nullptr);
	EXPECT_EQ(reply->nextpkt, nullptr);
	std::vector<uint8_t> r = flat(reply);
	auto *h = reinterpret_cast<const rts_dfwsm *>(r.data());
	EXPECT_EQ(h->hdr.rtm_type, RTS_DFWS_TYPE);
	EXPECT_EQ(h->hdr.rtm_version, RTS_DFWS_REPLY_VERSION);
	EXPECT_EQ(h->hdr.rtm_seq, 5u);
	EXPECT_EQ(h->hdr.rtm_fixlen, RTS_DFWS_FIXLEN);
	// The request carried index 0; the reply gives the index that the name resolved to.
	EXPECT_EQ(h->index, 4);
	EXPECT_EQ(h->cont, RTS_DFW_SINGLE);
	EXPECT_EQ(h->name_len, 7);
	EXPECT_STREQ(reinterpret_cast<const char *>(&r[48]), "lo0-in");
	// One record although the filter has three counters: the list narrowed the answer to "snmp".
	ASSERT_EQ(h->data_len, sizeof(dfw_counter_rec));
	EXPECT_EQ(h->hdr.rtm_msglen, 48 + 8 + sizeof(dfw_counter_rec));
	EXPECT_EQ(r.size(), h->hdr.rtm_msglen);
	dfw_counter_rec rec;
	memcpy(&rec, &r[56], sizeof rec);
	EXPECT_STREQ(rec.name, "snmp");

	// The next filter after the last: none.
	EXPECT_EQ(stats(request(&(rq = stats_rq(5, 4)), sizeof rq)), 2);
}

TEST_F(DfwStats, FieldsPastAnOlderFixedPartReadAsZero)
{
	ASSERT_EQ(dfw_request(1, 2, 4, kimage(counted("f", {"a", "b"})), nullptr, nullptr,
	    nullptr), 0);
	// Fixed part of 32: the bytes at 32 and after are the old writer's
	// next data, not a first entry index.
	rts_dfwsm rq = stats_rq(4, 4, 90);
	rq.hdr.rtm_fixlen = 32;
	// If this value were honoured, only "b" would be returned and the data would be one record
	// long instead of two.
	rq.first = 1;
	ASSERT_EQ(stats(request(&rq, sizeof rq)), -1);
	std::vector<uint8_t> r = flat(reply);
	auto *h = reinterpret_cast<const rts_dfwsm *>(r.data());
	ASSERT_EQ(h->data_len, 2 * sizeof(dfw_counter_rec)) << "both counters, from entry 0";
}

TEST_F(DfwStats, LogRequestsAnswerWithType22)
{
	ASSERT_EQ(dfw_request(1, 2, 4, kimage(counted("f", {"a"})), nullptr, nullptr, nullptr), 0);
	rts_dfwlm rq = log_rq(4, 4);
	ASSERT_EQ(log(request(&rq, sizeof rq)), -1);
	std::vector<uint8_t> r = flat(reply);
	auto *h = reinterpret_cast<const rts_dfwlm *>(r.data());
	EXPECT_EQ(h->hdr.rtm_type, RTS_DFWS_TYPE);
	EXPECT_EQ(h->hdr.rtm_version, 91);
	EXPECT_EQ(h->hdr.rtm_fixlen, RTS_DFWL_FIXLEN);
	EXPECT_EQ(h->index, 4);
	// Written as a relation, not a fixed size, so it holds for an empty log too.
	EXPECT_EQ(h->data_len, h->count * RTS_DFW_LOG_ENTRY);
	// The reply is dropped and its pointer cleared because the error cases below expect it to stay
	// null.
	rts_free_mbuf_pktlist(reply);
	reply = nullptr;

	// As for statistics, one fault per row. In the third, 52 bytes of fixed part plus 1 byte of
	// data need 53, but only 52 were sent.
	const struct {
		const char *what;
		uint16_t fixlen;
		uint32_t total;
		uint16_t data_len;
		uint8_t op;
		int want;
	} cases[] = {
		{"shorter than its fixed part", 52, 48, 0, 4, K_EMSGSIZE},
		{"fixed part too small", 48, 52, 0, 4, K_EINVAL},
		{"data past the message", 52, 52, 1, 4, K_EMSGSIZE},
		{"clear is no log operation", 52, 52, 0, 6, K_EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		rq = log_rq(c.op, 4);
		rq.hdr.rtm_fixlen = c.fixlen;
		rq.data_len = c.data_len;
		EXPECT_EQ(log(request(&rq, sizeof rq, {}, c.total)), c.want);
		EXPECT_EQ(reply, nullptr);
	}
}

// Calls the reply builder directly, so no filter is needed. Each message repeats the 48-byte fixed
// part and the name, "abc" with its NUL filling 4 bytes, so its data starts at offset 52.
TEST_F(DfwStats, DataBeyondOneMessageArrivesAsASeries)
{
	// 40 records of 2000 bytes: 80,000 bytes of data.
	mbuf *data = nullptr, *tail = nullptr;
	for (int i = 0; i < 40; i++) {
		mbuf *m = m_getcl(M_WAITOK, MT_DATA, i == 0 ? M_PKTHDR : 0);
		// Every record is filled with its own number, 1 to 40, so a lost, repeated or misplaced
		// one shows up after joining.
		memset(m->data, i + 1, 2000);
		m->len = 2000;
		(data == nullptr ? data : tail->next) = m;
		tail = m;
	}
	// Only the first mbuf has a packet header, and its length has to be set by hand to cover the
	// whole chain.
	m_pkthdr(data).len = 80000;
	ASSERT_EQ(rts_dfwsmput(4, 9, 2, 2, 3, 7, 3, "abc", &reply, data), 0);
	std::vector<uint8_t> joined;
	int n = 0;
	uint8_t last_cont = 0;
	for (mbuf *r = reply; r != nullptr; r = r->nextpkt, n++) {
		std::vector<uint8_t> b = flat(r);
		auto *h = reinterpret_cast<const rts_dfwsm *>(b.data());
		EXPECT_LE(b.size(), RTS_DFW_REPLY_MAX);
		EXPECT_EQ(h->hdr.rtm_msglen, b.size());
		EXPECT_EQ(h->hdr.rtm_msglen, 52u + h->data_len);
		EXPECT_STREQ(reinterpret_cast<const char *>(&b[48]), "abc");
		EXPECT_EQ(h->index, 7);
		EXPECT_EQ(h->flag, 3);
		EXPECT_EQ(h->data_len % 2000, 0) << "whole data mbufs only";
		last_cont = h->cont;
		if (r->nextpkt != nullptr)
			EXPECT_EQ(h->cont, RTS_DFW_MORE);
		joined.insert(joined.end(), b.begin() + 52, b.end());
	}
	EXPECT_EQ(n, 2);
	EXPECT_EQ(last_cont, RTS_DFW_LAST);
	ASSERT_EQ(joined.size(), 80000u);
	// Looks at the first byte of each record: offset 0 must hold 1, offset 2000 holds 2 and offset
	// 78000 holds 40.
	for (size_t i = 0; i < joined.size(); i += 2000)
		EXPECT_EQ(joined[i], uint8_t(i / 2000 + 1));
}

// The engines' side answers later; a second request of the socket while
// the first is being served is refused with EBUSY.
TEST_F(DfwStats, EnginesAnswerLaterAndASecondRequestIsRefused)
{
	ASSERT_EQ(dfw_request(1, 2, 4, kimage(counted("f", {"a"})), nullptr, nullptr, nullptr), 0);
	static dfw_stat_origin seen;
	static bool had_origin;
	static dfw_pfe_ops ops{};
	// The origin is read during the call, while the request is being served. EAGAIN tells the
	// handler that the answer comes later, which it turns into 0 without a reply.
	ops.counter_get = [](int, uint16_t, const char *, int, uint32_t, int, mbuf **) {
		had_origin = dfw_stat_origin_get != nullptr && dfw_stat_origin_get(&seen);
		return K_EAGAIN;
	};
	const dfw_pfe_ops *saved = dfw_pfe;
	dfw_pfe = &ops;
	const int32_t saved_re = vlx_re_type;
	vlx_re_type = 1;	// the engines answer for themselves
	rts_dfwsm rq = stats_rq(4, 4);
	rq.hdr.rtm_aux = RTS_DFW_SIDE_ENGINES;
	rq.cflags = 1;
	rq.relay_id = 77;
	rq.first = 3;
	rq.value = 9;
	rq.hdr.rtm_reserved = 1;
	mbuf *m = request(&rq, sizeof rq);
	// The origin's raw pointer is expected to be this current message. stats() frees the mbuf, so
	// later only its address is compared, and the field is cleared before anything could follow
	// it.
	cb->rtcb_curmsg = m;
	EXPECT_EQ(stats(m), 0);
	EXPECT_EQ(reply, nullptr);
	ASSERT_TRUE(had_origin);
	EXPECT_EQ(seen.cflags, 1);
	EXPECT_EQ(seen.relay_id, 77);
	EXPECT_EQ(seen.type, RTS_DFWS_TYPE);
	EXPECT_EQ(seen.kind, 1);
	EXPECT_EQ(seen.first, 3u);
	EXPECT_EQ(seen.value, 9u);
	EXPECT_EQ(seen.raw, m);
	EXPECT_EQ(cb->rtcb_stats, nullptr) << "the context is cleared on the way out";
	cb->rtcb_curmsg = nullptr;

	rts_pfestat_ctx busy{};
	// A context that is not null marks the socket as busy, and it blocks both request types, even
	// a log request for the kernel's side. It points to a local variable, so it is cleared before
	// the test ends.
	cb->rtcb_stats = &busy;
	EXPECT_EQ(stats(request(&rq, sizeof rq)), K_EBUSY);
	rts_dfwlm lq = log_rq(4, 4);
	EXPECT_EQ(log(request(&lq, sizeof lq)), K_EBUSY);
	cb->rtcb_stats = nullptr;
	vlx_re_type = saved_re;
	dfw_pfe = saved;
}

} // namespace dfwstats_test
