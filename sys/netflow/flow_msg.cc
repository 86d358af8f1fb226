// The flow families' messages out of their flat buffers.

#include "netflow/flow_msg.h"

#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_var.h"
#include "sys/mbuf.h"

namespace kernel {

mbuf *
flow_msg_copy(uint8_t *flat, uint32_t len)
{
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m != nullptr) {
		m_copyback(m, 0, int(len), flat);
		m_pkthdr(m).len = int32_t(len);
	}
	free(flat, M_TEMP);
	return m;
}

void
flow_reply_append(mbuf **reply, mbuf *m)
{
	rtsm_list_append(reply, m);
}

int
flow_deliver_msg(rts_ifstate_ident *ident, rtcb *cb, mbuf *m)
{
	if (m == nullptr)
		return ENOBUFS;
	int error = rts_inputifstate(m, ident, cb);
	if (error != 0)
		m_freem(m);
	return error;
}

} // namespace kernel
