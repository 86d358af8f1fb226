// The engines' bulk device lists: every entry the body holds is applied
// (not only the first 128 up/down or 32 alarm entries), a body longer than
// an engine may send is refused whole, and malformed lists change nothing.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "net/if_var.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/if/if_pfe_rx.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

using bytes = std::vector<uint8_t>;

void
be32(bytes &b, uint32_t v)
{
	for (int i = 3; i >= 0; i--)
		b.push_back(uint8_t(v >> (8 * i)));
}

// An IDR up/down list: the count, then {index, flags} per entry.
bytes
mup_down(const std::vector<std::pair<uint32_t, uint32_t>> &entries)
{
	bytes b;
	be32(b, uint32_t(entries.size()));
	for (auto &e : entries) {
		be32(b, e.first);
		be32(b, e.second);
	}
	return b;
}

struct bulk_dev {
	ifd dev = {};
	bulk_dev(const char *name)
	{
		strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	~bulk_dev() { ifd_detach(&dev); }
};

ipc_msg_hdr
hdr_of(uint16_t subtype, size_t len)
{
	ipc_msg_hdr h = {};
	h.type = IPC_MSG_TYPE_IFM;
	h.subtype = subtype;
	h.length = uint16_t(len);
	return h;
}

constexpr uint32_t NOSUCH = 0xfff0;

// Down as the engines report it: hard down and media down.
bool
down(const ifd &d)
{
	return (d.ifd_ifflags & IFD_HARD_DOWN) && (d.ifd_hwstate & IFD_HW_MEDIA_DOWN);
}

TEST(IfPfeBulk, EveryUpDownEntryTheBodyHoldsIsApplied)
{
	bulk_dev a("ge-0/0/1"), b("ge-0/0/2");
	uint32_t ia = a.dev.ifd_index, ib = b.dev.ifd_index;
	for (size_t total : {size_t(200), size_t(400)}) {
		// Unknown devices first; the real ones only past entry 128.
		std::vector<std::pair<uint32_t, uint32_t>> e(total - 2, {NOSUCH, 2});
		e.push_back({ia, 2});
		e.push_back({ib, 2});
		bytes body = mup_down(e);
		ASSERT_LE(body.size(), IF_PFE_BULK_BODY_MAX);
		EXPECT_EQ(if_pfe_bulk_mup_down(nullptr, body.data(), uint32_t(body.size())), 0);
		EXPECT_TRUE(down(a.dev)) << total;
		EXPECT_TRUE(down(b.dev)) << total;
		// Up clears both latches; an entry with neither flag changes nothing.
		e.back() = {ib, 1};
		e[total - 2] = {ia, 0};
		body = mup_down(e);
		EXPECT_EQ(if_pfe_bulk_mup_down(nullptr, body.data(), uint32_t(body.size())), 0);
		EXPECT_EQ(b.dev.ifd_ifflags & IFF_DOWN_BITS, 0u) << total;
		EXPECT_FALSE(b.dev.ifd_hwstate & IFD_HW_MEDIA_DOWN) << total;
		EXPECT_TRUE(down(a.dev)) << total;
		a.dev.ifd_ifflags = b.dev.ifd_ifflags = 0;
		a.dev.ifd_hwstate = b.dev.ifd_hwstate = 0;
	}
}

TEST(IfPfeBulk, ABodyLongerThanAnEngineSendsOrMalformedChangesNothing)
{
	bulk_dev a("ge-0/0/3");
	uint32_t ia = a.dev.ifd_index;
	std::vector<std::pair<uint32_t, uint32_t>> e(401, {ia, 2});
	bytes body = mup_down(e);
	ASSERT_EQ(body.size(), 3212u);
	EXPECT_EQ(if_pfe_bulk_mup_down(nullptr, body.data(), uint32_t(body.size())), EMSGSIZE);
	EXPECT_EQ(a.dev.ifd_ifflags & IFF_DOWN_BITS, 0u);
	// A count of 4 over three entries.
	body = mup_down({{ia, 2}, {ia, 2}, {ia, 2}});
	body[3] = 4;
	EXPECT_EQ(if_pfe_bulk_mup_down(nullptr, body.data(), uint32_t(body.size())), EINVAL);
	EXPECT_EQ(a.dev.ifd_ifflags & IFF_DOWN_BITS, 0u);
}

struct driver_calls {
	static std::vector<std::pair<uint16_t, uint32_t>> seen;	// subtype, index
	static int fn(ifd *, const ipc_msg_hdr *h, const uint8_t *body)
	{
		uint32_t idx;
		memcpy(&idx, body, 4);
		EXPECT_EQ(h->length, IF_PFE_ALARM_ENTRY_LEN);
		EXPECT_EQ(body[4], 5) << "the first alarm class, as sent";
		uint32_t v;
		memcpy(&v, body + 12, 4);
		EXPECT_EQ(v, 0x01020304u) << "host order";
		seen.push_back({h->subtype, idx});
		return 0;
	}
};
std::vector<std::pair<uint16_t, uint32_t>> driver_calls::seen;

TEST(IfPfeBulk, EveryAlarmEntryReachesTheMediaDriverAsOneMessage)
{
	bulk_dev a("so-1/0/0");
	if_pfe_driver_ifdstat_ipc = driver_calls::fn;
	for (uint16_t sub : {uint16_t(IF_MSG_IFD_BULK_ALARM_ASSERT),
	    uint16_t(IF_MSG_IFD_BULK_ALARM_CLEAR)}) {
		driver_calls::seen.clear();
		bytes body;
		const uint32_t n = 80;	// the most a body holds; 40 and more were cut before
		be32(body, n);
		for (uint32_t i = 0; i < n; i++) {
			be32(body, i == 1 ? NOSUCH : a.dev.ifd_index);
			for (uint8_t k : {5, 0, 0, 0, 0, 0, 0, 0})
				body.push_back(k);
			be32(body, 0x01020304);
			for (int w = 1; w < 7; w++)
				be32(body, 0);
		}
		ASSERT_EQ(body.size(), 3204u);
		ASSERT_LE(body.size(), IF_PFE_BULK_BODY_MAX);
		ipc_msg_hdr h = hdr_of(sub, body.size());
		EXPECT_EQ(if_pfe_bulk_alarm(nullptr, &h, body.data(), uint32_t(body.size())), 0);
		ASSERT_EQ(driver_calls::seen.size(), n - 1) << "all but the unknown device";
		uint16_t single = sub == IF_MSG_IFD_BULK_ALARM_ASSERT ? IF_MSG_IFD_ALARM_ASSERT
		    : IF_MSG_IFD_ALARM_CLEAR;
		for (auto &s : driver_calls::seen) {
			EXPECT_EQ(s.first, single);
			EXPECT_EQ(s.second, a.dev.ifd_index);
		}
	}
	if_pfe_driver_ifdstat_ipc = nullptr;
}

} // namespace
