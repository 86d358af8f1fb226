#pragma once
// UDP over IPv6: the row of the IPv6 protocol switch. IPv6 and IPv4 UDP
// share one table of blocks (udbinfo), one set of counters and the
// buffer sizes (netinet/udp/udp_var.h). An IPv6 socket that is not IPv6
// only binds, connects and sends to v4-mapped addresses through the IPv4
// requests.

#include "sys/types.h"

namespace kernel {

struct inpcb;
struct mbuf;
struct pr_usrreqs;
struct sockaddr;
struct thread;

extern pr_usrreqs udp6_usrreqs;

// The header walk's input: IP6_INPUT_TAKEN when delivered, else
// IP6_INPUT_DROPPED (dropped or answered); the packet is consumed.
int udp6_input(mbuf **mp, int *offp, int proto);
// Sends one datagram; m and control are consumed on every path. Takes
// the table's lock and the block's.
[[nodiscard]] int udp6_output(inpcb *inp, mbuf *m, sockaddr *addr, mbuf *control, thread *td);
void udp6_ctlinput(int cmd, sockaddr *sa, void *param);

} // namespace kernel
