// The client library's decoder reads the handle word in which the master
// routing engine puts each record's acknowledgement cookie, and a route
// table's name, from messages the kernel's codecs encode.

#include <cstring>
#include <gtest/gtest.h>

#include "../../../user/librtsock/rtsock_client.h"
#include "idl/envelope_idl.h"
#include "idl/rt_idl.h"
#include "idl/rtb_idl.h"
#include "idl/sample_idl.h"

namespace {

using namespace kernel;

// One record through the IDR encoder, as the master's send path encodes it.
int
encode(uint32_t type, rts_hdr *hdr, unsigned char *buf, int len)
{
	hdr->rtm_format = 0;
	rts_msg env = {type, hdr};
	int32_t n = idr_encode_rts_msg_0(&env, nullptr, 0);
	if (n <= 0 || n > len)
		return -1;
	hdr->rtm_msglen = uint32_t(n);
	return idr_encode_rts_msg_0(&env, buf, uint32_t(n)) == n ? n : -1;
}

TEST(RtscDecodeCookie, TheHandleWordOfEachKind)
{
	unsigned char key[4] = {10, 1, 2, 3};
	rt_msg rt = {};
	rt.rtm_hdr.rtm_version = 93;
	rt.rtm_hdr.rtm_type = 2;
	rt.rtm_hdr.rtm_op = 1;
	rt.rtm_hdr.rtm_fixlen = sizeof rt;
	rt.rtm_handle = 0xc2345678u;
	rt.rtm_af = 2;
	rt.rtm_prefix.pfx_plen = 32;
	rt.rtm_prefix.pfx_addr = key;
	rt.rtm_prefix.pfx_addrlen = 4;
	rtb_msg tb = {};
	tb.rtbm_hdr.rtm_version = 88;
	tb.rtbm_hdr.rtm_type = 1;
	tb.rtbm_hdr.rtm_op = 1;
	tb.rtbm_hdr.rtm_fixlen = sizeof tb;
	tb.rtbm_handle = 0xc0ffee00u;
	tb.rtbm_table_idx = 7;
	tb.rtbm_family = 2;
	char name[] = "inet.7";
	tb.rtbm_name = reinterpret_cast<uint8_t *>(name);
	tb.rtbm_name_len = sizeof name;
	sample_msg sm = {};
	sm.smp_hdr.rtm_version = 89;
	sm.smp_hdr.rtm_type = 40;
	sm.smp_hdr.rtm_op = 2;
	sm.smp_hdr.rtm_fixlen = sizeof sm;
	sm.clip_size = 128;	// the word before the handle
	sm.ifs_handle = 0xc1000040u;
	struct {
		uint32_t type;
		rts_hdr *hdr;
		unsigned int handle;
		const char *table_name;
	} cases[] = {
		{2, &rt.rtm_hdr, 0xc2345678u, ""},
		{1, &tb.rtbm_hdr, 0xc0ffee00u, "inet.7"},
		{40, &sm.smp_hdr, 0xc1000040u, ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.type);
		unsigned char buf[1024];
		int n = encode(c.type, c.hdr, buf, sizeof buf);
		ASSERT_GT(n, 0);
		rtsc_msg m;
		ASSERT_EQ(rtsc_decode(buf, n, &m), 0);
		EXPECT_EQ(m.type, c.type);
		EXPECT_EQ(m.handle, c.handle);
		EXPECT_STREQ(m.rtb_name, c.table_name);
	}
}

TEST(RtscDecodeCookie, APlainMessageHasNone)
{
	uint32_t plain[8] = {0, 0, 32, 1, 0, 0, 0x12345678u, 0};
	reinterpret_cast<unsigned char *>(plain)[5] = 85;
	rtsc_msg m;
	ASSERT_EQ(rtsc_decode(plain, sizeof plain, &m), 0);
	EXPECT_EQ(m.handle, 0u);
}

} // namespace
