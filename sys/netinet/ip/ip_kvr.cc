// The input hook of session replication: IPv4 and IPv6 input hand each
// local TCP or UDP packet to the replication service's packet layer while
// replication is switched on; without the service the packet is not its
// business.

#include "netinet/in_pending.h"

namespace kernel {

int sctl_kvr_enabled;
int (*kvr_prl_input_hook)(mbuf *m, int af, int hlen, int proto);

int
kvr_prl_peer_msg_handler(mbuf *m, int af, int hlen, int proto)
{
	return kvr_prl_input_hook != nullptr ? kvr_prl_input_hook(m, af, hlen, proto) : 1;
}

} // namespace kernel
