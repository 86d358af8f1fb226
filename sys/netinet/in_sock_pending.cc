// Least forms of the socket-side IPv4 operations while they are being
// built: no multicast. Each owner replaces its block here with the real
// one.

#include "netinet/ip_control.h"

#include "sys/errno.h"

namespace kernel {

int ip_setmoptions(sockopt *, inpcb *, ip_moptions **) { return EOPNOTSUPP; }

void ip_freemoptions(ip_moptions *) {}

} // namespace kernel
