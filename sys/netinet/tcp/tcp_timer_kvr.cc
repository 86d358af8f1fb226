// The replication service's close notice and read note: the service
// registers its senders here; without one nothing is replicated to a backup, so there is
// no one to tell.

#include "netinet/tcp/tcp_timer.h"

namespace kernel {

void (*kvr_psrm_async_close_hook)(socket *so, int error);
void (*kvr_psrm_rcvd_hook)(socket *so);

void
kvr_psrm_send_async_close_msg(socket *so, int error)
{
	if (kvr_psrm_async_close_hook != nullptr)
		kvr_psrm_async_close_hook(so, error);
}

} // namespace kernel
