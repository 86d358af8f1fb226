// A DLCI as the circuit requests see it: named by its address key, which
// becomes its number; its replies carry two counter blocks, the engines'
// and the routing engine's own traffic summed, current and as the last
// clear left them.

#include <gtest/gtest.h>

#include "fr_world.h"
#include "net/if_vc.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netpfe/if/if_pfe_chan.h"
#include "net/if_fr_dlci.h"
#include "sys/errno.h"

using namespace frworld;

namespace {

constexpr uint32_t MULTIPOINT = 0;

struct FrDlciInfo : ::testing::Test {
	static void SetUpTestSuite() { boot(); }
	ifd *dev = nullptr;
	void SetUp() override
	{
		static int n;
		const std::string name = "t1-2/0/" + std::to_string(n++);
		dev = make_dev(name.c_str());
		ASSERT_NE(dev, nullptr);
	}
	void TearDown() override { delete_dev(dev); }
	ifl *unit(uint32_t n, uint32_t dlci, uint32_t flags)
	{
		ifl *l = nullptr;
		EXPECT_EQ(make_unit(dev, n, q922(dlci), flags, 0, &l), 0);
		return l;
	}
	static ifvc *dlci_of(ifl *l) { return ifvc_findnext(l, nullptr); }
	// The reply message of the circuit with the request flag given.
	static std::vector<uint8_t> reply(ifvc *vc, int flag)
	{
		std::vector<uint8_t> buf(rts_ifvcmlen(vc, flag) + 64, 0xee);
		const uint32_t n = rts_ifvcmput(4, 1, flag, vc, buf.data());
		EXPECT_EQ(n, rts_ifvcmlen(vc, flag));
		buf.resize(n);
		return buf;
	}
	static void fill(void *blk, uint64_t base, uint32_t flags)
	{
		ifvc_statblk b = {{base + 1, base + 2, base + 3, base + 4}, flags, {flags + 1, flags + 2}};
		memcpy(blk, &b, sizeof b);
	}
	static ifvc_statblk block(const std::vector<uint8_t> &m, size_t at)
	{
		ifvc_statblk b;
		memcpy(&b, m.data() + at, sizeof b);
		return b;
	}
};

// The request's circuit number is the DLCI's address key (2-byte form);
// the circuit layer finds the DLCI by the number the module makes of it.
TEST_F(FrDlciInfo, ARequestNamesTheDlciByItsAddressKey)
{
	ifl *l = unit(1, 100, MULTIPOINT);
	ASSERT_NE(l, nullptr);
	const struct {
		const char *what;
		int op;
		uint32_t num;
		int want;
		bool found;
	} rows[] = {
		{"get by the DLCI's key", 4, fr_dlci_key_of(100), 0, true},
		{"the key with congestion bits", 4, fr_dlci_key_of(100) | 0x000e0000, 0, true},
		{"get by another DLCI's key", 4, fr_dlci_key_of(101), ENOENT, false},
		{"get by the bare number", 4, 100, ENOENT, false},
		{"get-next from below", 5, fr_dlci_key_of(99), 0, true},
		{"get-next from the DLCI", 5, fr_dlci_key_of(100), ENOENT, false},
		{"an add is the unit configuration's", 1, fr_dlci_key_of(100), 0, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		ifvc *out = nullptr;
		EXPECT_EQ(ifvc_request(r.op, l->ifl_index, 0, 0, nullptr, 0, r.num, 0, nullptr, &out),
		    r.want);
		EXPECT_EQ(out, r.found ? dlci_of(l) : nullptr);
	}
	uint32_t word = fr_dlci_key_of(1007);
	EXPECT_EQ(fr_dlciinfo(nullptr, 0, nullptr, l, &word, 4, nullptr), 0);
	EXPECT_EQ(word, 1007u);
}

// Each reply block is the engines' block plus the local one: the four
// counters summed, flags and spare words the engines'; a half missing
// leaves the other as it is; a block with neither half is left out, its
// length 0. The kernel's own reports (flag 1) carry none.
TEST_F(FrDlciInfo, TheReplyCarriesBothCounterBlocksSummed)
{
	ifl *mp = unit(1, 100, MULTIPOINT), *p2p = unit(2, 200, FR_IFL_P2P);
	ASSERT_NE(mp, nullptr);
	ASSERT_NE(p2p, nullptr);
	struct {
		const char *what;
		ifvc *vc;
		bool drop_local;
		uint8_t lens[2];
		ifvc_statblk want0;
	} rows[] = {
		{"engines' and local", dlci_of(mp), false, {44, 44},
		    {{1 + 101, 2 + 102, 3 + 103, 4 + 104}, 0x70, {0x71, 0x72}}},
		{"local only (a point-to-point unit's)", dlci_of(p2p), false, {44, 44},
		    {{101, 102, 103, 104}, 0x30, {0x31, 0x32}}},
		{"engines' only", dlci_of(mp), true, {44, 44}, {{1, 2, 3, 4}, 0x70, {0x71, 0x72}}},
		{"neither", dlci_of(p2p), true, {0, 0}, {}},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		ASSERT_NE(r.vc, nullptr);
		EXPECT_EQ(r.vc->ifvc_stats[IFVC_PFE_CUR] != nullptr, r.vc == dlci_of(mp));
		if (r.vc->ifvc_stats[IFVC_PFE_CUR] != nullptr)
			fill(r.vc->ifvc_stats[IFVC_PFE_CUR], 0, 0x70);
		if (r.drop_local) {
			for (void *&b : r.vc->ifvc_stats2) {
				free(b, M_IFSTAT);
				b = nullptr;
			}
		} else {
			ASSERT_NE(ifvc_local_stats(r.vc), nullptr);
			fill(ifvc_local_stats(r.vc), 100, 0x30);
		}
		const int words = (r.lens[0] + r.lens[1]) / 4;
		EXPECT_EQ(fr_dlciinfo(r.vc, 0, nullptr, nullptr, nullptr, 0, nullptr), words);
		const std::vector<uint8_t> m = reply(r.vc, 0);
		const auto *h = reinterpret_cast<const rts_ifvcm *>(m.data());
		EXPECT_EQ(h->len8[0], r.lens[0]);
		EXPECT_EQ(h->len8[1], r.lens[1]);
		const size_t items = m.size() - size_t(words) * 4;
		if (words != 0) {
			const ifvc_statblk b0 = block(m, items);
			EXPECT_EQ(memcmp(&b0, &r.want0, sizeof b0), 0);
			// Nothing cleared yet: the baselines are zero.
			const ifvc_statblk b1 = block(m, items + 44), zero = {};
			EXPECT_EQ(memcmp(&b1, &zero, sizeof b1), 0);
		}
		const std::vector<uint8_t> report = reply(r.vc, 1);
		EXPECT_EQ(report.size(), items);
		EXPECT_EQ(reinterpret_cast<const rts_ifvcm *>(report.data())->len8[0], 0);
	}
}

// A clear moves both baselines up: the engines' (the circuit layer) and
// the local one (the module), so the second block equals the first.
TEST_F(FrDlciInfo, AClearMovesBothBaselinesUp)
{
	ifl *l = unit(1, 300, MULTIPOINT);
	ASSERT_NE(l, nullptr);
	ifvc *vc = dlci_of(l);
	ASSERT_NE(vc, nullptr);
	fill(vc->ifvc_stats[IFVC_PFE_CUR], 0, 0x70);
	fill(ifvc_local_stats(vc), 500, 0);
	ifvc *out = nullptr;
	ASSERT_EQ(ifvc_request(6, l->ifl_index, 0, 0, nullptr, 0, fr_dlci_key_of(300), 0, nullptr,
	    &out), 0);
	EXPECT_EQ(out, vc);
	const std::vector<uint8_t> m = reply(vc, 0);
	const size_t at = m.size() - 88;
	const ifvc_statblk b0 = block(m, at), b1 = block(m, at + 44);
	EXPECT_EQ(b0.c[IFVC_C_IPACKETS], 501u + 1u);
	EXPECT_EQ(memcmp(&b0, &b1, sizeof b0), 0);
}

// The channel context gives DLCI n the channel 1000 + n.
int
give_chan(ifl *, int op, void *, void *request)
{
	auto *rq = static_cast<dlci_request *>(request);
	if (op == DLCI_IOCTL_ADD)
		*rq->chan = 1000 + fr_key_dlci(rq->addr);
	return 0;
}

// A unit's circuit found by its DLCI number or by the channel its device
// gave it; the engines are asked by channel once the device's channel
// table has entries.
TEST_F(FrDlciInfo, ACircuitIsFoundByItsNumberOrItsChannel)
{
	ASSERT_EQ(if_pfe_alloc_ifc(dev, 0, give_chan), 0);
	ifl *a = unit(1, 100, MULTIPOINT), *b = unit(2, 200, MULTIPOINT);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ifvc *va = dlci_of(a), *vb = dlci_of(b);
	const struct {
		const char *what;
		ifl *l;
		uint32_t value;
		int type;
		ifvc *want;
	} rows[] = {
		{"by number", a, 100, FR_IFVC_BY_DLCI, va},
		{"another unit's number", a, 200, FR_IFVC_BY_DLCI, nullptr},
		{"by channel", a, 1100, FR_IFVC_BY_CHANNEL, va},
		{"the number is no channel", a, 100, FR_IFVC_BY_CHANNEL, nullptr},
		{"the other unit by channel", b, 1200, FR_IFVC_BY_CHANNEL, vb},
		{"an unknown search type", a, 100, 7, nullptr},
		{"no unit", nullptr, 100, FR_IFVC_BY_DLCI, nullptr},
	};
	for (const auto &r : rows)
		EXPECT_EQ(fr_ifvc_get_from_channel(r.l, r.value, r.type), r.want) << r.what;
	EXPECT_EQ(fr_dlci_service->ifvc_get_from_channel(a, 1100, FR_IFVC_BY_CHANNEL), va);
	EXPECT_EQ(fr_ifvc_chan(va), 1100u);
	EXPECT_EQ(fr_dlci_service->ifvc_chan(vb), 1200u);
	// No channel in the table: the engines know the circuit by its DLCI.
	EXPECT_EQ(fr_ifvc_engine_key(a, va), 100u);
	ifc *c = if_pfe_ifc_of(dev);
	ASSERT_NE(c, nullptr);
	uint8_t bits[8] = {1};
	c->ifc_bitstr = bits;
	c->ifc_nchans = 1;
	EXPECT_EQ(fr_ifvc_engine_key(a, va), 1100u);
	c->ifc_bitstr = nullptr;
	c->ifc_nchans = 0;
	(void)if_pfe_free_ifc(dev);
}

} // namespace
