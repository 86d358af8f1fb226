// Option records of the socket interfaces: the reversal of a received
// source route for a reply, the two checks and the stored copy.

#include "options_fixture.h"

namespace ip_optrec_t {

using namespace optstest;

constexpr uint8_t LSRR = 131, SSRR = 137, RR = 7;

std::vector<uint8_t>
record(uint16_t srpos, std::vector<uint8_t> opts, int len = -1)
{
	uint16_t head[2] = {uint16_t(len >= 0 ? len : int(opts.size())), srpos};
	std::vector<uint8_t> r(4);
	std::memcpy(r.data(), head, 4);
	r.insert(r.end(), opts.begin(), opts.end());
	return r;
}
uint16_t srpos_of(const std::vector<uint8_t> &r) { uint16_t v; std::memcpy(&v, &r[2], 2); return v; }

TEST(IpInvertOptions, ReversesTheHopsAndKeepsTheFinalDestination)
{
	struct {
		const char *what;
		std::vector<uint8_t> in, out;
		uint16_t x;
	} cases[] = {
	    {"three addresses A B C", {1, LSRR, 15, 16, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3},
		{1, LSRR, 15, 4, 2, 2, 2, 2, 1, 1, 1, 1, 3, 3, 3, 3}, 12},
	    {"strict, one address", {SSRR, 7, 8, 9, 9, 9, 9, 0}, {SSRR, 7, 4, 9, 9, 9, 9, 0}, 3},
	    {"no address", {LSRR, 3, 4, 0}, {LSRR, 3, 4, 0}, 0},
	    {"ragged length: the first slot moves up", {LSRR, 9, 4, 0xaa, 0xbb, 1, 1, 1, 1, 0, 0, 0},
		{LSRR, 9, 6, 0xaa, 0xbb, 1, 1, 1, 1, 0, 0, 0}, 5},
	    {"no source route", {RR, 7, 4, 0, 0, 0, 0, 0}, {RR, 7, 4, 0, 0, 0, 0, 0}, 0},
	    {"malformed: the walk stops quietly", {1, LSRR, 40, 8, 1, 1, 1, 1},
		{1, LSRR, 40, 8, 1, 1, 1, 1}, 0},
	};
	for (const auto &c : cases) {
		auto r = record(77, c.in);
		EXPECT_EQ(ip_invertoptions(r.data(), nullptr), 0) << c.what;
		EXPECT_EQ(std::vector<uint8_t>(r.begin() + 4, r.end()), c.out) << c.what;
		EXPECT_EQ(srpos_of(r), c.x) << c.what;
		// An explicit option pointer is used instead of the record's bytes.
		auto head = record(0, {}, int(c.in.size()));
		auto bytes = c.in;
		EXPECT_EQ(ip_invertoptions(head.data(), bytes.data()), 0) << c.what;
		EXPECT_EQ(bytes, c.out) << c.what;
		EXPECT_EQ(srpos_of(head), c.x) << c.what;
	}
}

TEST(IpCheckOptions, SocketRecords)
{
	struct {
		const char *what;
		std::vector<uint8_t> rec;
		int want;
	} cases[] = {
	    {"empty", record(0, {}), 0},
	    {"empty with an offset", record(4, {}), EINVAL},
	    {"not a multiple of 4", record(0, {1, 1, 1, 1, 1, 1}), EINVAL},
	    {"offset past the end", record(8, {1, 1, 1, 1, 1, 1, 1, 1}), EINVAL},
	    {"no-operations", record(0, {1, 1, 1, 1, 0, 0, 0, 0}), 0},
	    {"record route", record(0, {RR, 7, 4, 0, 0, 0, 0, 0}), 0},
	    {"record route pointer 3", record(0, {RR, 7, 3, 0, 0, 0, 0, 0}), EINVAL},
	    {"length beyond the list", record(0, {1, RR, 9, 4}), EINVAL},
	    {"length 1", record(0, {RR, 1, 0, 0}), EINVAL},
	    {"source route ending at the offset", record(4, {1, LSRR, 7, 4, 9, 9, 9, 9}), 0},
	    {"source route, offset 0", record(0, {1, LSRR, 7, 4, 9, 9, 9, 9}), 0},
	    {"source route not ending at the offset", record(0, {1, LSRR, 7, 4, 9, 9, 9, 9, 1, 1, 1, 1}),
		0},
	    {"source route ends before the offset", record(8, {1, LSRR, 7, 4, 9, 9, 9, 9, 1, 1, 1, 1}),
		EINVAL},
	    {"source route pointer 8", record(0, {1, LSRR, 7, 8, 9, 9, 9, 9}), EINVAL},
	    {"source route pointer 3", record(0, {1, LSRR, 7, 3, 9, 9, 9, 9}), EINVAL},
	    {"ragged source route", record(0, {LSRR, 6, 4, 9, 9, 9, 0, 0}), EINVAL},
	    {"two source routes", record(0, {LSRR, 3, 4, SSRR, 3, 4, 0, 0}), EINVAL},
	    {"source route without addresses, offset set", record(4, {LSRR, 3, 4, 0, 1, 1, 1, 1}),
		EINVAL},
	    {"offset without a source route", record(4, {1, 1, 1, 1, 1, 1, 1, 1}), EINVAL},
	    {"more than a header holds", record(0, std::vector<uint8_t>(44, 1)), EINVAL},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ip_checkoptions(c.rec.data(), nullptr), c.want) << c.what;
		auto head = c.rec;
		head.resize(4);
		std::vector<uint8_t> bytes(c.rec.begin() + 4, c.rec.end());
		EXPECT_EQ(ip_checkoptions(head.data(), bytes.data()), c.want) << c.what << " (bytes)";
	}
}

TEST(IpCheckOpts, ControlMessageRecords)
{
	struct {
		const char *what;
		std::vector<uint8_t> rec;
		int want;
	} cases[] = {
	    {"no-operations", record(0, {1, 1, 1, 1}), 0},
	    {"empty", record(0, {}), EINVAL},
	    {"not a multiple of 4", record(0, {1, 1, 1, 1, 1, 1}), EINVAL},
	    {"44 bytes", record(0, std::vector<uint8_t>(44, 1)), EINVAL},
	    {"40 bytes", record(0, std::vector<uint8_t>(40, 1)), 0},
	    {"option length 0", record(0, {RR, 0, 4, 0}), 40},
	    {"option length beyond the rest", record(0, {1, RR, 7, 4}), 40},
	    {"source route, offset at its last address", record(8, {1, LSRR, 11, 4, 1, 1, 1, 1, 2, 2,
		2, 2}), 0},
	    {"source route, offset at its first address", record(4, {1, LSRR, 11, 4, 1, 1, 1, 1, 2, 2,
		2, 2}), EINVAL},
	    {"source route pointer 8", record(8, {1, LSRR, 11, 8, 1, 1, 1, 1, 2, 2, 2, 2}), EINVAL},
	    {"ragged source route", record(0, {LSRR, 6, 4, 1, 1, 1, 0, 0}), EINVAL},
	    {"multicast hop", record(0, {1, SSRR, 7, 4, 224, 0, 0, 1}), 49},
	    {"class E hop", record(8, {1, LSRR, 11, 4, 10, 0, 0, 1, 240, 0, 0, 1}), 49},
	    {"source route without addresses", record(0, {LSRR, 3, 4, 0}), 0},
	    {"source route without addresses, offset set", record(4, {LSRR, 3, 4, 0, 1, 1, 1, 1}),
		EINVAL},
	    {"offset without a source route", record(4, {1, 1, 1, 1, 1, 1, 1, 1}), EINVAL},
	    {"two source routes", record(0, {LSRR, 3, 4, SSRR, 3, 4, 0, 0}), EINVAL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ip_checkopts(c.rec.data()), c.want) << c.what;
}

TEST(IpSaveOptions, StoresReusesInvertsAndReleases)
{
	int64_t live0 = mbufs_live();
	auto rec = record(0, {1, LSRR, 11, 12, 1, 1, 1, 1, 2, 2, 2, 2});
	mbuf *m = ip_saveoptions(rec.data(), nullptr, nullptr, M_DONTWAIT, 0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->type, MT_SOOPTS);
	EXPECT_EQ(m->len, 16);
	EXPECT_EQ(std::vector<uint8_t>(m->data, m->data + 16), rec);

	// The buffer given is reused; the bytes come from the given pointer.
	auto head = record(0, {}, 4);
	const uint8_t nops[4] = {1, 1, 1, 0};
	EXPECT_EQ(ip_saveoptions(head.data(), nops, m, M_DONTWAIT, 0), m);
	EXPECT_EQ(m->len, 8);
	EXPECT_EQ(std::memcmp(m->data + 4, nops, 4), 0);

	// Inverted on request: the stored copy is the reply's route.
	m = ip_saveoptions(rec.data(), nullptr, m, M_DONTWAIT, 1);
	ASSERT_NE(m, nullptr);
	auto inv = rec;
	ASSERT_EQ(ip_invertoptions(inv.data(), nullptr), 0);
	EXPECT_EQ(std::vector<uint8_t>(m->data, m->data + 16), inv);
	EXPECT_EQ(mbufs_live(), live0 + 1);

	// Length 0 releases what was stored.
	auto none = record(0, {});
	EXPECT_EQ(ip_saveoptions(none.data(), nullptr, m, M_DONTWAIT, 0), nullptr);
	EXPECT_EQ(mbufs_live(), live0);
}

} // namespace ip_optrec_t
