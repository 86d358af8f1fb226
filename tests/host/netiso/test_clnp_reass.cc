// Segmentation and reassembly: segments of an echo request to the router
// reassembled in any order, overlaps and duplicates trimmed, records aged
// and bounded.

#include "iso_fixture.h"
#include "netinet/frag_bounds.h"
#include "sys/endian.h"

using namespace isotest;

namespace {

const bytes reass_net = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

struct reass_receiver {
	iso_unit u{"isors0", &test_link_procs};
	capture_route back{default_table(), {0x49, 0x00, 0x01, 0x22}, &u.fam};
	reass_receiver()
	{
		EXPECT_EQ(ifa_op(&u.fam, 1, reass_net), 0);
		captured.clear();
	}
	~reass_receiver()
	{
		clnp_drain();
		EXPECT_EQ(ifa_op(&u.fam, 3, reass_net), 0);
		captured.clear();
	}
};

// The segment of the datagram's data bytes [off, off + n).
bytes
segment(const bytes &data, int off, int n, uint16_t id = 9, uint8_t ttl = 30)
{
	pdu p;
	p.dst = reass_net;
	p.dst.push_back(0);
	p.id = id;
	p.off = uint16_t(off);
	p.ttl = ttl;
	p.more = off + n < int(data.size());
	p.data.assign(data.begin() + off, data.begin() + off + n);
	p.total = p.header_len() + int(data.size());
	return p.build();
}

bytes
payload(int n)
{
	bytes d(static_cast<size_t>(n));
	for (int i = 0; i < n; i++)
		d[size_t(i)] = uint8_t(i * 7 + 1);
	return d;
}

// The data of the reassembled request the reply carries.
bytes
echoed_data(const bytes &reply)
{
	int rh = reply[1];
	bytes req(reply.begin() + rh, reply.end());
	return bytes(req.begin() + req[1], req.end());
}

} // namespace

TEST(ClnpReass, SegmentsInAnyOrderMakeTheSameDatagram)
{
	reass_receiver r;
	const bytes data = payload(64);
	struct row {
		const char *what;
		std::vector<std::pair<int, int>> pieces;	// (offset, length)
	} rows[] = {
		{"in order", {{0, 24}, {24, 24}, {48, 16}}},
		{"reversed", {{48, 16}, {24, 24}, {0, 24}}},
		{"with a duplicate inside", {{0, 24}, {8, 8}, {24, 24}, {48, 16}}},
		{"overlapping both sides", {{0, 32}, {40, 24}, {16, 40}}},
		{"one covering earlier ones", {{8, 8}, {32, 8}, {0, 56}, {56, 8}}},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		captured.clear();
		uint32_t before = clnp_stat.cns_reassembled;
		for (auto [off, n] : w.pieces)
			clnp_recv_input(chain_of(segment(data, off, n), r.u.index()));
		ASSERT_EQ(captured.size(), 1u);
		EXPECT_EQ(echoed_data(captured[0].data), data);
		EXPECT_EQ(clnp_stat.cns_reassembled, before + 1);
	}
}

TEST(ClnpReass, RecordsAgeOutAfterTheirLifetime)
{
	reass_receiver r;
	const bytes data = payload(64);
	clnp_recv_input(chain_of(segment(data, 0, 24, 11, 4), r.u.index()));
	uint32_t timeouts = clnp_stat.cns_fragtimeout;
	for (int tick = 1; tick <= 3; tick++)
		clnp_slowtimo();
	EXPECT_EQ(clnp_stat.cns_fragtimeout, timeouts);
	clnp_slowtimo();
	EXPECT_EQ(clnp_stat.cns_fragtimeout, timeouts + 1);
	// The rest alone never completes.
	clnp_recv_input(chain_of(segment(data, 24, 40, 11), r.u.index()));
	EXPECT_TRUE(captured.empty());
}

TEST(ClnpReass, AFloodOfFirstSegmentsStaysInsideTheBound)
{
	reass_receiver r;
	frag_bounds saved = clnp_frag_bounds;
	clnp_frag_bounds.frags = 16;
	clnp_frag_bounds.bytes = 64 * MSIZE;
	const bytes data = payload(800);
	uint32_t evicted = clnp_reass_evicted;
	for (uint16_t id = 100; id < 400; id++) {
		clnp_recv_input(chain_of(segment(data, 0, 24, id), r.u.index()));
		ASSERT_FALSE(frag_queue_over(&clnp_frag_bounds)) << id;
	}
	EXPECT_GT(clnp_reass_evicted, evicted);
	// The newest record survived the evictions and still completes.
	clnp_recv_input(chain_of(segment(data, 24, 776, 399), r.u.index()));
	ASSERT_EQ(captured.size(), 1u);
	EXPECT_EQ(echoed_data(captured[0].data), data);
	clnp_drain();
	EXPECT_EQ(clnp_frag_bounds.held.frags, 0u);
	EXPECT_EQ(clnp_frag_bounds.held.bytes, 0u);
	clnp_frag_bounds = saved;
}

TEST(ClnpFragment, SegmentsFitTheMtuAndReassembleToTheOriginal)
{
	pdu p;
	p.data = payload(3000);
	bytes whole = p.build();
	const int hlen = p.header_len();
	mbuf *list = nullptr;
	ASSERT_EQ(clnp_fragment(chain_of(whole, 0, 100), 0, 1497, 0, nullptr, &list), 0);
	const int d = (1497 - hlen) & ~7;
	bytes joined(whole.begin(), whole.begin() + hlen);
	int n = 0;
	for (mbuf *s = list; s != nullptr; s = s->nextpkt, n++) {
		bytes b = bytes_of(s);
		ASSERT_LE(int(b.size()), 1497);
		EXPECT_TRUE(fletcher_ok(b.data(), hlen));
		EXPECT_EQ(be16_get(&b[5]), b.size());
		int off = be16_get(&b[size_t(hlen) - 4]);
		EXPECT_EQ(off, n * d);
		EXPECT_EQ(be16_get(&b[size_t(hlen) - 2]), whole.size());
		EXPECT_EQ(bool(b[4] & 0x40), s->nextpkt != nullptr);
		joined.insert(joined.end(), b.begin() + hlen, b.end());
	}
	EXPECT_EQ(n, 3);
	EXPECT_EQ(bytes(joined.begin() + hlen, joined.end()), bytes(whole.begin() + hlen, whole.end()));
	int sent = 0;
	EXPECT_EQ(clnp_flush(list, 0, [](void *a, mbuf *m) {
		++*static_cast<int *>(a);
		m_freem(m);
		return *static_cast<int *>(a) == 2 ? EIO : 0;
	}, &sent), EIO);
	EXPECT_EQ(sent, 2);	// after the error the rest is released
}

TEST(ClnpFragment, RefusedWhenSegmentationIsNotPermittedOrImpossible)
{
	struct row {
		bool seg_ok;
		int mtu;
	} rows[] = {{false, 1497}, {true, 44}, {true, 40}};
	for (const row &w : rows) {
		pdu p;
		p.seg_ok = w.seg_ok;
		p.er_ok = false;
		p.data = payload(2000);
		mbuf *list = nullptr;
		uint32_t cant = clnp_stat.cns_cantfrag;
		EXPECT_EQ(clnp_fragment(chain_of(p.build(), 0), 0, w.mtu, 0, nullptr, &list), EMSGSIZE);
		EXPECT_EQ(list, nullptr);
		EXPECT_EQ(clnp_stat.cns_cantfrag, cant + 1);
	}
}
