#pragma once
// Shared helpers of the message-family tests: every built message is sent
// through the IDR codec and decoded again, so a test reads what a daemon
// would read, and a builder whose pointers or lengths are wrong fails there.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "../idl/idl_test_util.h"
#include "../net/net_fixture.h"
#include "idl/envelope_idl.h"
#include "idl/rnh_idl.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_rt_ifstate.h"

namespace msgtest {

using namespace kernel;

// A decoded message; released with the object.
struct decoded {
	rts_msg msg{};
	idltest::counting_alloc a;
	decoded() = default;
	decoded(const decoded &) = delete;
	~decoded()
	{
		if (msg.rmsg_body)
			idr_release_rts_msg_0(&msg, idltest::counting_alloc::release, &a);
	}
	template <typename T> T *body() { return static_cast<T *>(msg.rmsg_body); }
};

// A zeroed request record M with its header: version, type, operation and
// sequence, the fixed part the whole record.
template <typename M>
inline M
request_of(uint8_t version, uint8_t type, uint8_t op, uint32_t seq = 0)
{
	M r{};
	r.hdr.rtm_version = version;
	r.hdr.rtm_type = type;
	r.hdr.rtm_op = op;
	r.hdr.rtm_seq = seq;
	r.hdr.rtm_fixlen = uint16_t(sizeof(M));
	return r;
}

// Encodes the unencoded message at the head of the chain as IDR and decodes
// it back. The type is read from the message's header.
inline bool
roundtrip(mbuf *m, decoded &out)
{
	auto *hdr = mtod<rts_hdr *>(m);
	rts_msg in = {hdr->rtm_type, hdr};
	int32_t n = idr_encode_rts_msg_0(&in, nullptr, 0);
	if (n <= 0)
		return false;
	idltest::bytes buf(static_cast<size_t>(n), 0);
	if (idr_encode_rts_msg_0(&in, buf.data(), uint32_t(n)) != n)
		return false;
	mbuf *c = idltest::chain(buf, 61);
	int32_t r = idr_decode_rts_msg_0(&out.msg, c, 0, n, idltest::counting_alloc::alloc, &out.a);
	idltest::drop(c);
	return r == n;
}

// A reply list freed at the end of the scope.
struct msglist {
	mbuf *head = nullptr;
	~msglist() { rts_free_mbuf_pktlist(head); }
	int count() const { return rts_msglist_count(head); }
	mbuf *at(int i) const
	{
		mbuf *m = head;
		while (m && i-- > 0)
			m = m->nextpkt;
		return m;
	}
};

// A next-hop request of a daemon (sequence 41) on .local..1 in IPv4.
inline rnh_msg
nh_msg(int op, uint8_t type, uint32_t index)
{
	rnh_msg m{};
	m.rnhm_hdr.rtm_type = 10;
	m.rnhm_hdr.rtm_version = 96;
	m.rnhm_hdr.rtm_op = uint8_t(op);
	m.rnhm_hdr.rtm_seq = 41;
	m.rnhm_family = 2;
	m.rnhm_type = type;
	m.rnhm_nh_idx.nhx_index = index;
	m.rnhm_ifl_idx.iflx_index = 1;
	return m;
}

// The next hop an add-and-get request made, as its reply names it; null
// when refused.
inline rnh *
nh_added(rnh_msg &m)
{
	msglist reply;
	if (rts_rnhmproc(&m, &reply.head, nullptr) != 0 || reply.count() != 1)
		return nullptr;
	decoded d;
	return roundtrip(reply.head, d) ? rnh_lookup(d.body<rnh_msg>()->rnhm_nh_idx.nhx_index)
					: nullptr;
}

// A unicast next hop of .local..1 added through its message with the
// given flags; null when refused.
inline rnh *
nh_add_unicast(uint8_t flags = 0)
{
	rnh_msg m = nh_msg(8, RNH_UNICAST, 0);
	m.rnhm_flags = flags;
	return nh_added(m);
}

// An object array (kind 104) as the backup engine reads it: every one of
// the route-level slots in order, the given {slot, index} pairs set and
// every other slot 0.
struct obj_slot {
	uint32_t id, idx;
};
inline void
expect_objects(const rts_msg_info *info, const std::vector<obj_slot> &set)
{
	ASSERT_NE(info, nullptr);
	ASSERT_EQ(info->rmi_kind, 104u);
	ASSERT_EQ(info->rmi_u.rmi_tis.tis_count, RTS_RT_OBJSLOTS);
	uint32_t want[RTS_RT_OBJSLOTS] = {};
	for (const obj_slot &s : set)
		want[s.id] = s.idx;
	for (uint32_t i = 0; i < RTS_RT_OBJSLOTS; i++) {
		const auto &e = info->rmi_u.rmi_tis.tis_items[i];
		EXPECT_EQ(e.tii_type, 0u) << i;
		EXPECT_EQ(e.tii_id, i);
		EXPECT_EQ(e.tii_idx, want[i]) << "slot " << i;
	}
}

// Deletes a next hop through its message: the handler's result.
inline int
nh_delete(uint8_t type, uint32_t index)
{
	rnh_msg m = nh_msg(3, type, index);
	msglist none;
	return rts_rnhmproc(&m, &none.head, nullptr);
}

inline std::string
str(const uint8_t *p, uint32_t len)
{
	return p && len ? std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), len)) : std::string();
}

} // namespace msgtest
