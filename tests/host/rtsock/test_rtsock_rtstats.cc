// A routing socket's statistics of its own traffic: collection started,
// stopped and cleared, its repeats refused, requests counted by outcome
// with their replies, gets checked, and the sums over the sockets of a
// process that only the super-user may name.

#include <vector>

#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_rtstats.h"
#include "netrtsock/rtsock_var.h"
#include "sys/proc.h"
#include "sys/ucred.h"

#include "rt_ifstate_boot.h"
#include "request_socket.h"

namespace kernel {

namespace {

struct stats_req {
	uint8_t op = 4;
	uint8_t group = 0, type = RTS_RTSTATS_TYPE;
	uint32_t pid = 0;
	uint16_t datalen = 0;
	uint8_t version = RTS_RTSTATS_VERSION;
	uint16_t fixlen = RTS_RTSTATS_FIXLEN;
	uint32_t seq = 9;
	int32_t total_adjust = 0;
};

std::vector<uint8_t>
stats_bytes(const stats_req &r)
{
	rts_rtstats_msg m = {};
	request_header(m.hdr, r, RTS_RTSTATS_TYPE, 0);
	m.hdr.rtm_reserved = r.group;
	m.hdr.rtm_aux = r.type;
	m.datalen = r.datalen;
	m.pid = r.pid;
	std::vector<uint8_t> b(sizeof m + ((r.datalen + 3u) & ~3u));
	b.resize(size_t(int32_t(b.size()) + r.total_adjust));
	m.hdr.rtm_msglen = uint32_t(b.size());
	memcpy(b.data(), &m, b.size() < sizeof m ? b.size() : sizeof m);
	return b;
}

struct RtStatsTest : RequestSocketTest<1024> {
	void SetUp() override
	{
		rt_ifstate_test_boot();
		SocketTest::SetUp();
	}

	int send(int s, const stats_req &r) { return request(s, stats_bytes(r), r.op == 4); }

	// The entry a get of (group, type) returned.
	const rts_rtstats_rec *entry() const
	{
		return reinterpret_cast<const rts_rtstats_rec *>(buf + RTS_RTSTATS_FIXLEN);
	}

	uint32_t pid() const { return uint32_t(td->td_proc->p_pid); }
};

// The test's process under a process id of its own for a case's length:
// a request names processes by a non-zero id.
struct pid_scope {
	proc *p;
	pid_t saved;
	explicit pid_scope(proc *q) : p(q), saved(q->p_pid) { p->p_pid = 4242; }
	~pid_scope() { p->p_pid = saved; }
};

TEST_F(RtStatsTest, StartStopAndClearAnswerForWhatIsThere)
{
	int s = route_sock();
	struct step {
		uint8_t op;
		int result;
	} steps[] = {
	    {3, ENOENT},	// stop: nothing collects
	    {6, ENOENT},	// clear: nor here
	    {4, ENOENT},	// get: nothing to read
	    {1, 0},		// start
	    {1, EALREADY},	// start again
	    {6, 0},		// clear
	    {3, 0},		// stop
	    {3, ENOENT},	// stop again
	    {2, EOPNOTSUPP},	// no other operation
	    {7, EOPNOTSUPP},
	};
	for (const step &st : steps) {
		stats_req r;
		r.op = st.op;
		EXPECT_EQ(send(s, r), st.result) << int(st.op);
	}
	do_close(s);
}

TEST_F(RtStatsTest, RequestsAreCountedByOutcomeWithTheirReplies)
{
	int s = route_sock();
	stats_req start;
	start.op = 1;
	ASSERT_EQ(send(s, start), 0);
	stats_req get;
	ASSERT_EQ(send(s, get), int(RTS_RTSTATS_REPLY_LEN));
	stats_req bad;
	bad.op = 7;
	EXPECT_EQ(send(s, bad), EOPNOTSUPP);
	// The start was served without a reply; this get sees the first one.
	ASSERT_EQ(send(s, get), int(RTS_RTSTATS_REPLY_LEN));
	const auto *h = reinterpret_cast<const rts_rtstats_msg *>(buf);
	EXPECT_EQ(h->hdr.rtm_version, RTS_RTSTATS_VERSION);
	EXPECT_EQ(h->hdr.rtm_type, RTS_RTSTATS_TYPE);
	EXPECT_EQ(h->hdr.rtm_op, 4);
	EXPECT_EQ(h->hdr.rtm_seq, 9u);
	EXPECT_EQ(h->hdr.rtm_msglen, RTS_RTSTATS_REPLY_LEN);
	EXPECT_EQ(h->hdr.rtm_fixlen, RTS_RTSTATS_FIXLEN);
	EXPECT_EQ(h->datalen, RTS_RTSTATS_ENTRY_LEN);
	const rts_rtstats_rec *e = entry();
	EXPECT_EQ(e[0].requests, 0u) << "operation 0 is never counted";
	EXPECT_EQ(e[1].requests, 1u);
	EXPECT_EQ(e[1].request_bytes, RTS_RTSTATS_FIXLEN);
	EXPECT_EQ(e[1].max_request_len, RTS_RTSTATS_FIXLEN);
	EXPECT_EQ(e[1].replies, 0u);
	EXPECT_EQ(e[4].requests, 1u);
	EXPECT_EQ(e[4].replies, 1u);
	EXPECT_EQ(e[4].reply_bytes, RTS_RTSTATS_REPLY_LEN);
	EXPECT_EQ(e[4].max_reply_len, RTS_RTSTATS_REPLY_LEN);
	EXPECT_EQ(e[7].requests, 0u) << "a refused request counts in its own group";
	get.group = RTS_RTSTATS_REFUSED;
	ASSERT_EQ(send(s, get), int(RTS_RTSTATS_REPLY_LEN));
	EXPECT_EQ(entry()[7].requests, 1u);
	EXPECT_EQ(entry()[7].replies, 0u);
	EXPECT_EQ(entry()[4].requests, 0u);
	// The last group and type are read; one beyond either is refused.
	struct range {
		uint8_t group, type;
		int result;
	} ranges[] = {{3, 86, int(RTS_RTSTATS_REPLY_LEN)}, {4, 0, EINVAL}, {0, 87, EINVAL}};
	for (const range &r : ranges) {
		stats_req q;
		q.group = r.group;
		q.type = r.type;
		EXPECT_EQ(send(s, q), r.result) << int(r.group) << " " << int(r.type);
	}
	// A clear starts the counts again.
	stats_req clear;
	clear.op = 6;
	ASSERT_EQ(send(s, clear), 0);
	get.group = 0;
	ASSERT_EQ(send(s, get), int(RTS_RTSTATS_REPLY_LEN));
	EXPECT_EQ(entry()[4].requests, 0u);
	EXPECT_EQ(entry()[6].requests, 1u) << "the clear itself counts, after it";
	do_close(s);
}

TEST_F(RtStatsTest, LengthsAreChecked)
{
	int s = route_sock();
	struct row {
		const char *what;
		stats_req r;
		int result;
	};
	auto with = [](auto f) {
		stats_req r;
		f(r);
		return r;
	};
	const row rows[] = {
	    {"fixed part below 32", with([](stats_req &r) { r.fixlen = 28; }), EINVAL},
	    {"old version, fixed part below the header",
		with([](stats_req &r) { r.version = 88; r.fixlen = 20; }), EINVAL},
	    {"shorter than its fixed part",
		with([](stats_req &r) { r.fixlen = 36; }), EMSGSIZE},
	    {"data beyond the message",
		with([](stats_req &r) { r.datalen = 8; r.total_adjust = -4; }), EMSGSIZE},
	};
	for (const row &w : rows)
		EXPECT_EQ(send(s, w.r), w.result) << w.what;
	do_close(s);
}

TEST_F(RtStatsTest, AProcessIsNamedByTheSuperUserAndItsSocketsSummed)
{
	pid_scope owner(td->td_proc);
	int a = route_sock(), b = route_sock();
	stats_req start;
	start.op = 1;
	start.pid = pid();
	ASSERT_EQ(send(a, start), 0) << "both sockets collect";
	EXPECT_EQ(send(b, start), EALREADY) << "nothing left to start";
	stats_req get;
	get.type = 26;
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(send(a, get), int(RTS_RTSTATS_REPLY_LEN));
	stats_req longer = get;
	longer.datalen = 4;
	ASSERT_EQ(send(b, longer), int(RTS_RTSTATS_REPLY_LEN));
	get.pid = pid();
	ASSERT_EQ(send(a, get), int(RTS_RTSTATS_REPLY_LEN));
	const rts_rtstats_rec *e = entry();
	EXPECT_EQ(e[4].requests, 3u);
	EXPECT_EQ(e[4].request_bytes, 3u * RTS_RTSTATS_FIXLEN + 4);
	EXPECT_EQ(e[4].max_request_len, RTS_RTSTATS_FIXLEN + 4u);
	EXPECT_EQ(e[4].replies, 3u);
	EXPECT_EQ(e[1].requests, 1u) << "the start, counted on the socket that wrote it";

	// Another process's sockets are the super-user's to name, refused
	// before the data length is looked at.
	stats_req other = get;
	other.datalen = 400;
	const uid_t saved = td->td_ucred->cr_uid;
	td->td_ucred->cr_uid = 1000;
	EXPECT_EQ(send(a, other), EPERM);
	get.pid = 0;
	EXPECT_EQ(send(a, get), int(RTS_RTSTATS_REPLY_LEN)) << "its own socket is anyone's";
	td->td_ucred->cr_uid = saved;
	get.pid = pid() + 1000;
	EXPECT_EQ(send(a, get), ENOENT) << "a process without routing sockets";

	stats_req stop = start;
	stop.op = 3;
	ASSERT_EQ(send(a, stop), 0);
	EXPECT_EQ(send(a, stop), ENOENT);
	get.pid = pid();
	EXPECT_EQ(send(a, get), ENOENT) << "none of them collects";
	do_close(a);
	do_close(b);
}

} // namespace

} // namespace kernel
