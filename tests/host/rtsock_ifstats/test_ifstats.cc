// Interface statistics messages against the local device: the plain
// checks in their order, the replies' layout and lengths, and the
// baselines clears keep.

#include <vector>

#include "../rtsock_msgs/msgs_fixture.h"
#include "netrtsock/rtsock_ifstats.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/socket.h"

namespace msgtest {
namespace {

// A plain request as the dispatcher hands it over: one packet-header mbuf
// holding the fixed part and then the name.
template <typename T>
int
send_plain(int (*proc)(void *, mbuf **, rtcb *), T rq, const char *name, msglist &reply,
    int msglen = -1)
{
	uint8_t buf[256] = {};
	// A fixed part shorter than the header still leaves the header whole.
	uint32_t fix = rq.hdr.rtm_fixlen < 24 ? 24 : rq.hdr.rtm_fixlen;
	uint32_t nlen = name ? uint32_t(strlen(name)) + 1 : 0;
	uint32_t len = fix + ((nlen + 3) & ~3u);
	rq.hdr.rtm_msglen = msglen >= 0 ? uint32_t(msglen) : len;
	memcpy(buf, &rq, sizeof(rq) < fix ? sizeof(rq) : fix);
	if (name)
		memcpy(buf + fix, name, nlen);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	memcpy(m->data, buf, len);
	m->len = int32_t(len);
	m_pkthdr(m).len = int32_t(len);
	int res = proc(m, &reply.head, nullptr);
	m_freem(m);
	return res;
}

rts_ifdsm
dev_req(int op)
{
	auto r = request_of<rts_ifdsm>(RTS_IFDS_VERSION, RTS_IFDS_TYPE, uint8_t(op), 808);
	r.name_len = 8;
	return r;
}

ifd *
local_ifd()
{
	return ifd_find(".local.", 7);
}

TEST(InterfaceStatistics, DeviceRequestsRefusedInOrder)
{
	struct {
		const char *what;
		void (*edit)(rts_ifdsm &);
		int msglen;
		int error;
	} cases[] = {
		{"fixed part beyond the message", [](rts_ifdsm &r) { r.hdr.rtm_fixlen = 80; }, 60,
		    EMSGSIZE},
		{"message shorter than the version's", [](rts_ifdsm &) {}, 48, EMSGSIZE},
		{"fixed part short of the version's", [](rts_ifdsm &r) { r.hdr.rtm_fixlen = 48; },
		    -1, EINVAL},
		{"old version, fixed part under 24", [](rts_ifdsm &r) {
			r.hdr.rtm_version = 88;
			r.hdr.rtm_fixlen = 20;
		}, -1, EINVAL},
		{"a block past the end", [](rts_ifdsm &r) { r.len_b[1] = 4; }, -1, EMSGSIZE},
		{"change", [](rts_ifdsm &r) { r.hdr.rtm_op = 2; }, -1, EOPNOTSUPP},
		{"counted without the masked bit", [](rts_ifdsm &r) { r.rq_flags = 2; }, -1, EINVAL},
		{"masked without the counted bit", [](rts_ifdsm &r) {
			r.rq_flags = 1;
			r.rq_count = 5;
		}, -1, EINVAL},
		{"masked with no count", [](rts_ifdsm &r) {
			r.rq_flags = 3;
			r.rq_count = 1024;
		}, -1, EINVAL},
		{"media counters nobody keeps", [](rts_ifdsm &r) { r.kind = 2; }, -1,
		    EPROTONOSUPPORT},
	};
	for (const auto &c : cases) {
		rts_ifdsm r = dev_req(4);
		c.edit(r);
		msglist reply;
		EXPECT_EQ(send_plain(rts_ifdsmproc, r, ".local.", reply, c.msglen), c.error) << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
	}
	// A masked request with a good count is served.
	rts_ifdsm r = dev_req(4);
	r.rq_flags = 3;
	r.rq_count = 7;
	msglist reply;
	ASSERT_EQ(send_plain(rts_ifdsmproc, r, ".local.", reply), -1);
	EXPECT_EQ(mtod<rts_ifdsm *>(reply.head)->rq_count, 0);	// no context without a socket
	msglist none;
	EXPECT_EQ(send_plain(rts_ifdsmproc, dev_req(4), "nosuch0", none), ENOENT);
}

TEST(InterfaceStatistics, DeviceReplyCarriesCountersAndTheClearsBaseline)
{
	ifd *d = local_ifd();
	ASSERT_NE(d, nullptr);
	void *saved = d->ifd_snapshot;
	d->ifd_snapshot = nullptr;
	memset(d->ifd_counters, 0x11, sizeof(d->ifd_counters));
	memset(d->ifd_counters1, 0x22, sizeof(d->ifd_counters1));
	memset(d->ifd_counters2, 0x33, sizeof(d->ifd_counters2));
	{
		msglist reply;
		ASSERT_EQ(send_plain(rts_ifdsmproc, dev_req(4), ".local.", reply), -1);
		auto *m = mtod<rts_ifdsm *>(reply.head);
		const uint8_t *p = reinterpret_cast<const uint8_t *>(m);
		// Name (2 words), counters, extra blocks; no baselines yet.
		EXPECT_EQ(m->hdr.rtm_msglen, 52u + 8 + 140 + 48 + 24);
		EXPECT_EQ(uint32_t(m_pkthdr(reply.head).len), m->hdr.rtm_msglen);
		EXPECT_EQ(m->hdr.rtm_seq, 808u);
		EXPECT_EQ(m->hdr.rtm_version, RTS_IFDS_VERSION);
		EXPECT_EQ(m->name_len, 8);
		EXPECT_STREQ(reinterpret_cast<const char *>(p + 52), ".local.");
		EXPECT_EQ(m->len140[0], 140);
		EXPECT_EQ(m->len140[1], 0);
		EXPECT_EQ(p[60], 0x11);
		EXPECT_EQ(p[60 + 140], 0x22);
		EXPECT_EQ(p[60 + 140 + 48], 0x33);
	}
	msglist cleared;
	ASSERT_EQ(send_plain(rts_ifdsmproc, dev_req(6), ".local.", cleared), 0);
	EXPECT_EQ(cleared.count(), 0);
	ASSERT_NE(d->ifd_snapshot, nullptr);
	memset(d->ifd_counters, 0x44, sizeof(d->ifd_counters));
	{
		msglist reply;
		ASSERT_EQ(send_plain(rts_ifdsmproc, dev_req(4), ".local.", reply), -1);
		auto *m = mtod<rts_ifdsm *>(reply.head);
		const uint8_t *p = reinterpret_cast<const uint8_t *>(m);
		if_stats_desc desc;
		ifd *out = nullptr;
		ASSERT_EQ(ifd_getstats(nullptr, 4, d->ifd_index, 0, nullptr, 0, &desc, &out), 0);
		EXPECT_EQ(out, d);
		EXPECT_EQ(m->hdr.rtm_msglen, rts_ifdsmlen(d, &desc));
		EXPECT_EQ(m->hdr.rtm_msglen, 52u + 8 + 2 * (140 + 48 + 24));
		EXPECT_EQ(m->len140[1], 140);
		EXPECT_EQ(p[60], 0x44);		// current
		EXPECT_EQ(p[60 + 140], 0x11);	// the baseline from the clear
		EXPECT_EQ(p[60 + 280], 0x22);
	}
	free(d->ifd_snapshot, M_IFSTAT);
	d->ifd_snapshot = saved;
	memset(d->ifd_counters, 0, sizeof(d->ifd_counters));
	memset(d->ifd_counters1, 0, sizeof(d->ifd_counters1));
	memset(d->ifd_counters2, 0, sizeof(d->ifd_counters2));
}

rts_iflsm
unit_req(int op, uint32_t iflidx, int kind)
{
	auto r = request_of<rts_iflsm>(RTS_IFLS_VERSION, RTS_IFLS_TYPE, uint8_t(op));
	r.ifl_index = iflidx;
	r.kind = uint8_t(kind);
	return r;
}

TEST(InterfaceStatistics, UnitClearsByKind)
{
	ifl *l = ifl_by_index(1);
	ASSERT_NE(l, nullptr);
	ASSERT_EQ(l->ifl_counters, nullptr);
	static uint8_t own[140];
	memset(own, 0x5a, sizeof(own));
	l->ifl_counters = own;
	struct {
		int kind;
		int result;
		bool baseline;
	} cases[] = {
		{3, 0, false},		// nothing of that kind: consumed, no reply
		{2, EOPNOTSUPP, false},	// no second counter block
		{1, 0, true},
		{0, EOPNOTSUPP, true},	// kind 1 cleared, then kind 2 has none
	};
	for (const auto &c : cases) {
		msglist reply;
		EXPECT_EQ(send_plain(rts_iflsmproc, unit_req(6, 1, c.kind), nullptr, reply), c.result)
		    << c.kind;
		EXPECT_EQ(reply.count(), 0);
		EXPECT_EQ(l->ifl_counters_base != nullptr, c.baseline) << c.kind;
	}
	msglist reply;
	ASSERT_EQ(send_plain(rts_iflsmproc, unit_req(4, 1, 0), nullptr, reply), -1);
	auto *m = mtod<rts_iflsm *>(reply.head);
	const uint8_t *p = reinterpret_cast<const uint8_t *>(m);
	EXPECT_EQ(m->ifl_index, 1u);
	EXPECT_EQ(m->hdr.rtm_msglen, 64u + 8 + 280);
	EXPECT_EQ(m->len140[0], 140);
	EXPECT_EQ(m->len140[1], 140);
	EXPECT_EQ(p[72], 0x5a);
	EXPECT_EQ(p[72 + 140], 0x5a);
	msglist refused;
	EXPECT_EQ(send_plain(rts_iflsmproc, unit_req(4, 0xfffff, 0), nullptr, refused), ENOENT);
	free(l->ifl_counters_base, M_IFSTAT);
	l->ifl_counters_base = nullptr;
	l->ifl_counters = nullptr;
}

TEST(InterfaceStatistics, FamilyStatisticsAreReadOnly)
{
	auto r = request_of<rts_iffsm>(RTS_IFFS_VERSION, RTS_IFFS_TYPE, 0);
	r.ifl_index = 1;
	r.family = 50;
	const struct {
		int op;
		uint8_t family;
		int error;
	} cases[] = {{6, 50, EOPNOTSUPP}, {2, 50, EOPNOTSUPP}, {4, 2, EOPNOTSUPP}, {4, 50, ENOENT}};
	for (const auto &c : cases) {
		r.hdr.rtm_op = uint8_t(c.op);
		r.family = c.family;
		msglist reply;
		EXPECT_EQ(send_plain(rts_iffsmproc, r, nullptr, reply), c.error) << c.op;
	}
	r.hdr.rtm_op = 4;
	r.len68 = 68;	// a block the message does not hold
	msglist reply;
	EXPECT_EQ(send_plain(rts_iffsmproc, r, nullptr, reply), EMSGSIZE);
}

// A VPLS family whose procedure fills the counter block and an extra block.
uint8_t iffs_extra[6] = {1, 2, 3, 4, 5, 6};
int
iffs_vpls_stats(iff *, int, void *desc)
{
	auto *d = static_cast<iff_stats_desc *>(desc);
	memset(d->counters, 0x68, sizeof(d->counters));
	d->extra = iffs_extra;
	d->extra_len = sizeof(iffs_extra);
	return 0;
}

TEST(InterfaceStatistics, FamilyStatisticsFromTheFamilysProcedure)
{
	static const iff_procs procs = {.stats = iffs_vpls_stats};
	ifl *l = ifl_by_index(1);
	ASSERT_NE(l, nullptr);
	iff f{};
	f.iff_af = AF_VPLS;
	f.iff_proc = &procs;
	iff_add(l, &f);
	auto r = request_of<rts_iffsm>(RTS_IFFS_VERSION, RTS_IFFS_TYPE, 4, 70);
	r.ifl_index = 1;
	r.family = AF_VPLS;
	r.kind = IFSTAT_KIND_KERNEL;
	msglist refused;
	EXPECT_EQ(send_plain(rts_iffsmproc, r, nullptr, refused), EOPNOTSUPP);	// kind 2 only
	r.kind = IFSTAT_KIND_MEDIA;
	msglist reply;
	ASSERT_EQ(send_plain(rts_iffsmproc, r, nullptr, reply), -1);
	auto *m = mtod<rts_iffsm *>(reply.head);
	const uint8_t *p = reinterpret_cast<const uint8_t *>(m);
	EXPECT_EQ(m->hdr.rtm_type, RTS_IFFS_TYPE);
	EXPECT_EQ(m->hdr.rtm_seq, 70u);
	EXPECT_EQ(m->hdr.rtm_msglen, 48u + 68 + 8);
	EXPECT_EQ(uint32_t(m_pkthdr(reply.head).len), m->hdr.rtm_msglen);
	EXPECT_EQ(m->ifl_index, 1u);
	EXPECT_EQ(m->unit, l->ifl_unit);
	EXPECT_EQ(m->ifd_index, l->ifl_ifd->ifd_index);
	EXPECT_EQ(m->family, AF_VPLS);
	EXPECT_EQ(m->len68, 68);
	EXPECT_EQ(m->extra_len, 6);
	EXPECT_EQ(p[48], 0x68);
	EXPECT_EQ(p[48 + 67], 0x68);
	EXPECT_EQ(p[48 + 68 + 5], 6);
	EXPECT_EQ(p[48 + 68 + 6], 0);	// padded
	// The chain builder writes the same bytes.
	mbuf *chain = nullptr;
	iff_stats_desc desc;
	iff *out = nullptr;
	ASSERT_EQ(iff_getstats(nullptr, 4, 1, IFSTAT_KIND_MEDIA, &desc, AF_VPLS, &out), 0);
	ASSERT_EQ(rts_iffsmput_chain(4, RTS_IFFS_TYPE, 70, IFSTAT_KIND_MEDIA, out, 0, &desc,
	    rts_iffsmlen(out, &desc), &chain), 0);
	std::vector<uint8_t> b(m->hdr.rtm_msglen);
	m_copydata(chain, 0, int(b.size()), b.data());
	EXPECT_EQ(memcmp(b.data(), p, b.size()), 0);
	rts_free_mbuf_pktlist(chain);
	iff_remove(&f);
}

} // namespace
} // namespace msgtest
