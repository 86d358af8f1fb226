// The daemons' general-range tokens held by generic-configuration blobs.

#include <vector>

#include "vpls_fixture.h"

#include "idl/gencfg_idl.h"
#include "ifjournal/ifs_gencfg_records.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"

namespace vplstest {
namespace {

struct TokenBlobs : ::testing::Test {
	std::vector<uint8_t> bytes;
	gencfg_t g = {};
	gencfg_msg msg = {};
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	void SetUp() override
	{
		if (vpls_tokens == nullptr)
			vpls_token_init();
	}
	void TearDown() override { vlx_cap_p = saved; }
	void replica()
	{
		caps.is_state_replica = 1;
		vlx_cap_p = &caps;
	}
	// The blob as the request engine stores it before the handler runs.
	void blob(uint32_t token, uint32_t type = 1, size_t len = 8)
	{
		bytes.assign(len, 0);
		if (len > 0)
			std::memcpy(bytes.data(), &token, len < 4 ? len : 4);
		if (len >= 8)
			std::memcpy(bytes.data() + 4, &type, 4);
		g.gencfg_blob = bytes.data();
		g.gencfg_blob_len = uint32_t(len);
		msg.gencfg_blob = bytes.data();
		msg.gencfg_blob_len = uint32_t(len);
	}
	uint32_t token() const
	{
		uint32_t t;
		std::memcpy(&t, bytes.data(), 4);
		return t;
	}
};

TEST_F(TokenBlobs, MasterChoosesReplicaKeeps)
{
	blob(999);
	ASSERT_EQ(vpls_token_gencfg_add(&g, &msg), 0);
	const uint32_t t = token();
	EXPECT_NE(t, 999u);
	EXPECT_GE(t, VPLS_TOKEN_GENERAL_MIN);
	EXPECT_LE(t, VPLS_TOKEN_GENERAL_LAST);
	EXPECT_EQ(itable32_lookup(vpls_tokens, t), &g);
	ASSERT_EQ(vpls_token_gencfg_delete(&g), 0);
	EXPECT_EQ(itable32_lookup(vpls_tokens, t), nullptr);

	replica();
	blob(0);
	EXPECT_EQ(vpls_token_gencfg_add(&g, &msg), EINVAL);
	blob(70123);
	ASSERT_EQ(vpls_token_gencfg_add(&g, &msg), 0);
	EXPECT_EQ(token(), 70123u);
	EXPECT_EQ(itable32_lookup(vpls_tokens, 70123), &g);
	ASSERT_EQ(vpls_token_gencfg_delete(&g), 0);
}

TEST_F(TokenBlobs, ShortOrMissingBlobsRefused)
{
	struct row {
		size_t len;
		bool null;
	};
	const row rows[] = {{0, true}, {4, false}, {7, false}};
	for (const row &r : rows) {
		blob(5, 1, r.len);
		if (r.null)
			g.gencfg_blob = nullptr;
		EXPECT_EQ(vpls_token_gencfg_add(&g, &msg), EINVAL) << r.len;
	}
	g.gencfg_blob = nullptr;
	EXPECT_EQ(vpls_token_gencfg_delete(&g), EINVAL);
}

TEST_F(TokenBlobs, ChangeAndDeleteNeedTheBlobsOwnToken)
{
	blob(0);
	ASSERT_EQ(vpls_token_gencfg_add(&g, &msg), 0);
	const uint32_t t = token();
	// Another blob's token, or one never given, is refused.
	gencfg_t other = {};
	std::vector<uint8_t> other_bytes(8, 0);
	other.gencfg_blob = other_bytes.data();
	other.gencfg_blob_len = 8;
	gencfg_msg other_msg = {};
	ASSERT_EQ(vpls_token_gencfg_add(&other, &other_msg), 0);
	uint32_t t2;
	std::memcpy(&t2, other_bytes.data(), 4);
	for (uint32_t wrong : {t2, t + 7, 0u}) {
		std::memcpy(bytes.data(), &wrong, 4);
		EXPECT_EQ(vpls_token_gencfg_change(&g, &msg), EPERM) << wrong;
		EXPECT_EQ(vpls_token_gencfg_delete(&g), EPERM) << wrong;
	}
	blob(4);
	EXPECT_EQ(vpls_token_gencfg_change(&g, &msg), EPERM);	// too short to name one
	blob(t, 2);
	EXPECT_EQ(vpls_token_gencfg_change(&g, &msg), 0);
	// A delete without bytes of its own uses the stored ones.
	g.gencfg_blob_len = 0;
	EXPECT_EQ(vpls_token_gencfg_delete(&g), 0);
	EXPECT_EQ(itable32_lookup(vpls_tokens, t), nullptr);
	EXPECT_EQ(itable32_lookup(vpls_tokens, t2), &other);
	EXPECT_EQ(vpls_token_gencfg_delete(&other), 0);
}

TEST_F(TokenBlobs, HandlersInstalledForMajorType13)
{
	const rts_gencfg_procs *p = gencfg_procs[gencfg_major_slot(VPLS_TOKEN_GENCFG_MAJOR)];
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->add, vpls_token_gencfg_add);
	EXPECT_EQ(p->change, vpls_token_gencfg_change);
	EXPECT_EQ(p->del, vpls_token_gencfg_delete);
	EXPECT_EQ(p->get, gencfg_get);
}

} // namespace
} // namespace vplstest
