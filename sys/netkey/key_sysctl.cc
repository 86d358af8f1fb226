// net.key: the key store's settings from user space. Writes only, and
// privileged (the sysctl layer checks the writer); a read returns nothing,
// so keys never leave the kernel, and nothing here logs them.

#include "netkey/key.h"
#include "netkey/key_var.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

SYSCTL_NODE(_net, OID_AUTO, key, CTLFLAG_RW, nullptr, "Key management");

// One record of type T per write, wiped from the stack after use.
template <typename T, int (*apply)(const T *)>
static int
sysctl_key_write(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr)
		return 0;
	if (req->newlen != sizeof(T))
		return EINVAL;
	T msg;
	int error = SYSCTL_IN(req, &msg, sizeof msg);
	if (error == 0)
		error = apply(&msg);
	key_wipe(&msg, sizeof msg);
	return error;
}

SYSCTL_PROC(_net_key, OID_AUTO, tcp_sa, CTLTYPE_OPAQUE | CTLFLAG_WR, nullptr, 0,
    (sysctl_key_write<key_tcp_sa_msg, key_tcp_sa_apply>), "S,key_tcp_sa_msg",
    "TCP authentication associations (write only)");
SYSCTL_PROC(_net_key, OID_AUTO, keychain, CTLTYPE_OPAQUE | CTLFLAG_WR, nullptr, 0,
    (sysctl_key_write<keychain_msg, keychain_apply>), "S,keychain_msg",
    "TCP authentication key chains (write only)");

} // namespace kernel
