// Interface route-table binding messages: the record's checks and header,
// and a binding set, read and cleared through the message.

#include "../rtsock_msgs/msgs_fixture.h"
#include "netrtsock/rtsock_ifrtb.h"
#include "sys/errno.h"

#include <string>
#include <vector>

namespace msgtest {
namespace {

rts_ifrtbm
binding(int op, uint32_t ifl, uint16_t table, uint8_t af)
{
	rts_ifrtbm r{};
	r.hdr.rtm_version = RTS_IFRTB_VERSION;
	r.hdr.rtm_type = RTS_IFRTB_TYPE;
	r.hdr.rtm_op = uint8_t(op);
	r.hdr.rtm_msglen = sizeof(r);
	r.hdr.rtm_seq = 4242;
	r.hdr.rtm_fixlen = sizeof(r);
	r.ifl_index = ifl;
	r.table = table;
	r.family = af;
	return r;
}

int
send(const rts_ifrtbm &r, int len, msglist &reply)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	memcpy(m->data, &r, sizeof(r));
	m->len = len;
	m_pkthdr(m).len = len;
	int res = rts_ifrtbmproc(m, &reply.head, nullptr);
	m_freem(m);
	return res;
}

TEST(TableBinding, RequestsRefused)
{
	struct {
		const char *what;
		void (*edit)(rts_ifrtbm &);
		int len;
		int error;
	} cases[] = {
		{"short message", [](rts_ifrtbm &r) { r.hdr.rtm_msglen = 32; }, 32, EMSGSIZE},
		{"frame short of its length", [](rts_ifrtbm &) {}, 30, EMSGSIZE},
		{"short fixed part", [](rts_ifrtbm &r) { r.hdr.rtm_fixlen = 30; }, 36, EINVAL},
		{"old version under the header", [](rts_ifrtbm &r) {
			r.hdr.rtm_version = 87;
			r.hdr.rtm_fixlen = 20;
		}, 36, EINVAL},
		{"add-and-get", [](rts_ifrtbm &r) { r.hdr.rtm_op = 8; }, 36, EOPNOTSUPP},
		{"change-and-get", [](rts_ifrtbm &r) { r.hdr.rtm_op = 9; }, 36, EOPNOTSUPP},
		{"family 0", [](rts_ifrtbm &r) { r.family = 0; }, 36, ENOPROTOOPT},
		{"family 59", [](rts_ifrtbm &r) { r.family = 59; }, 36, ENOPROTOOPT},
		{"no such table", [](rts_ifrtbm &r) { r.table = 999; }, 36, EDESTADDRREQ},
	};
	for (const auto &c : cases) {
		rts_ifrtbm r = binding(1, 1, 0, 2);
		c.edit(r);
		msglist reply;
		EXPECT_EQ(send(r, c.len, reply), c.error) << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
	}
}

TEST(TableBinding, BindReadAndClear)
{
	msglist none;
	ASSERT_EQ(send(binding(1, 1, 0, 2), 36, none), 0);
	msglist reply;
	ASSERT_EQ(send(binding(4, 1, 0, 2), 36, reply), -1);
	ASSERT_EQ(reply.count(), 1);
	auto *m = mtod<rts_ifrtbm *>(reply.head);
	// The header names the record's own type, version and length.
	EXPECT_EQ(m->hdr.rtm_type, RTS_IFRTB_TYPE);
	EXPECT_EQ(m->hdr.rtm_version, RTS_IFRTB_VERSION);
	EXPECT_EQ(m->hdr.rtm_msglen, 36u);
	EXPECT_EQ(m->hdr.rtm_fixlen, 36);
	EXPECT_EQ(m->hdr.rtm_seq, 4242u);
	EXPECT_EQ(m->ifl_index, 1u);
	EXPECT_EQ(m->table, 0);
	EXPECT_EQ(m->family, 2);
	EXPECT_EQ(m_pkthdr(reply.head).len, 36);
	msglist del;
	ASSERT_EQ(send(binding(3, 1, 0, 2), 36, del), 0);
	msglist gone;
	EXPECT_EQ(send(binding(4, 1, 0, 2), 36, gone), ENOENT);
}

// What the route layer tells the binding listeners.
std::vector<std::string> told;
void
ifrtb_told(int op, uint8_t af, uint32_t iflidx, rtb *t)
{
	told.push_back(std::to_string(op) + " " + std::to_string(af) + " " + std::to_string(iflidx) +
	    " " + (t != nullptr ? std::to_string(t->rtb_index) : std::string("none")));
}

TEST(TableBinding, ChangesReachTheListeners)
{
	rt_report_hooks hooks = {};
	hooks.ifrtbreport = ifrtb_told;
	const rt_report_hooks *saved = rt_reports;
	rt_reports = &hooks;
	told.clear();
	msglist none;
	ASSERT_EQ(send(binding(1, 1, 0, 2), 36, none), 0);
	ASSERT_EQ(send(binding(2, 1, 1, 2), 36, none), 0);
	EXPECT_EQ(send(binding(1, 1, 77, 2), 36, none), EDESTADDRREQ);
	ASSERT_EQ(send(binding(3, 1, 0, 2), 36, none), 0);
	ASSERT_EQ(send(binding(3, 1, 0, 2), 36, none), 0);	// nothing bound: nothing told
	rt_reports = saved;
	EXPECT_EQ(told, (std::vector<std::string>{"1 2 1 0", "2 2 1 1", "3 2 1 none"}));
}

} // namespace
} // namespace msgtest
