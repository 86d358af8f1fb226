#pragma once
// IPv4 as the GRE and IP-IP units' outer and inner layer.

namespace kernel {

struct sockaddr;
struct if_tunnel_ip4_ops;
struct ifl;
struct iff;
struct iff_config_req;

// Sets what the tunnel units ask of IPv4; from IPv4's start-up.
void in_tunnel_attach();
const if_tunnel_ip4_ops *in_tunnel_ops();
// Too-big reports of protocols 47 and 4/41.
void gre_ctlinput(int cmd, sockaddr *sa, void *arg);
void ipip_ctlinput(int cmd, sockaddr *sa, void *arg);
// The IPv4 family of a GRE or IP-IP unit: operations 1 add, 2 change,
// 3 delete (the binding of the tunnel link for family 2).
int in_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

} // namespace kernel
