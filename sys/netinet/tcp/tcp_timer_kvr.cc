// The replication service's close notice and read note: the service
// registers its senders here; without one nothing is replicated to a backup, so there is
// no one to tell.

#include "netinet/tcp/tcp_timer.h"

namespace kernel {

void (*kvr_psrm_async_close_hook)(socket *so, int error);
void (*kvr_psrm_rcvd_hook)(socket *so);
long (*kvr_prl_window_hook)(socket *so);

long
kvr_tcp_window_bound(socket *so, long space)
{
	if (so == nullptr || so->so_kvr == nullptr || kvr_prl_window_hook == nullptr)
		return space;
	long bound = kvr_prl_window_hook(so);
	return bound >= 0 && bound < space ? bound : space;
}

void
kvr_psrm_send_async_close_msg(socket *so, int error)
{
	if (kvr_psrm_async_close_hook != nullptr)
		kvr_psrm_async_close_hook(so, error);
}

} // namespace kernel
