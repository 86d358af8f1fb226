// The ISO 8473 checksum over chains, and the address formatter.

#include "iso_fixture.h"
#include "netiso/iso_cksum.h"
#include "netiso/iso_debug.h"

using namespace isotest;

TEST(IsoCksum, GeneratedHeadersCheckAndEveryDamagedByteIsCaught)
{
	pdu p;
	p.cksum = false;
	bytes b = p.build();
	const int hlen = p.header_len();
	// At 8 the two checksum bytes, offsets 7 and 8, fall into different mbufs; at 7 they begin the
	// second one; at 1 every byte has an mbuf of its own.
	for (int piece : {1000, 7, 8, 1}) {
		SCOPED_TRACE(piece);
		mbuf *m = chain_of(b, 0, piece);
		iso_gen_csum(m, 7, hlen);
		bytes got = bytes_of(m);
		EXPECT_TRUE(fletcher_ok(got.data(), hlen));
		EXPECT_EQ(iso_check_csum(m, hlen), 0);
		for (int i = 0; i < hlen; i++) {
			bytes bad = got;
			// Flipping this bit moves the byte by 16 up or down, never a multiple of 255, so the
			// modulo-255 sum has to change.
			bad[size_t(i)] ^= 0x10;
			mbuf *d = chain_of(bad, 0, piece);
			EXPECT_NE(iso_check_csum(d, hlen), 0) << "byte " << i;
			m_freem(d);
		}
		m_freem(m);
	}
}

TEST(IsoCksum, AgreesWithAnIndependentComputation)
{
	pdu p;
	bytes ours = p.build();	// checksummed by the test's own rule
	mbuf *m = chain_of(ours, 0);
	EXPECT_EQ(iso_check_csum(m, p.header_len()), 0);
	m_freem(m);
}

TEST(IsoDebug, AddressText)
{
	iso_address a = {3, {0x49, 0x00, 0x01}};
	EXPECT_STREQ(clnp_iso_addrp(&a), "[3] 490001");
	iso_address b = {3, {0x49, 0x00, 0x01}};
	iso_address c = {2, {0x49, 0x00}};
	EXPECT_EQ(iso_addrmatch1(&a, &b), 1);
	// c is a prefix of a, yet the shorter length denies the match and puts c before a.
	EXPECT_EQ(iso_addrmatch1(&a, &c), 0);
	EXPECT_GT(iso_addrcmp(&a, &c), 0);
}
