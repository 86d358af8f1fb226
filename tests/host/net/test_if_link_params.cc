// The unit request's MTU-and-encapsulation record as every medium reads
// it: the fields it carries in full, zeros for the rest, never a byte past
// its end.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "net/if_link_params.h"

namespace {

using namespace kernel;

TEST(IflLinkParams, FieldsByCarriedLength)
{
	// MTU 1400, first type byte 0x24, second 0x34, further bytes 0x80 0x01.
	const uint8_t rec[] = {0x78, 0x05, 0x00, 0x00, 0x24, 0x34, 0x80, 0x01};
	struct row {
		uint32_t len;
		uint32_t got, mtu;
		uint8_t type1, type2, more0, more1;
	} rows[] = {
	    {0, 0, 0, 0, 0, 0, 0},
	    {3, 3, 0, 0, 0, 0, 0},		// an MTU cut short reads 0
	    {4, 4, 1400, 0, 0, 0, 0},
	    {5, 5, 1400, 0x24, 0, 0, 0},
	    {6, 6, 1400, 0x24, 0x34, 0, 0},
	    {7, 7, 1400, 0x24, 0x34, 0x80, 0},
	    {8, 8, 1400, 0x24, 0x34, 0x80, 0x01},
	};
	for (const row &r : rows) {
		// The record at the very end of its buffer: a read past it is
		// the sanitizers' to catch.
		std::vector<uint8_t> buf(rec, rec + r.len);
		ifl_msg m = {};
		m.iflm_link_params = r.len != 0 ? buf.data() : nullptr;
		m.iflm_link_params_len = r.len;
		ifl_link_params p;
		std::memset(&p, 0xee, sizeof p);
		EXPECT_EQ(ifl_link_params_get(&m, &p), r.got) << r.len;
		EXPECT_EQ(p.lp_len, r.got) << r.len;
		EXPECT_EQ(p.lp_mtu, r.mtu) << r.len;
		EXPECT_EQ(p.lp_type1, r.type1) << r.len;
		EXPECT_EQ(p.lp_type2, r.type2) << r.len;
		EXPECT_EQ(p.lp_more[0], r.more0) << r.len;
		EXPECT_EQ(p.lp_more[1], r.more1) << r.len;
	}
}

TEST(IflLinkParams, LongerRecordReadsItsFirstEightBytes)
{
	const uint8_t rec[] = {0, 0x10, 0, 0, 7, 9, 0, 0, 0xff, 0xff, 0xff, 0xff};
	ifl_msg m = {};
	m.iflm_link_params = const_cast<uint8_t *>(rec);
	m.iflm_link_params_len = sizeof rec;
	ifl_link_params p;
	EXPECT_EQ(ifl_link_params_get(&m, &p), IFL_LP_LEN);
	EXPECT_EQ(p.lp_mtu, 0x1000u);
	EXPECT_EQ(p.lp_type1, 7);
	EXPECT_EQ(p.lp_type2, 9);
}

TEST(IflLinkParams, NoRecordOrNoMessageReadsZeros)
{
	ifl_link_params p;
	std::memset(&p, 0xee, sizeof p);
	EXPECT_EQ(ifl_link_params_get(nullptr, &p), 0u);
	EXPECT_EQ(p.lp_mtu, 0u);
	EXPECT_EQ(p.lp_type1 | p.lp_type2, 0);
	// A length with no bytes behind it is no record.
	ifl_msg m = {};
	m.iflm_link_params_len = 8;
	std::memset(&p, 0xee, sizeof p);
	EXPECT_EQ(ifl_link_params_get(&m, &p), 0u);
	EXPECT_EQ(p.lp_mtu, 0u);
}

} // namespace
