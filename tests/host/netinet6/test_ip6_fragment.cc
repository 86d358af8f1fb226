// Fragmentation: fragment sizes for the MTU, the unfragmentable part, the
// fragment headers, and the fragments reassembled back to the packet.

#include "inet6_fixture.h"

#include "netinet6/frag6.h"
#include "netinet6/ip6_exthdr.h"

namespace {

using namespace kernel;
using namespace inet6test;

std::vector<mbuf *>
fragments_of(mbuf *chain)
{
	std::vector<mbuf *> v;
	for (mbuf *f = chain; f != nullptr; f = f->nextpkt)
		v.push_back(f);
	return v;
}

TEST(Ip6Fragment, SizesHeadersAndReassembly)
{
	ip6_pkt p;
	p.payload.resize(3000);
	for (size_t i = 0; i < p.payload.size(); i++)
		p.payload[i] = uint8_t(i * 5 + 1);
	auto orig = p.bytes();
	mbuf *m = make_mbuf(orig, 0, 1500);
	mbuf *chain = nullptr;
	const uint8_t lh[4] = {0xaa, 0xbb, 0xcc, 0xdd};
	ASSERT_EQ(ip6_fragment(m, 1280, 4, lh, &chain), 0);
	auto frags = fragments_of(chain);
	ASSERT_EQ(frags.size(), 3u);	// 1232 + 1232 + 536
	uint32_t ident = 0;
	for (size_t i = 0; i < frags.size(); i++) {
		SCOPED_TRACE(i);
		auto b = packet_bytes(frags[i]);
		EXPECT_EQ(0, memcmp(b.data(), lh, 4));
		const uint8_t *ip = b.data() + 4, *fh = ip + 40;
		EXPECT_EQ(ip[6], 44);
		EXPECT_EQ(fh[0], 17);
		int off = (fh[2] << 8 | fh[3]) & 0xfff8;
		bool more = fh[3] & 1;
		EXPECT_EQ(off, int(i) * 1232);
		EXPECT_EQ(more, i + 1 < frags.size());
		uint32_t id = uint32_t(fh[4]) << 24 | fh[5] << 16 | fh[6] << 8 | fh[7];
		if (i == 0)
			ident = id;
		EXPECT_EQ(id, ident);
		int plen = ip[4] << 8 | ip[5];
		EXPECT_EQ(plen, 8 + (i < 2 ? 1232 : 536));
		EXPECT_LE(b.size() - 4, 1280u);
	}
	// Reassembled, the fragments give the packet back.
	mbuf *whole = nullptr;
	for (mbuf *f : frags) {
		f->nextpkt = nullptr;
		m_adj(f, 4);
		int off = 40;
		int r = frag6_input(&f, &off, 44);
		if (r == 17)
			whole = f;
	}
	ASSERT_NE(whole, nullptr);
	auto back = packet_bytes(whole);
	EXPECT_EQ(back, orig);
	m_freem(whole);
	m_freem(m);
}

TEST(Ip6Fragment, OptionsHeaderStaysUnfragmented)
{
	ip6_pkt p;
	p.nxt = 60;
	p.payload.assign(2000, 7);
	auto b = p.bytes();
	// The header and the destination options in buffers of their own.
	std::vector<uint8_t> hdr(b.begin(), b.begin() + 40);
	std::vector<uint8_t> dst = {17, 0, 1, 4, 0, 0, 0, 0};
	std::vector<uint8_t> rest(b.begin() + 40, b.end());
	mbuf *m = make_mbuf(hdr, 0);
	mbuf *d = m_get(M_DONTWAIT, MT_DATA);
	memcpy(d->data, dst.data(), 8);
	d->len = 8;
	mbuf *r = m_get(M_DONTWAIT, MT_DATA);
	m_clget(r, M_DONTWAIT);
	ASSERT_TRUE(r->flags & M_EXT);
	memcpy(mtod<uint8_t *>(r), rest.data(), rest.size());
	r->len = int32_t(rest.size());
	m->next = d;
	d->next = r;
	m_pkthdr(m).len = int32_t(40 + 8 + rest.size());
	mbuf *chain = nullptr;
	ASSERT_EQ(ip6_fragment(m, 1280, 0, nullptr, &chain), 0);
	auto frags = fragments_of(chain);
	ASSERT_EQ(frags.size(), 2u);	// (1280 - 48 - 8) & ~7 = 1224
	for (mbuf *f : frags) {
		auto fb = packet_bytes(f);
		EXPECT_EQ(fb[6], 60);		// the options header stays first
		EXPECT_EQ(fb[40], 44);		// and names the fragment header
		EXPECT_EQ(fb[48], 17);
	}
	for (mbuf *f : frags) {
		f->nextpkt = nullptr;
		m_freem(f);
	}
	m_freem(m);
	// An MTU too small for any fragment payload.
	m = make_mbuf(ip6_pkt{}.bytes(), 0);
	EXPECT_NE(ip6_fragment(m, 50, 0, nullptr, &chain), 0);
	EXPECT_EQ(chain, nullptr);
	m_freem(m);
}

// The smallest MTU that still carries one 8-byte fragment: header, the
// fragment header and 8 bytes. Below it nothing is cut and the packet is
// left as it was.
TEST(Ip6Fragment, MinimumMtuCarriesOneEightByteFragment)
{
	struct {
		uint32_t mtu;
		int error;
		size_t frags;
	} cases[] = {{1, EMSGSIZE, 0}, {48, EMSGSIZE, 0}, {55, EMSGSIZE, 0}, {56, 0, 3},
	    {63, 0, 3}, {64, 0, 2}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mtu);
		ip6_pkt p;
		p.payload.assign(24, 0x5a);
		auto orig = p.bytes();
		mbuf *m = make_mbuf(orig, 0);
		mbuf *chain = reinterpret_cast<mbuf *>(1);
		ASSERT_EQ(ip6_fragment(m, c.mtu, 0, nullptr, &chain), c.error);
		if (c.error != 0) {
			EXPECT_EQ(chain, nullptr);
			EXPECT_EQ(packet_bytes(m), orig);
			m_freem(m);
			continue;
		}
		auto frags = fragments_of(chain);
		ASSERT_EQ(frags.size(), c.frags);
		mbuf *whole = nullptr;
		for (mbuf *f : frags) {
			EXPECT_LE(size_t(m_pkthdr(f).len), size_t(c.mtu));
			EXPECT_GE(m_pkthdr(f).len, 40 + 8 + 8);
			f->nextpkt = nullptr;
			int off = 40;
			if (frag6_input(&f, &off, 44) == 17)
				whole = f;
		}
		ASSERT_NE(whole, nullptr);
		EXPECT_EQ(packet_bytes(whole), orig);
		m_freem(whole);
		m_freem(m);
	}
}

} // namespace
