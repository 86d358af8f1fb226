// Next-hop statistics requests: the plain type-21 message against the
// kernel's counters, and the malformed requests refused.

#include <algorithm>

#include "msgs_fixture.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rnhs.h"
#include "sys/errno.h"
#include "vlx/vlx_re.h"

namespace msgtest {
namespace {

rts_rnhsm
stats_req(uint32_t index)
{
	rts_rnhsm r{};
	r.hdr.rtm_version = RTS_RNHS_VERSION;
	r.hdr.rtm_type = RTS_RNHS_TYPE;
	r.hdr.rtm_op = 4;
	r.hdr.rtm_msglen = sizeof(r);
	r.hdr.rtm_seq = 515;
	r.hdr.rtm_fixlen = sizeof(r);
	r.nh_index = index;
	r.source = 1;
	r.af = 2;
	return r;
}

// The request as the plain path hands it over: one packet-header mbuf.
int
send_stats(const rts_rnhsm &r, int len, msglist &reply)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	memcpy(m->data, &r, sizeof(r));
	m->len = len;
	m_pkthdr(m).len = len;
	int res = rts_rnhsmproc(m, &reply.head, nullptr);
	m_freem(m);
	return res;
}

TEST(NextHopStatistics, KernelCountersAndRefusedRequests)
{
	rnh *nh = nh_add_unicast();
	ASSERT_NE(nh, nullptr);
	nh->rnh_bytes = 0x100000005ull;
	nh->rnh_packets = 77;
	struct {
		const char *what;
		void (*spoil)(rts_rnhsm &, int &len);
		int result;
	} cases[] = {
	    {"kernel counters", [](rts_rnhsm &, int &) {}, -1},
	    {"both sources, answered from the kernel", [](rts_rnhsm &r, int &) { r.source = 3; }, -1},
	    {"forwarding-engine counters alone", [](rts_rnhsm &r, int &) { r.source = 2; }, EOPNOTSUPP},
	    {"no source", [](rts_rnhsm &r, int &) { r.source = 0; }, EINVAL},
	    {"a source bit outside 0x13", [](rts_rnhsm &r, int &) { r.source = 0x5; }, EINVAL},
	    {"get-next", [](rts_rnhsm &r, int &) { r.hdr.rtm_op = 5; }, EOPNOTSUPP},
	    {"family 0", [](rts_rnhsm &r, int &) { r.af = 0; }, EPFNOSUPPORT},
	    {"family 59", [](rts_rnhsm &r, int &) { r.af = 59; }, EPFNOSUPPORT},
	    {"length under the header length", [](rts_rnhsm &r, int &) { r.hdr.rtm_msglen = 60; }, EMSGSIZE},
	    {"packet shorter than its length", [](rts_rnhsm &, int &len) { len = 40; }, EMSGSIZE},
	    {"header under 24", [](rts_rnhsm &r, int &) { r.hdr.rtm_fixlen = 20; }, EINVAL},
	    {"address beyond the message", [](rts_rnhsm &r, int &) { r.addr_len = 8; }, EMSGSIZE},
	    {"unknown info kind", [](rts_rnhsm &r, int &) { r.info_kind = 5; }, EINVAL},
	    {"member list without info", [](rts_rnhsm &r, int &) { r.info_kind = 3; }, EINVAL},
	    {"masked request with an empty mask", [](rts_rnhsm &r, int &) { r.req_flags = 2; r.mask = 0x400; }, EINVAL},
	    {"missing next hop", [](rts_rnhsm &r, int &) { r.nh_index = 999999; }, ENOENT},
	};
	for (auto &c : cases) {
		rts_rnhsm r = stats_req(nh->rnh_index);
		int len = int(sizeof(r));
		c.spoil(r, len);
		msglist reply;
		EXPECT_EQ(send_stats(r, len, reply), c.result) << c.what;
		ASSERT_EQ(reply.count(), c.result == -1 ? 1 : 0) << c.what;
		if (c.result != -1)
			continue;
		ASSERT_EQ(m_pkthdr(reply.head).len, 68) << c.what;
		rts_rnhsm got;
		m_copydata(reply.head, 0, sizeof(got), &got);
		EXPECT_EQ(got.hdr.rtm_type, 21) << c.what;
		EXPECT_EQ(got.hdr.rtm_version, 91) << c.what;
		EXPECT_EQ(got.hdr.rtm_msglen, 68u) << c.what;
		EXPECT_EQ(got.hdr.rtm_seq, 515u) << c.what;
		EXPECT_EQ(got.nh_index, nh->rnh_index) << c.what;
		EXPECT_EQ(got.bytes, 0x100000005ull) << c.what;
		EXPECT_EQ(got.packets, 77u) << c.what;
		EXPECT_EQ(got.source, r.source) << "the counter source comes back";
		EXPECT_EQ(got.nh_type, RNH_UNICAST);
	}
	// On a routing engine with forwarding engines, their counters alone
	// may be asked for; a next hop they were never given is answered at
	// once, without the kernel's counters.
	kernel::vlx_re_type = 1;
	uint8_t was = nh->rnh_pfe;
	nh->rnh_pfe = 0;
	{
		rts_rnhsm r = stats_req(nh->rnh_index);
		r.source = 2;
		msglist reply;
		EXPECT_EQ(send_stats(r, int(sizeof(r)), reply), -1);
		ASSERT_EQ(reply.count(), 1);
		rts_rnhsm got;
		m_copydata(reply.head, 0, sizeof(got), &got);
		EXPECT_EQ(got.bytes, 0u);
		EXPECT_EQ(got.packets, 0u);
		EXPECT_EQ(got.source, 2);
	}
	nh->rnh_pfe = was;
	kernel::vlx_re_type = 0;
	nh->rnh_bytes = 0;
	nh->rnh_packets = 0;
	rnh_msg del{};
	del.rnhm_hdr.rtm_op = 3;
	del.rnhm_family = 2;
	del.rnhm_type = RNH_UNICAST;
	del.rnhm_nh_idx.nhx_index = nh->rnh_index;
	msglist none;
	EXPECT_EQ(rts_rnhmproc(&del, &none.head, nullptr), 0);
}


// A request with a body after its header (address, tag, info), in one
// packet-header mbuf.
int
rnhs_send_with_body(rts_rnhsm r, const std::vector<uint8_t> &info, msglist &reply)
{
	r.info_len = uint16_t(info.size());
	r.hdr.rtm_msglen = uint32_t(sizeof(r) + ((info.size() + 3) & ~size_t(3)));
	std::vector<uint8_t> bytes(r.hdr.rtm_msglen, 0);
	memcpy(bytes.data(), &r, sizeof(r));
	if (!info.empty())
		memcpy(bytes.data() + sizeof(r), info.data(), info.size());
	mbuf *m = m_getcl(M_WAITOK, MT_DATA, M_PKTHDR);
	EXPECT_LE(bytes.size(), size_t(MCLBYTES));
	memcpy(m->data, bytes.data(), bytes.size());
	m->len = int(bytes.size());
	m_pkthdr(m).len = m->len;
	int res = rts_rnhsmproc(m, &reply.head, nullptr);
	m_freem(m);
	return res;
}

// A 100-byte member entry naming a next hop by index.
void
rnhs_entry(std::vector<uint8_t> &info, uint8_t type, uint32_t index, uint16_t len = 100)
{
	size_t at = info.size();
	info.resize(at + ((len + 3u) & ~3u));
	memcpy(&info[at], &len, 2);
	info[at + 2] = type;
	memcpy(&info[at + 8], &index, 4);
}

uint32_t
rnhs_add_unicast()
{
	rnh_msg add{};
	add.rnhm_hdr.rtm_op = 8;
	add.rnhm_family = 2;
	add.rnhm_type = RNH_UNICAST;
	add.rnhm_ifl_idx.iflx_index = 1;
	msglist r;
	EXPECT_EQ(rts_rnhmproc(&add, &r.head, nullptr), 0);
	decoded d;
	EXPECT_TRUE(roundtrip(r.head, d));
	return d.body<rnh_msg>() ? d.body<rnh_msg>()->rnhm_nh_idx.nhx_index : 0;
}

TEST(NextHopStatistics, AMemberListIsSummedOverEachNextHopOnce)
{
	uint32_t idx[3];
	for (int i = 0; i < 3; i++) {
		idx[i] = rnhs_add_unicast();
		ASSERT_NE(idx[i], 0u);
		rnh *nh = rnh_lookup(idx[i]);
		nh->rnh_bytes = 1000u << i;
		nh->rnh_packets = 10u << i;
	}
	uint32_t lowest = std::min({idx[0], idx[1], idx[2]});
	// The last member named twice, and an entry of another kind skipped.
	std::vector<uint8_t> info;
	rnhs_entry(info, RNH_UNICAST, idx[2]);
	rnhs_entry(info, 0, idx[0]);
	rnhs_entry(info, RNH_UNILIST, 12345);
	rnhs_entry(info, 0, idx[1]);
	rnhs_entry(info, RNH_UNICAST, idx[2]);
	rts_rnhsm r = stats_req(0);
	r.info_kind = 3;
	r.nh_type = RNH_UNILIST;
	msglist reply;
	ASSERT_EQ(rnhs_send_with_body(r, info, reply), -1);
	ASSERT_EQ(reply.count(), 1);
	rts_rnhsm got;
	m_copydata(reply.head, 0, sizeof(got), &got);
	EXPECT_EQ(got.nh_index, lowest) << "the reply names the lowest next hop";
	EXPECT_EQ(got.bytes, 7000u);
	EXPECT_EQ(got.packets, 70u);
	EXPECT_EQ(got.source, 1);

	std::vector<uint8_t> short_entry, missing, none;
	rnhs_entry(short_entry, 0, idx[0], 60);
	rnhs_entry(missing, 0, idx[0]);
	rnhs_entry(missing, 0, 999999);
	rnhs_entry(none, RNH_UNILIST, idx[0]);
	struct {
		const char *what;
		const std::vector<uint8_t> *info;
		uint8_t kind, type;
		int result;
	} rows[] = {
	    {"an entry under 100 bytes", &short_entry, 3, RNH_UNILIST, EINVAL},
	    {"a member that is missing", &missing, 3, RNH_UNILIST, ENOENT},
	    {"no member entry", &none, 3, RNH_UNILIST, ENOENT},
	    {"indexed info for another type", &missing, 4, RNH_UNILIST, EINVAL},
	};
	for (auto &c : rows) {
		rts_rnhsm q = stats_req(0);
		q.info_kind = c.kind;
		q.nh_type = c.type;
		msglist out;
		EXPECT_EQ(rnhs_send_with_body(q, *c.info, out), c.result) << c.what;
		EXPECT_EQ(out.count(), 0) << c.what;
	}
	// Without an index a next hop is found by address only for unicast.
	rts_rnhsm q = stats_req(0);
	q.nh_type = RNH_INDIRECT;
	msglist out;
	EXPECT_EQ(rnhs_send_with_body(q, {}, out), EINVAL);

	for (uint32_t i : idx) {
		rnh *nh = rnh_lookup(i);
		nh->rnh_bytes = 0;
		nh->rnh_packets = 0;
		rnh_msg del{};
		del.rnhm_hdr.rtm_op = 3;
		del.rnhm_family = 2;
		del.rnhm_type = RNH_UNICAST;
		del.rnhm_nh_idx.nhx_index = i;
		msglist n;
		EXPECT_EQ(rts_rnhmproc(&del, &n.head, nullptr), 0);
	}
}

} // namespace
} // namespace msgtest
