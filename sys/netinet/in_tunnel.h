#pragma once
// IPv4 as the GRE and IP-IP units' outer and inner layer.

namespace kernel {

struct sockaddr;
struct if_tunnel_ip4_ops;

// Sets what the tunnel units ask of IPv4; from IPv4's start-up.
void in_tunnel_attach();
const if_tunnel_ip4_ops *in_tunnel_ops();
// Too-big reports of protocols 47 and 4/41.
void gre_ctlinput(int cmd, sockaddr *sa, void *arg);
void ipip_ctlinput(int cmd, sockaddr *sa, void *arg);

} // namespace kernel
