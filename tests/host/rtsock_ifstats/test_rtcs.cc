// Route-class statistics requests: the checks in their order, the class
// and interface lookups, what is asked of the forwarding engines, and the
// three reply shapes built from their records.

#include <string>
#include <vector>

#include "../rtsock_msgs/msgs_fixture.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/dfw/dfw_store.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_rtcs_msg.h"
#include "sys/errno.h"

namespace rtcs_test {

using msgtest::msglist;
using kernel::mbuf;
using kernel::EAGAIN;
using kernel::EINVAL;
using kernel::EMSGSIZE;
using kernel::ENOENT;
using kernel::EOPNOTSUPP;

// What the engines were asked, and the records they answer with.
struct rtcs_engines {
	// One string per engine call, in call order: the verb, then kind, class, interface index and
	// family, and for a get the flags. Tests compare whole strings, so a change of this layout
	// breaks their expectations.
	std::vector<std::string> asked;
	std::vector<kernel::rtcs_pfe_rec> recs;
	int answer = 0;
	// The engine callbacks are plain functions with no context argument, so they reach the running
	// test's object through this pointer. setup() sets it and TearDown() clears it.
	static rtcs_engines *cur;

	static int get(int kind, uint16_t cls, uint32_t ifl, int af, uint16_t flags, mbuf **out,
	    kernel::iff *)
	{
		cur->asked.push_back("get " + std::to_string(kind) + " " + std::to_string(cls) + " " +
		    std::to_string(ifl) + " " + std::to_string(af) + " " + std::to_string(flags));
		if (cur->answer != 0)
			return cur->answer;
		// Both lengths start at 0, so the chain holds the records and nothing else. With recs
		// empty the get still succeeds but hands back no bytes, which is the short answer
		// InterfaceTotalAndClears relies on.
		mbuf *m = kernel::m_gethdr(kernel::M_DONTWAIT, kernel::MT_DATA);
		m_pkthdr(m).len = 0;
		m->len = 0;
		for (const auto &r : cur->recs)
			if (!kernel::m_append(m, sizeof(r), reinterpret_cast<const char *>(&r)))
				ADD_FAILURE() << "append";
		*out = m;
		return 0;
	}
	static int clear(int kind, uint16_t cls, uint32_t ifl, int af, kernel::iff *)
	{
		cur->asked.push_back("clear " + std::to_string(kind) + " " + std::to_string(cls) +
		    " " + std::to_string(ifl) + " " + std::to_string(af));
		return cur->answer;
	}
};
rtcs_engines *rtcs_engines::cur;

kernel::rtcs_pfe_rec
rtcs_rec(uint16_t cls, uint8_t fill)
{
	kernel::rtcs_pfe_rec r = {};
	r.rpr_class = cls;
	memset(r.rpr_counters, fill, sizeof(r.rpr_counters));
	return r;
}

constexpr int RTCS_AF = 33;

class RouteClassStats : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// The suite's setup can run again in one process, for example when tests are repeated,
		// while the ifstate registration is to happen once.
		static bool registered;
		if (!registered) {
			if (kernel::rts_ifstate_client_types == nullptr)
				kernel::rts_ifstate_init(44, 4);
			kernel::rts_ntbl_ifstate_init(nullptr);
		}
		registered = true;
	}
	void SetUp() override
	{
		try { setup(); } catch (const kernel::host_panic &p) { FAIL() << p.message; }
	}
	void setup()
	{
		rtcs_engines::cur = &eng;
		saved = kernel::dfw_pfe;
		// Static because kernel::dfw_pfe keeps pointing at the table after setup() returns. The
		// tests need just the last two entries, the route-class get and clear.
		static const kernel::dfw_pfe_ops ops = {nullptr, nullptr, nullptr, nullptr, nullptr,
		    nullptr, nullptr, nullptr, rtcs_engines::get, rtcs_engines::clear};
		kernel::dfw_pfe = &ops;
		l = kernel::ifl_by_index(1);
		ASSERT_NE(l, nullptr);
		fam = {};
		fam.iff_af = RTCS_AF;
		fam.iff_flags = kernel::IFFF_CLASS_A | kernel::IFFF_RPF;
		kernel::iff_add(l, &fam);
		for (const char *n : {"gold", "silver-class"}) {
			uint16_t idx = 0;
			uint32_t nl = uint32_t(strlen(n)), dl = 0;
			const char *name = n;
			const void *data = nullptr;
			// idx goes in as 0 and comes back as the number given to the name, so classes[0] is
			// gold and classes[1] is silver-class.
			ASSERT_EQ(kernel::ntbl_request(1, 1, &idx, &nl, &name, &dl, &data), 0);
			classes.push_back(idx);
		}
	}
	void TearDown() override
	{
		// fam is a member of the test object, so it must leave the interface before the object is
		// destroyed.
		kernel::iff_remove(&fam);
		kernel::dfw_pfe = saved;
		for (uint16_t idx : classes) {
			uint32_t nl = 0, dl = 0;
			const char *name = nullptr;
			const void *data = nullptr;
			EXPECT_EQ(kernel::ntbl_request(3, 1, &idx, &nl, &name, &dl, &data), 0);
		}
		rtcs_engines::cur = nullptr;
	}
	// A get (op 4) or clear (op 6) that is acceptable as it stands: interface 1 by index, the
	// fixture's family, no class. Tests spoil or extend single fields of it.
	kernel::rts_rtcsm req(int op, int kind) const
	{
		kernel::rts_rtcsm r = {};
		r.hdr.rtm_version = kernel::RTS_RTCS_VERSION;
		r.hdr.rtm_type = kernel::RTS_RTCS_TYPE;
		r.hdr.rtm_op = uint8_t(op);
		r.hdr.rtm_seq = 29;
		r.hdr.rtm_fixlen = sizeof(r);
		r.ifl_index = 1;
		r.family = RTCS_AF;
		r.kind = uint8_t(kind);
		return r;
	}
	// Header, class name and device name as a daemon lays them out.
	int send(kernel::rts_rtcsm r, const char *cls, const char *dev, msglist &reply,
	    int msglen = -1)
	{
		std::vector<uint8_t> b(sizeof(r), 0);
		auto add = [&](const char *s, uint8_t *len) {
			if (!s)
				return;
			// The length counts the NUL, while the space taken is rounded up to four bytes:
			// silver-class gives 13 and takes 16.
			size_t n = strlen(s) + 1;
			*len = uint8_t(n);
			size_t at = b.size();
			b.resize(at + ((n + 3) & ~size_t(3)), 0);
			memcpy(b.data() + at, s, n);
		};
		add(cls, &r.class_len);
		add(dev, &r.ifname_len);
		// A msglen given by the caller makes the header disagree with the bytes really sent, such
		// as 40 for a 48-byte record; -1 means the true size.
		r.hdr.rtm_msglen = msglen >= 0 ? uint32_t(msglen) : uint32_t(b.size());
		// Copied last, because add() stores the name lengths in r and the message length is known
		// only after both names.
		memcpy(b.data(), &r, sizeof(r));
		mbuf *m = kernel::m_gethdr(kernel::M_WAITOK, kernel::MT_DATA);
		m->len = 0;
		m_pkthdr(m).len = 0;
		EXPECT_TRUE(kernel::m_append(m, int(b.size()), reinterpret_cast<char *>(b.data())));
		int res = kernel::rts_rtcsmproc(m, &reply.head, nullptr);
		kernel::m_freem(m);
		return res;
	}
	rtcs_engines eng;
	const kernel::dfw_pfe_ops *saved = nullptr;
	kernel::ifl *l = nullptr;
	kernel::iff fam{};
	std::vector<uint16_t> classes;
};

TEST_F(RouteClassStats, RequestsRefusedInOrder)
{
	struct {
		const char *what;
		void (*edit)(kernel::rts_rtcsm &);
		int msglen;
		int error;
	} cases[] = {
		{"shorter than the version's header", [](kernel::rts_rtcsm &) {}, 40, EMSGSIZE},
		{"header longer than the message", [](kernel::rts_rtcsm &r) { r.hdr.rtm_fixlen = 52; },
		    -1, EMSGSIZE},
		{"header under 24", [](kernel::rts_rtcsm &r) {
			r.hdr.rtm_version = 89;
			r.hdr.rtm_fixlen = 20;
		}, -1, EINVAL},
		{"statistics past the end", [](kernel::rts_rtcsm &r) { r.stats_len = 8; }, -1,
		    EMSGSIZE},
		{"over one cluster", [](kernel::rts_rtcsm &r) { r.stats_len = 2048; }, 2100, EMSGSIZE},
		{"add", [](kernel::rts_rtcsm &r) { r.hdr.rtm_op = 1; }, -1, EOPNOTSUPP},
		{"no interface named", [](kernel::rts_rtcsm &r) { r.ifl_index = 0; }, -1, EINVAL},
		{"no such interface", [](kernel::rts_rtcsm &r) { r.ifl_index = 0xfffff; }, -1,
		    ENOENT},
		{"no such class", [](kernel::rts_rtcsm &r) { r.class_index = 99; }, -1, ENOENT},
		{"family not counting destinations", [](kernel::rts_rtcsm &r) { r.kind = 2; }, -1,
		    ENOENT},
		{"no such family", [](kernel::rts_rtcsm &r) { r.family = 34; }, -1, ENOENT},
	};
	for (const auto &c : cases) {
		kernel::rts_rtcsm r = req(4, 1);
		c.edit(r);
		msglist reply;
		EXPECT_EQ(send(r, nullptr, nullptr, reply, c.msglen), c.error) << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
	}
	EXPECT_TRUE(eng.asked.empty());
	// Without the engines' side the counters cannot be had.
	kernel::dfw_pfe = nullptr;
	msglist reply;
	EXPECT_EQ(send(req(4, 1), nullptr, nullptr, reply), EOPNOTSUPP);
}

TEST_F(RouteClassStats, OneClassByNameOnANamedInterface)
{
	eng.recs = {rtcs_rec(classes[1], 0x5c)};
	kernel::rts_rtcsm r = req(4, 1);
	// Index 0 leaves the interface to be found by device name and unit.
	r.ifl_index = 0;
	r.unit = l->ifl_unit;
	msglist reply;
	// -1 goes with a reply in the list; requests that succeed without one give 0.
	ASSERT_EQ(send(r, "silver-class", l->ifl_ifd->ifd_name, reply), -1);
	ASSERT_EQ(eng.asked.size(), 1u);
	// Kind 1 of the request reaches the engines as 9, and the class name as its number.
	EXPECT_EQ(eng.asked[0], "get 9 " + std::to_string(classes[1]) + " 1 33 0");
	ASSERT_EQ(reply.count(), 1);
	auto *m = mtod<kernel::rts_rtcsm *>(reply.head);
	const uint8_t *p = reinterpret_cast<const uint8_t *>(m);
	uint32_t dlen = uint32_t(strlen(l->ifl_ifd->ifd_name)) + 1;
	EXPECT_EQ(m->hdr.rtm_type, kernel::RTS_RTCS_TYPE);
	EXPECT_EQ(m->hdr.rtm_seq, 29u);
	EXPECT_EQ(m->kind, kernel::RTCS_STATS_SOURCE);
	EXPECT_EQ(m->ifl_index, 1u);
	EXPECT_EQ(m->class_index, classes[1]);
	EXPECT_EQ(m->family, RTCS_AF);
	EXPECT_EQ(m->class_len, 13);
	EXPECT_EQ(m->ifname_len, dlen);
	EXPECT_EQ(m->stats_len, 24);
	// 48 bytes of header, the class name padded to 16, the padded device name and 24 of counters.
	// A device name of 7 characters would have dlen 8 and make 96.
	EXPECT_EQ(m->hdr.rtm_msglen, 48 + 16 + ((dlen + 3) & ~3u) + 24);
	EXPECT_EQ(uint32_t(m_pkthdr(reply.head).len), m->hdr.rtm_msglen);
	EXPECT_STREQ(reinterpret_cast<const char *>(p + 48), "silver-class");
	EXPECT_STREQ(reinterpret_cast<const char *>(p + 64), l->ifl_ifd->ifd_name);
	const uint8_t *stats = p + m->hdr.rtm_msglen - 24;
	for (int i = 0; i < 24; i++)
		EXPECT_EQ(stats[i], 0x5c) << i;
}

TEST_F(RouteClassStats, EveryClassSkipsClassesTheTableLost)
{
	// The engines' order is kept; class 77 is not in the table.
	eng.recs = {rtcs_rec(classes[1], 0x22), rtcs_rec(77, 0x33), rtcs_rec(classes[0], 0x11)};
	kernel::rts_rtcsm r = req(4, 1);
	r.counter_mask = 0x7;
	r.rq_flags = 0x3;
	msglist reply;
	ASSERT_EQ(send(r, nullptr, nullptr, reply), -1);
	// Class 0 asks the engines for all classes at once; the last 3 is rq_flags passed through.
	EXPECT_EQ(eng.asked[0], "get 9 0 1 33 3");
	auto *m = mtod<kernel::rts_rtcsm *>(reply.head);
	EXPECT_EQ(m->kind, kernel::RTCS_STATS_SOURCE_ALL);
	EXPECT_EQ(m->class_len, 0);
	// silver-class: 32 + 12; gold: 32 + 4.
	EXPECT_EQ(m->stats_len, 44 + 36);
	// The reply may be spread over several mbufs, so it is copied flat before the records at its
	// end are read.
	std::vector<uint8_t> b(m->hdr.rtm_msglen);
	kernel::m_copydata(reply.head, 0, int(b.size()), b.data());
	const uint8_t *rec = b.data() + b.size() - m->stats_len;
	EXPECT_EQ(rec[0], 44);
	EXPECT_EQ(rec[1], 0);
	// Length and class number are 16 bits each, low byte first; the 24 counter bytes follow at 4
	// and the name at 28.
	EXPECT_EQ(rec[2] | rec[3] << 8, classes[1]);
	EXPECT_EQ(rec[4], 0x22);
	// The name with its NUL is 13 bytes, so the record is 28 + 13 = 41, rounded up to 44. For gold
	// it is 28 + 5 = 33, rounded up to 36.
	EXPECT_STREQ(reinterpret_cast<const char *>(rec + 28), "silver-class");
	rec += 44;
	EXPECT_EQ(rec[0], 36);
	EXPECT_EQ(rec[2] | rec[3] << 8, classes[0]);
	EXPECT_EQ(rec[27], 0x11);
	EXPECT_STREQ(reinterpret_cast<const char *>(rec + 28), "gold");
}

TEST_F(RouteClassStats, InterfaceTotalAndClears)
{
	// The record's counters are filled past their first 16 bytes too, so the zeros checked below
	// show that a total takes over just those 16.
	kernel::rtcs_pfe_rec t = rtcs_rec(0, 0x7e);
	eng.recs = {t};
	{
		msglist reply;
		ASSERT_EQ(send(req(4, 3), nullptr, nullptr, reply), -1);
		auto *m = mtod<kernel::rts_rtcsm *>(reply.head);
		const uint8_t *p = reinterpret_cast<const uint8_t *>(m);
		EXPECT_EQ(m->kind, kernel::RTCS_STATS_TOTAL);
		const uint8_t *s = p + m->hdr.rtm_msglen - 24;
		EXPECT_EQ(s[15], 0x7e);	// the two 64-bit counters
		for (int i = 16; i < 24; i++)
			EXPECT_EQ(s[i], 0) << i;	// then 8 zero bytes
	}
	// A short answer is refused; a later one is no error and no reply.
	eng.recs.clear();
	{
		msglist reply;
		EXPECT_EQ(send(req(4, 3), nullptr, nullptr, reply), EINVAL);
		EXPECT_EQ(reply.count(), 0);
	}
	eng.answer = EAGAIN;
	{
		msglist reply;
		EXPECT_EQ(send(req(4, 3), nullptr, nullptr, reply), 0);
		EXPECT_EQ(reply.count(), 0);
	}
	eng.answer = 0;
	kernel::rts_rtcsm c = req(6, 1);
	c.class_index = classes[0];
	msglist reply;
	EXPECT_EQ(send(c, nullptr, nullptr, reply), 0);
	EXPECT_EQ(reply.count(), 0);
	EXPECT_EQ(eng.asked.back(), "clear 9 " + std::to_string(classes[0]) + " 1 33");
	// The engines to ask must know the class's record too.
	EXPECT_EQ(kernel::rtcs_get_ifs_for_stats_request(9, classes[0]),
	    kernel::ntbl_get_ifstate(1, classes[0]));
	EXPECT_EQ(kernel::rtcs_get_ifs_for_stats_request(11, classes[0]), nullptr);
}

} // namespace rtcs_test
