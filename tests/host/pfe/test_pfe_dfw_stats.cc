// Firewall answers of the engines: blocks joined per engine only in
// order (sequence, offset, the same reply context), an engine that was
// not asked ignored, the counters of every engine summed into the first
// engine's chain, log records joined, and a question finished by an
// engine's error on a route-class question.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "net/dfw/dfw_store.h"
#include "netpfe/cos/pfe_dfw.h"
#include "netpfe/cos/pfe_dfw_stats.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/mbuf.h"

namespace kernel {

namespace dfwstats_test {

constexpr int K_EINVAL = 22, K_ENOENT = 2;

bool
blocking_origin(dfw_stat_origin *o)
{
	*o = {};
	o->type = 22;
	return true;
}

// One reply block of an engine: the 20-byte head, then the data.
std::vector<uint8_t>
block(uint16_t id, uint32_t seq, uint32_t total, uint32_t offset,
    const std::vector<uint8_t> &data, uint16_t context = 3)
{
	std::vector<uint8_t> b(20);
	be16_put(&b[0], id);
	be32_put(&b[4], seq);
	be32_put(&b[8], total);
	be32_put(&b[12], offset);
	be16_put(&b[16], uint16_t(data.size()));
	be16_put(&b[18], context);
	b.insert(b.end(), data.begin(), data.end());
	return b;
}

// n counter records whose two counters are a * (i + 1) and b * (i + 1).
std::vector<uint8_t>
counters(uint32_t n, uint64_t a, uint64_t b)
{
	std::vector<uint8_t> d(n * DFW_PFE_COUNTER_REC, 0);
	for (uint32_t i = 0; i < n; i++) {
		d[i * DFW_PFE_COUNTER_REC] = uint8_t('a' + i);
		be64_put(&d[i * DFW_PFE_COUNTER_REC + DFW_PFE_COUNTER_A], a * (i + 1));
		be64_put(&d[i * DFW_PFE_COUNTER_REC + DFW_PFE_COUNTER_B], b * (i + 1));
	}
	return d;
}

struct PfeDfwStats : ::testing::Test {
	pfestat_req *req = nullptr;
	ipc_msg_hdr hdr{};

	static void SetUpTestSuite() { host_mbuf_boot(); }
	void SetUp() override
	{
		pfestat_init();
		dfw_stat_origin_get = blocking_origin;
	}
	void TearDown() override
	{
		if (req != nullptr)
			pfestat_req_destroy(req);
		dfw_stat_origin_get = nullptr;
	}
	dfw_pfe_req *ask(uint16_t subtype, uint64_t mask)
	{
		req = dfw_pfe_request_alloc(subtype);
		EXPECT_NE(req, nullptr);
		EXPECT_EQ(pfestat_req_expect(req, IPC_MSG_TYPE_DFW, subtype, 1, mask), 0);
		hdr.type = IPC_MSG_TYPE_DFW;
		hdr.subtype = subtype;
		return reinterpret_cast<dfw_pfe_req *>(req);
	}
	int give(uint32_t peer, const std::vector<uint8_t> &b)
	{
		return dfw_pfe_common_handler(&hdr, b.data(), uint32_t(b.size()), peer);
	}
	std::vector<uint8_t> result(dfw_pfe_req *r)
	{
		std::vector<uint8_t> v;
		if (r->result != nullptr) {
			v.resize(size_t(m_pkthdr(r->result).len));
			m_copydata(r->result, 0, int(v.size()), v.data());
		}
		return v;
	}
};

TEST_F(PfeDfwStats, TwoEnginesCountersAreSummedInTheFirstChain)
{
	dfw_pfe_req *r = ask(DFW_PFE_COUNTERS, 0b101);
	// Engine 0 answers in two blocks (the second starts mid-record),
	// engine 2 in one.
	std::vector<uint8_t> a = counters(3, 10, 1000), b = counters(3, 1, 7);
	const uint32_t total = uint32_t(a.size()), cut = 200;
	EXPECT_EQ(give(0, block(req->id, 0, total, 0, {a.begin(), a.begin() + cut})), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	EXPECT_EQ(give(0, block(req->id, 1, total, cut, {a.begin() + cut, a.end()})), 0);
	EXPECT_EQ(give(2, block(req->id, 0, total, 0, b)), 0);
	ASSERT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(r->nrecs, 6) << "records seen in every chain";
	std::vector<uint8_t> got = result(r);
	ASSERT_EQ(got.size(), 3 * DFW_PFE_COUNTER_REC);
	for (uint32_t i = 0; i < 3; i++) {
		uint64_t x, y;
		memcpy(&x, &got[i * DFW_PFE_COUNTER_REC + DFW_PFE_COUNTER_A], 8);
		memcpy(&y, &got[i * DFW_PFE_COUNTER_REC + DFW_PFE_COUNTER_B], 8);
		EXPECT_EQ(x, 11u * (i + 1)) << "host order, summed";
		EXPECT_EQ(y, 1007u * (i + 1));
		EXPECT_EQ(got[i * DFW_PFE_COUNTER_REC], 'a' + i) << "the rest carried unchanged";
	}
	EXPECT_NE(r->result->flags & M_EOR, 0);
}

TEST_F(PfeDfwStats, BlocksThatDoNotContinueTheReplyAreRefused)
{
	std::vector<uint8_t> d(300, 9);
	const struct {
		const char *what;
		std::vector<uint8_t> second;
	} cases[] = {
		{"sequence skipped", block(0, 2, 600, 300, d)},
		{"offset not where the reply stands", block(0, 1, 600, 200, d)},
		{"another reply context", block(0, 1, 600, 300, d, 4)},
		{"another total", block(0, 1, 700, 300, d)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		dfw_pfe_req *r = ask(DFW_PFE_COUNTERS, 0b11);
		ASSERT_EQ(give(1, block(req->id, 0, 600, 0, d)), 0);
		std::vector<uint8_t> second = c.second;
		be16_put(&second[0], req->id);
		EXPECT_EQ(give(1, second), K_EINVAL);
		EXPECT_EQ(r->list, nullptr) << "the engine's partial reply is dropped";
		// Its answer counts as given: the other engine completes it.
		EXPECT_EQ(give(0, block(req->id, 0, 4, 0, {1, 2, 3, 4})), 0);
		EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
		pfestat_req_destroy(req);
		req = nullptr;
	}

	dfw_pfe_req *r = ask(DFW_PFE_COUNTERS, 0b1);
	EXPECT_EQ(give(0, block(req->id, 1, 600, 0, d)), K_EINVAL) << "no first block";
	EXPECT_EQ(r->list, nullptr);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	pfestat_req_destroy(req);
	req = nullptr;

	// A block longer than one cluster, a length past the message, a
	// total past what one engine may answer.
	r = ask(DFW_PFE_COUNTERS, 0b1);
	EXPECT_EQ(give(0, block(req->id, 0, 4000, 0, std::vector<uint8_t>(2100))), K_EINVAL);
	std::vector<uint8_t> short_msg = block(req->id, 0, 600, 0, d);
	short_msg.resize(100);
	EXPECT_EQ(give(0, short_msg), K_EINVAL);
	pfestat_req_destroy(req);
	req = nullptr;
	r = ask(DFW_PFE_COUNTERS, 0b1);
	EXPECT_EQ(give(0, block(req->id, 0, DFW_PFE_REPLY_MAX + 1, 0, d)), K_EINVAL);
	(void)r;
}

TEST_F(PfeDfwStats, AnEngineNotAskedOrAFinishedRequestIsIgnored)
{
	dfw_pfe_req *r = ask(DFW_PFE_COUNTERS, 0b1);
	EXPECT_EQ(give(5, block(req->id, 0, 4, 0, {1, 2, 3, 4})), K_ENOENT);
	EXPECT_EQ(r->list, nullptr);
	EXPECT_EQ(give(0, block(uint16_t(req->id + 1), 0, 4, 0, {1, 2, 3, 4})), K_ENOENT);
	EXPECT_EQ(give(0, block(req->id, 0, 4, 0, {1, 2, 3, 4})), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(give(0, block(req->id, 0, 4, 0, {1, 2, 3, 4})), K_ENOENT) << "answered once";
}

TEST_F(PfeDfwStats, LogRecordsAreJoinedInHostOrder)
{
	dfw_pfe_req *r = ask(DFW_PFE_LOG, 0b11);
	std::vector<uint8_t> a(64, 0), b(128, 0);
	be16_put(&a[2], 0x1234);
	be64_put(&a[4], 0x0102030405060708ull);
	be16_put(&a[14], 7);
	be32_put(&a[20], 99);
	be16_put(&b[64 + 2], 5);
	EXPECT_EQ(give(0, block(req->id, 0, 64, 0, a)), 0);
	EXPECT_EQ(give(1, block(req->id, 0, 128, 0, b)), 0);
	ASSERT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(r->nrecs, 3);
	std::vector<uint8_t> got = result(r);
	ASSERT_EQ(got.size(), 192u);
	// The list holds the latest engine first.
	uint16_t u16;
	uint64_t u64;
	uint32_t u32;
	memcpy(&u16, &got[64 + 2], 2);
	EXPECT_EQ(u16, 5);
	memcpy(&u16, &got[128 + 2], 2);
	EXPECT_EQ(u16, 0x1234);
	memcpy(&u64, &got[128 + 4], 8);
	EXPECT_EQ(u64, 0x0102030405060708ull);
	memcpy(&u16, &got[128 + 14], 2);
	EXPECT_EQ(u16, 7);
	memcpy(&u32, &got[128 + 20], 4);
	EXPECT_EQ(u32, 99u);
}

TEST_F(PfeDfwStats, ARouteClassErrorFinishesTheEnginesShare)
{
	ask(DFW_PFE_RTCLASS_SRC, 0b1);
	std::vector<uint8_t> head(20, 0);
	be16_put(&head[8], req->id);
	ipc_msg_hdr h = hdr;
	h.error = 7;
	EXPECT_EQ(dfw_pfe_msg_handler(nullptr, &h, head.data(), uint32_t(head.size())), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING) << "no peer record, no index";
	EXPECT_EQ(dfw_pfe_rt_class_stats_error_handler(&h, head.data(), 20, 0), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
}

TEST_F(PfeDfwStats, NoRequestWithoutItsOriginOrForNonBlockingWithoutRelay)
{
	dfw_stat_origin_get = nullptr;
	EXPECT_EQ(dfw_pfe_request_alloc(DFW_PFE_COUNTERS), nullptr);
	dfw_stat_origin_get = [](dfw_stat_origin *o) {
		*o = {};
		o->cflags = PFESTAT_CF_NONBLOCKING;
		return true;
	};
	EXPECT_EQ(dfw_pfe_request_alloc(DFW_PFE_COUNTERS), nullptr);
}

} // namespace dfwstats_test

} // namespace kernel
