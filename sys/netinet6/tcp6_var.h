#pragma once
// TCP's row of the IPv6 protocol switch: the user requests of IPv6 TCP
// sockets (netinet/tcp for the protocol itself).

namespace kernel {

struct pr_usrreqs;
struct socket;
struct sockopt;
extern pr_usrreqs tcp6_usrreqs;
// Options of level IPPROTO_IPV6 go to the IPv6 layer, the rest to TCP's.
[[nodiscard]] int tcp6_ctloutput(socket *so, sockopt *sopt);

} // namespace kernel
