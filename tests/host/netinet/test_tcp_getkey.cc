// A connection's association: the active open's lookup in the block's
// route table marks the block for the MD5 signature or the key-chain
// option, holds the association, and the block's end lets it go.

#include "../netkey/key_fixture.h"
#include "tcb_fixture.h"

namespace tcbtest {
namespace {

class TcpGetkey : public TcbTest {
protected:
	void SetUp() override
	{
		TcbTest::SetUp();
		key_store_setup();
	}
};

TEST_F(TcpGetkey, ActiveOpenMarksAndHoldsTheAssociation)
{
	const uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
	key_tcp_sa_msg md5 = sa_msg(KEY_SA_ADD, local, peer, 179, "secret");
	key_tcp_sa_msg chain = sa_msg(KEY_SA_ADD, local, peer, 180, "bgp", SADB_SAKIND_KEYCHAIN,
	    SADB_AALG_AES_CMAC);
	ASSERT_EQ(key_tcp_sa_apply(&md5), 0);
	ASSERT_EQ(key_tcp_sa_apply(&chain), 0);
	const struct {
		int fport;
		uint32_t flags;
	} cases[] = {{179, TF_SIGNATURE}, {180, TF_AUTH_OPTION}, {181, 0}};
	for (const auto &c : cases) {
		tcpcb *tp = attach();
		secasvar *sav = tcp_getkey(tp, local, peer, net16(40000), net16(c.fport), 1);
		EXPECT_EQ(sav != nullptr, c.flags != 0) << c.fport;
		EXPECT_EQ(tp->sav, sav);
		EXPECT_EQ(tp->t_flags & (TF_SIGNATURE | TF_AUTH_OPTION), c.flags) << c.fport;
		tcp_freekey(tp);
		EXPECT_EQ(tp->sav, nullptr);
		tcp_freekey(tp);
		if (sav != nullptr)
			EXPECT_NE(tcp_getkey(tp, local, peer, net16(40000), net16(c.fport), 1), nullptr);
	}
	// Deleted from the store, the held associations stay until the blocks
	// end; then every slot is free again.
	md5.ksm_op = chain.ksm_op = KEY_SA_DELETE;
	ASSERT_EQ(key_tcp_sa_apply(&md5), 0);
	ASSERT_EQ(key_tcp_sa_apply(&chain), 0);
	while (!open.empty())
		release(open.back());
	int added = 0;
	for (uint16_t p = 1; p <= 100; p++) {
		key_tcp_sa_msg a = sa_msg(KEY_SA_ADD, local, peer, p, "x");
		added += key_tcp_sa_apply(&a) == 0;
	}
	EXPECT_EQ(added, 64);
}

} // namespace
} // namespace tcbtest
