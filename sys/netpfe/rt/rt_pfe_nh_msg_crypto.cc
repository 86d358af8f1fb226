// The crypto next hop's message: an engine that encrypts needs to know
// which encrypting next hop a crypto next hop stands for and which
// security association it names.

#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/rt/rt_pfe_nh_msg_var.h"
#include "net/rnh/rnh.h"
#include "netinet/ipsec/in_ipsec.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

int
rt_msg_add_crypto_nh(pfe_peer *peer, uint32_t index, rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_CRYPTO)
		return EINVAL;
	if (!nh_msg::takes(peer, NH_IPC_ADD_CRYPTO))
		return 0;
	const auto *c = reinterpret_cast<const ipsec_crypto_rnh *>(nh);
	// The name is kept NUL-terminated; never read past its array.
	uint32_t len = uint32_t(strnlen(c->sa_name, sizeof c->sa_name - 1));
	auto *m = nh_msg::build<nh_ipc_crypto>(peer, NH_IPC_ADD_CRYPTO,
	    uint32_t(sizeof(nh_ipc_crypto) + len + 1));
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(index);
	m->encrypt_index = be32(c->encrypt_nh != nullptr ? c->encrypt_nh->rnh_index : 0);
	m->name_len = uint8_t(len + 1);
	memcpy(m->name, c->sa_name, len);
	return peer_send(peer, m);
}

} // namespace kernel
