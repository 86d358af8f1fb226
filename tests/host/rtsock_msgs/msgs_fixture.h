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
#include "netrtsock/rtsock_family.h"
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

inline std::string
str(const uint8_t *p, uint32_t len)
{
	return p && len ? std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), len)) : std::string();
}

} // namespace msgtest
