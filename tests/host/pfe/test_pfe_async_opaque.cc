// Opaque queries from the routing socket to a device's engines: the
// question each engine of the device's slot gets (head in network order,
// the statistics request id and sequence written in), the answer listing
// every reply from the last received, the combined status and padding;
// the refusals before anything is sent, the 32 query slots, and answers
// that come late or from an engine not asked.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "ifjournal/ifs_async_opaque.h"
#include "ifjournal/ifs_pic_event.h"
#include "machine/host_console.h"
#include "net/if_var.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/pfe_async_opaque.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netrtsock/rtsock_async_opaque.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/callout.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {

namespace {

using namespace pfetest;

constexpr int ENGINES = 3;

struct PfeOpaque : ::testing::Test {
	pfe_peer *engines[ENGINES] = {};
	ifd dev{};

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] { ifinit(nullptr); });
	}

	void SetUp() override
	{
		ASSERT_TRUE(fresh_engines());
		malloc_init(M_PFESTAT);
		pfestat_init();
		async_opaque_queries_reset();
		pfe_async_opaque_install(nullptr);
		for (int i = 0; i < ENGINES; i++) {
			engines[i] = online_engine(uint32_t(i), i);
			ASSERT_NE(engines[i], nullptr);
			engines[i]->pfe_slot = 2;
			for (int st : {5, 8})
				engines[i]->pfe_rcv_info_eff.rcv_ipc_stypes[30].stype_mode[st] = 1;	// own slot
		}
		strcpy(dev.ifd_name, "ge-2/0/0");
		dev.ifd_fpc = 2;
		ASSERT_EQ(ifd_attach(&dev), 0);
	}

	void TearDown() override
	{
		ifd_detach(&dev);
		for (pfe_peer *p : engines)
			pfe_peer_free(p);
		pfe_listener_init();
		async_opaque_queries_reset();
		sent.clear();
	}
};

// A type-79 request of the device: the opaque block's head (host order)
// and data bytes.
std::vector<uint8_t>
request(uint16_t ifindex, uint8_t op, uint8_t subtype, uint32_t flags,
    const std::vector<uint8_t> &data, uint32_t seq = 0x00012345)
{
	std::vector<uint8_t> head(ASYNC_OPAQUE_HEAD_LEN, 0);
	memcpy(&head[0], &ifindex, 2);
	const uint16_t l = uint16_t(data.size());
	memcpy(&head[8], &l, 2);
	head[10] = 0x5a;
	head.insert(head.end(), data.begin(), data.end());
	const uint32_t payload = uint32_t(head.size());
	while (head.size() % 4)
		head.push_back(0);
	std::vector<uint8_t> m(RTS_ASYNC_OPAQUE_FIXLEN, 0);
	const uint32_t total = uint32_t(m.size() + head.size());
	m[4] = RTS_ASYNC_OPAQUE_VERSION;
	m[5] = RTS_ASYNC_OPAQUE_TYPE;
	m[6] = op;
	memcpy(&m[8], &total, 4);
	memcpy(&m[12], &seq, 4);
	const uint16_t fixlen = RTS_ASYNC_OPAQUE_FIXLEN;
	memcpy(&m[20], &fixlen, 2);
	m[23] = subtype;
	memcpy(&m[24], &flags, 4);
	memcpy(&m[28], &payload, 4);
	m.insert(m.end(), head.begin(), head.end());
	return m;
}

// The handler's result and the reply that replaced the request.
int
ask(const std::vector<uint8_t> &b, std::vector<uint8_t> *answer = nullptr)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	mbuf *tail = m;
	for (size_t off = 0; off < b.size();) {
		size_t n = std::min(b.size() - off, size_t(m_trailingspace(tail)));
		if (n == 0) {
			tail->next = m_get(M_DONTWAIT, MT_DATA);
			tail = tail->next;
			continue;
		}
		memcpy(tail->data + tail->len, b.data() + off, n);
		tail->len += int32_t(n);
		off += n;
	}
	m_pkthdr(m).len = int32_t(b.size());
	m = m_pullup(m, int(b.size()));
	mbuf *reply = nullptr;
	int e = rts_async_opaqueproc(m, &reply, nullptr);
	m_freem(m);
	if (reply != nullptr) {
		if (answer != nullptr) {
			answer->resize(size_t(m_pkthdr(reply).len));
			m_copydata(reply, 0, int(answer->size()), answer->data());
		}
		m_freem(reply);
	}
	return e;
}

// Answers to deliver while the question waits: from which engine, with
// which status and data.
struct answer_plan {
	pfe_peer *from;
	uint8_t status;
	std::vector<uint8_t> data;
};
std::vector<answer_plan> plan;

// Each engine answers the question it got, echoing its head.
void
engines_answer(void *)
{
	ASSERT_FALSE(sent.empty());
	const std::vector<uint8_t> q = sent.front().payload;
	for (const answer_plan &a : plan) {
		std::vector<uint8_t> r(q.begin(), q.begin() + ASYNC_OPAQUE_HEAD_LEN);
		r[8] = uint8_t(a.data.size() >> 8);
		r[9] = uint8_t(a.data.size());
		r[11] = a.status;
		r.insert(r.end(), a.data.begin(), a.data.end());
		ipc_msg_hdr h = {30, sent.front().subtype, uint16_t(r.size()), 0xA1, 0};
		EXPECT_EQ(async_opaque_msg_handler(a.from, &h, r.data(), uint32_t(r.size())), 0);
	}
}

TEST_F(PfeOpaque, AWaitedQueryAnswersWithEveryReplyLatestFirst)
{
	const std::vector<uint8_t> data = {1, 2, 3, 4};
	std::vector<uint8_t> big(100, 0xbb), five = {5, 5, 5, 5, 5}, one = {7};
	// An engine of another slot, not asked, answers first: not counted.
	pfe_peer *stranger = online_engine(9, ENGINES);
	ASSERT_NE(stranger, nullptr);
	stranger->pfe_slot = 7;
	plan = {{stranger, 2, one}, {engines[0], 0, big}, {engines[1], 1, one},
	    {engines[2], 2, five}};
	(void)timeout(engines_answer, nullptr, 5);
	std::vector<uint8_t> a;
	ASSERT_EQ(ask(request(uint16_t(dev.ifd_index), 4, 5, ASYNC_OPAQUE_MSG_ACK_REQD, data), &a),
	    -1);

	// Every engine of the slot got the block, its head in network order,
	// the request id and the sequence's low half written in.
	ASSERT_EQ(sent.size(), size_t(ENGINES));
	const std::vector<uint8_t> &q = sent[0].payload;
	EXPECT_EQ(sent[0].type, 30);
	EXPECT_EQ(sent[0].subtype, 5);
	ASSERT_GE(q.size(), 16u);
	EXPECT_EQ(rd16(&q[0]), dev.ifd_index);
	EXPECT_NE(rd16(&q[2]), 0) << "the statistics request's id";
	EXPECT_EQ(rd16(&q[6]), 0x2345);
	EXPECT_EQ(rd16(&q[8]), 4);
	EXPECT_EQ(std::vector<uint8_t>(q.begin() + 12, q.begin() + 16), data);

	// The answer: 44 + the padded replies, the status-2 reply first.
	const uint32_t padded = 8 + 4 + 100;
	ASSERT_EQ(a.size(), 44u + padded);
	uint32_t len, payload;
	memcpy(&len, &a[8], 4);
	memcpy(&payload, &a[28], 4);
	EXPECT_EQ(len, 44u + padded);
	EXPECT_EQ(payload, 12u + 5 + 1 + 100) << "unpadded";
	EXPECT_EQ(a[5], RTS_ASYNC_OPAQUE_TYPE);
	EXPECT_EQ(a[23], 5);
	uint16_t total;
	memcpy(&total, &a[32 + 8], 2);
	EXPECT_EQ(total, padded);
	EXPECT_EQ(a[32 + 10], 0x5a) << "the request's byte echoed";
	EXPECT_EQ(a[32 + 11], 2) << "the worst status";
	EXPECT_EQ(std::vector<uint8_t>(a.begin() + 44, a.begin() + 52),
	    (std::vector<uint8_t>{5, 5, 5, 5, 5, 0, 0, 0}));
	EXPECT_EQ(a[52], 7);
	EXPECT_EQ(std::vector<uint8_t>(a.begin() + 56, a.end()), big);
	EXPECT_EQ(pfestat_stats.in_table, 0u);
	EXPECT_EQ(async_opaque_query_gen(), 1u) << "the first query's generation";
	pfe_listeners[ENGINES] = nullptr;
	pfe_peer_free(stranger);
}

TEST_F(PfeOpaque, RequestsAreRefusedBeforeAnythingIsSent)
{
	const uint16_t ifx = uint16_t(dev.ifd_index);
	const std::vector<uint8_t> d = {9, 9};
	std::vector<uint8_t> empty = request(ifx, 4, 5, 0, d);
	memset(&empty[28], 0, 4);
	std::vector<uint8_t> overlong = request(ifx, 4, 5, 0, d);
	overlong[32 + 8] = 40;	// more data than the payload holds
	std::vector<uint8_t> short_fix = request(ifx, 4, 5, 0, d);
	short_fix[20] = 28;
	struct row {
		const char *what;
		std::vector<uint8_t> msg;
		int error;
	} rows[] = {
		{"no payload, no device index", empty, EINVAL},
		{"a head counting data it lacks", overlong, EINVAL},
		{"a fixed part of 28", short_fix, EINVAL},
		{"a wait on a non-blocking socket", request(ifx, 4, 5, 0x11, d), EWOULDBLOCK},
		{"a device that is not there", request(ifx + 50, 4, 5, 0, d), ENOENT},
		{"a change", request(ifx, 2, 5, 0, d), EOPNOTSUPP},
		{"subtype 6", request(ifx, 4, 6, 0, d), EOPNOTSUPP},
		{"a modem request without a modem driver", request(ifx, 1, 7, 0, d), EOPNOTSUPP},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_EQ(ask(r.msg), r.error);
	}
	EXPECT_TRUE(sent.empty());
	ASSERT_EQ(ask(request(ifx, 1, 8, 0, d)), 0) << "an add that does not wait";
	ASSERT_EQ(sent.size(), size_t(ENGINES));
	EXPECT_EQ(rd16(&sent[0].payload[2]), 0) << "no request id";
	EXPECT_EQ(async_opaque_query_gen(), 0u) << "a query that does not wait takes no slot";
	EXPECT_EQ(pfestat_stats.in_table, 0u);
}

// What the modem driver was handed.
std::vector<std::vector<uint8_t>> modem_commands;

TEST_F(PfeOpaque, ModemCommandsGoToTheModemDriverAlone)
{
	const uint16_t ifx = uint16_t(dev.ifd_index);
	// Dial strings: a count and the strings; the word at 8 is no data
	// length here, so 123 beyond the payload is not refused.
	const std::vector<uint8_t> dial = {2, '5', '5', '1', 0, '7', 0};
	std::vector<uint8_t> strings = request(ifx, 1, 7, 0, dial);
	strings[32 + 8] = 123;
	strings[32 + 10] = 3;
	const uint32_t strings_len = ASYNC_OPAQUE_HEAD_LEN + uint32_t(dial.size());
	rts_async_opaque_modem = [](const uint8_t *p, uint32_t len) {
		modem_commands.emplace_back(p, p + len);
		return 0;
	};
	struct row {
		const char *what;
		std::vector<uint8_t> msg;
		int error;
		uint32_t handed;	// payload bytes the driver got, 0 for none
	} rows[] = {
		{"dial strings", strings, 0, strings_len},
		{"a dial-in answer by get", request(ifx, 4, 7, 0, {3, 0, 0, 0}), 0,
		    ASYNC_OPAQUE_HEAD_LEN + 4},
		{"a change", request(ifx, 2, 7, 0, {3, 0, 0, 0}), EOPNOTSUPP, 0},
		{"a device that is not there", request(ifx + 50, 1, 7, 0, {1}), ENOENT, 0},
		{"a wait on a non-blocking socket", request(ifx, 1, 7, 0x11, {1}), EWOULDBLOCK, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		modem_commands.clear();
		EXPECT_EQ(ask(r.msg), r.error);
		if (r.handed == 0) {
			EXPECT_TRUE(modem_commands.empty());
			continue;
		}
		ASSERT_EQ(modem_commands.size(), 1u);
		EXPECT_EQ(modem_commands[0], std::vector<uint8_t>(r.msg.begin() + 32,
		    r.msg.begin() + 32 + r.handed)) << "the payload as written, unpadded";
	}
	rts_async_opaque_modem = nullptr;
	EXPECT_TRUE(sent.empty()) << "no engine hears a modem command";
	EXPECT_EQ(async_opaque_query_gen(), 0u);
}

TEST_F(PfeOpaque, SlotsAreLimitedAndLateAnswersAreDropped)
{
	const std::vector<uint8_t> d = {1};
	// A device whose slot has no engine: the waited question fails and
	// leaves its slot free.
	ifd lonely{};
	strcpy(lonely.ifd_name, "ge-5/0/0");
	lonely.ifd_fpc = 5;
	ASSERT_EQ(ifd_attach(&lonely), 0);
	cninit();
	host_console_clear();
	EXPECT_EQ(ask(request(uint16_t(lonely.ifd_index), 4, 5, ASYNC_OPAQUE_MSG_ACK_REQD, d)),
	    ENXIO);
	EXPECT_NE(std::string(host_console_text()).find("PEER_BUILD_IPC_SLOT_SYNC failed ge-5/0/0"),
	    std::string::npos);
	ifd_detach(&lonely);

	async_opaque_query *held[ASYNC_OPAQUE_QUERIES];
	for (auto &q : held) {
		uint16_t i;
		ASSERT_EQ(async_opaque_query_alloc(&i, &q), 0);
	}
	EXPECT_EQ(ask(request(uint16_t(dev.ifd_index), 4, 5, ASYNC_OPAQUE_MSG_ACK_REQD, d)),
	    ENOBUFS);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(ask(request(uint16_t(dev.ifd_index), 4, 5, 0, d)), 0) << "one that does not wait";
	EXPECT_EQ(sent.size(), size_t(ENGINES));
	for (auto *q : held)
		async_opaque_query_free(q);
	sent.clear();

	// Nobody answers: the wait times out; the late answer finds nothing.
	const int saved = pfestat_timo_lifetime;
	pfestat_timo_lifetime = 20;
	EXPECT_EQ(ask(request(uint16_t(dev.ifd_index), 4, 5, ASYNC_OPAQUE_MSG_ACK_REQD, d)),
	    ETIMEDOUT);
	pfestat_timo_lifetime = saved;
	plan = {{engines[0], 0, d}};
	engines_answer(nullptr);
	for (int i = 0; i < ASYNC_OPAQUE_QUERIES; i++) {
		uint16_t idx;
		async_opaque_query *q;
		ASSERT_EQ(async_opaque_query_alloc(&idx, &q), 0) << "every slot free again";
		EXPECT_EQ(q->replies.head, nullptr);
		held[i] = q;
	}
	for (auto *q : held)
		async_opaque_query_free(q);
}

} // namespace

} // namespace kernel
