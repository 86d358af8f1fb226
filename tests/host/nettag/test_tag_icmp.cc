// ICMP errors for labelled packets: the extension's bytes for stacks of
// 1, 11 and 12 entries (11 kept), its checksum on and off, and what the
// TTL queue's handler hands to the ICMP layer.

#include "tag_fixture.h"

#include "netinet/icmp/icmp_var.h"
#include "nettag/tag_icmp.h"
#include "nettag/tag_input.h"
#include "sys/mbuf.h"

namespace tagtest {
namespace {

// The Internet checksum's sum over big-endian words. Data that carries a correct checksum adds up
// to 0xffff. An odd last byte would be left out, which doesn't matter here: extension lengths are
// multiples of 4.
uint16_t
sum16(const std::vector<uint8_t> &b)
{
	uint32_t s = 0;
	for (size_t i = 0; i + 1 < b.size(); i += 2)
		s += uint32_t(b[i] << 8 | b[i + 1]);
	// A loop, since folding the carry back in can produce another carry.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return uint16_t(s);
}

TEST(TagIcmp, ExtensionBytes)
{
	struct row {
		int entries;
		bool checksum;
		int kept;
	};
	// At most 11 entries are kept, so 12 entries give 8 + 4 * 11 = 52 bytes, the same as 11 do. An
	// empty stack still gives the 8 bytes of headers.
	const row rows[] = {{1, true, 1}, {11, true, 11}, {12, true, 11}, {16, false, 11},
	    {0, true, 0}};
	for (const row &r : rows) {
		std::vector<uint8_t> stack;
		// Each entry has different bytes, and only the last has the bottom-of-stack bit, so an
		// entry lost or out of order shows up in the comparison.
		for (int i = 0; i < r.entries; i++)
			for (uint8_t b : {uint8_t(i), uint8_t(0x10 + i), uint8_t(i == r.entries - 1),
			    uint8_t(64 - i)})
				stack.push_back(b);
		// Four spare bytes with a marker right behind the limit, to catch a write past it in the
		// rows with more entries than fit.
		uint8_t out[TAG_ICMP_EXT_MAX + 4] = {};
		out[TAG_ICMP_EXT_MAX] = 0xee;
		int len = tag_icmp_ext_build(stack.data(), r.entries, out, r.checksum);
		EXPECT_EQ(len, 8 + 4 * r.kept) << r.entries;
		EXPECT_EQ(out[TAG_ICMP_EXT_MAX], 0xee) << "written past the extension";
		std::vector<uint8_t> ext(out, out + len);
		EXPECT_EQ(ext[0], 0x20);	// version 2
		// The object's length includes its own 4-byte header: 8 for one entry, 48 for eleven.
		EXPECT_EQ(ext[4] << 8 | ext[5], 4 + 4 * r.kept);
		EXPECT_EQ(ext[6], 1);	// MPLS label stack class
		EXPECT_EQ(ext[7], 1);	// incoming stack
		// A stack that is too deep loses entries at its bottom; the top ones are kept, in order.
		EXPECT_EQ(std::vector<uint8_t>(ext.begin() + 8, ext.end()),
		    std::vector<uint8_t>(stack.begin(), stack.begin() + 4 * r.kept));
		if (r.checksum)
			EXPECT_EQ(sum16(ext), 0xffff) << r.entries;
		else
			EXPECT_EQ(ext[2] << 8 | ext[3], 0) << r.entries;
	}
}

struct asked_t {
	int type = -1, code = -1;
	std::vector<uint8_t> quoted;
};
asked_t asked;
int asked_count;

// Takes the place of an observer in the ICMP layer. It copies the packet's bytes, as the test
// looks at them after the call has returned.
void
watch(mbuf *m, int type, int code, uint32_t, int)
{
	asked_count++;
	asked.type = type;
	asked.code = code;
	asked.quoted = inettest::packet_bytes(m);
}

TEST(TagIcmp, TtlQueueAnswersUnderTheStack)
{
	inettest::ip_pkt good, bad;
	bad.bad_sum = true;
	struct row {
		const char *what;
		int labels;
		std::vector<uint8_t> inner;
		bool answered;
		const char *counted;
	};
	const row rows[] = {
		{"one label", 1, good.bytes(), true, nullptr},
		{"twelve labels", 12, good.bytes(), true, nullptr},
		{"bad sum", 1, bad.bytes(), false, "dropped"},
		{"not ipv4", 1, std::vector<uint8_t>(40, 0x60), false, "dropped"},
	};
	icmp_error_watch = watch;
	for (const row &r : rows) {
		std::vector<uint8_t> b;
		for (int i = 0; i < r.labels; i++) {
			// Label, bottom bit and TTL in one word: 40000 alone on the stack gives 0x09c40101.
			// The top entry has TTL 1 and the others 7, so the check of the quoted TTL can tell
			// which entry it was taken from.
			uint32_t w = uint32_t(40000 + i) << 12 | (i == r.labels - 1 ? 0x100 : 0) |
			    uint32_t(i == 0 ? 1 : 7);
			for (int s = 24; s >= 0; s -= 8)
				b.push_back(uint8_t(w >> s));
		}
		b.insert(b.end(), r.inner.begin(), r.inner.end());
		asked_count = 0;
		// The counter is global and keeps growing over the rows, so each row compares with the
		// value just before its call.
		uint32_t dropped = tagstat.tags_dropped;
		tag_icmp_error(inettest::make_mbuf(b, 0, 10));
		EXPECT_EQ(asked_count, r.answered ? 1 : 0) << r.what;
		if (r.answered) {
			EXPECT_EQ(asked.type, ICMP_TIMXCEED) << r.what;
			EXPECT_EQ(asked.code, 0) << r.what;
			// The packet under the stack, its TTL the top label's (1).
			ASSERT_EQ(asked.quoted.size(), r.inner.size()) << r.what;
			// Byte 8 of the IPv4 header is its TTL. Writing the label's TTL there changes the
			// header, so the header checksum has to be brought up to date too, which the next
			// check proves.
			EXPECT_EQ(asked.quoted[8], 1) << r.what;
			EXPECT_TRUE(inettest::ip_sum_ok(asked.quoted.data())) << r.what;
		} else {
			EXPECT_EQ(tagstat.tags_dropped, dropped + 1) << r.what;
		}
	}
	// The hook is global; left in place, it would go on recording errors raised by later tests.
	icmp_error_watch = nullptr;
}

} // namespace
} // namespace tagtest
