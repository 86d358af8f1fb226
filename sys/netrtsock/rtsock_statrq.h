#pragma once
// The preamble the statistics requests of the plain families share: the
// fixed part copied in, the plain length checks, the operations the family
// serves, the flags and count word and the device name; and the scopes, of
// the request and of its statistics context, that the handler runs in.

#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"

namespace kernel {

// The operations a family serves, a bit per operation.
template <typename... Ops>
constexpr uint32_t
rts_op_bits(Ops... ops)
{
	return ((1u << ops) | ...);
}

// Copies in and checks the request of m into *rq: its length checks, with
// varlen(*rq) bytes of variable parts, then its operation against ops (45
// for another). 0 or the error the handler returns.
template <typename Rq, typename Var>
[[nodiscard]] int
rts_statrq_in(mbuf *m, Rq *rq, uint8_t version, uint32_t ops, Var varlen)
{
	if (int error = rts_plain_copy(m, rq, sizeof(Rq)))
		return error;
	const rts_msghdr &h = rq->hdr;
	if (int error = rts_plain_check(h, uint32_t(m_pkthdr(m).len), version, sizeof(Rq),
	    varlen(*rq)))
		return error;
	if (h.rtm_op >= 32 || (ops & (1u << h.rtm_op)) == 0)
		return EOPNOTSUPP;
	return 0;
}

// The flags and count word of a request naming a device, then the name,
// NUL-terminated in name (IFNAMSIZ_IFD + 1 bytes).
template <typename Rq>
[[nodiscard]] int
rts_statrq_name(mbuf *m, const Rq &rq, char *name)
{
	if (int error = rts_statrq_check(uint16_t(rq.rq_flags), rq.rq_count))
		return error;
	return rts_plain_name(m, rq.hdr.rtm_fixlen, rq.name_len, name);
}

// The handler's scopes: the request's (of type, 0 for none) and the
// statistics context of a request of stattype.
class rts_statrq_scope {
public:
	rts_statrq_scope(rtcb *cb, uint8_t type, int op, uint16_t flags, uint16_t count,
	    uint8_t stattype)
	    : ctx_{flags, count, stattype}, request_(cb, type, op, false), stat_(cb, &ctx_)
	{
	}

private:
	rts_pfestat_ctx ctx_;
	rts_request_scope request_;
	rts_pfestat_scope stat_;
};

} // namespace kernel
