// net.key: the key store's settings from user space. Writes only, and
// privileged (the sysctl layer checks the writer); a read returns nothing,
// so keys never leave the kernel, and nothing here logs them.

#include "netkey/key.h"
#include "netkey/key_db.h"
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

// The key engine's tunables.
SYSCTL_INT(_net_key, 1, debug, CTLFLAG_RW, &keydb::key_tun.debug, 0, "");
SYSCTL_INT(_net_key, 2, spi_trycnt, CTLFLAG_RW, &keydb::key_tun.spi_trycnt, 0, "");
SYSCTL_INT(_net_key, 3, spi_minval, CTLFLAG_RW, &keydb::key_tun.spi_minval, 0, "");
SYSCTL_INT(_net_key, 4, spi_maxval, CTLFLAG_RW, &keydb::key_tun.spi_maxval, 0, "");
SYSCTL_INT(_net_key, 6, larval_lifetime, CTLFLAG_RW, &keydb::key_tun.larval_lifetime, 0, "");
SYSCTL_INT(_net_key, 7, blockacq_count, CTLFLAG_RW, &keydb::key_tun.blockacq_count, 0, "");
SYSCTL_INT(_net_key, 8, blockacq_lifetime, CTLFLAG_RW, &keydb::key_tun.blockacq_lifetime, 0, "");
SYSCTL_INT(_net_key, 9, esp_keymin, CTLFLAG_RW, &keydb::key_tun.esp_keymin, 0, "");
SYSCTL_INT(_net_key, 10, esp_auth, CTLFLAG_RW, &keydb::key_tun.esp_auth, 0, "ESP auth");
SYSCTL_INT(_net_key, 11, ah_keymin, CTLFLAG_RW, &keydb::key_tun.ah_keymin, 0, "");
SYSCTL_INT(_net_key, 12, preferred_oldsa, CTLFLAG_RW, &keydb::key_tun.preferred_oldsa, 0, "");

} // namespace kernel
