#pragma once
// TCP's row of the IPv6 protocol switch: the user requests of IPv6 TCP
// sockets (netinet/tcp for the protocol itself).

namespace kernel {

struct pr_usrreqs;
extern pr_usrreqs tcp6_usrreqs;

} // namespace kernel
