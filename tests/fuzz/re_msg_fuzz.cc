// Fuzz target for the routing engines' control messages (IPC type 20) as
// the master receives them. The first byte picks the sender (bits 0-1: the
// backup, a forwarding engine, another routing engine, none), the
// backup's acknowledgement mode (bit 2) and the strict replication setting
// (bit 3); the next two bytes are the subtype; the rest is the payload. A
// message must never stop the kernel, and cookies must never be followed.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

pfe_peer *backup, *engine, *lcc;
const rts_ifstate_client_methods quiet = {nullptr, nullptr, nullptr};

pfe_peer *
make(uint32_t pclass, uint32_t type, uint32_t index)
{
	pfe_peer *p = pfe_peer_alloc(pclass, type, index);
	if (p == nullptr)
		abort();
	p->pfe_type = type;
	p->pfe_index = index;
	p->pfe_mgmt_state = PFE_STATE_ONLINE;
	pfe_listeners[index] = p;
	p->pfe_listener_slot = &pfe_listeners[index];
	const uint64_t interests = 1ull << IFS_TYPE_COMMIT | 1ull << IFS_TYPE_COMMIT_PROPOSAL;
	if (rts_ifstate_client_open(&p->pfe_ifs_client, IFSTATE_CLIENT_PFE, interests, 0, 0, 0,
		"fuzz") != 0)
		abort();
	return p;
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	rts_ifstate_init(44, 4);
	rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &quiet);
	pfe_listener_init();
	pfe_peer_init();
	pfe_commit_init(nullptr);
	pfe_commit_relay_init(nullptr);
	backup = make(PFE_PEER_CLASS_RE, 7, 1);
	engine = make(PFE_PEER_CLASS_PFE, 11, 2);
	lcc = make(PFE_PEER_CLASS_RE, 12, 3);
	slave_peer = backup;
	rts_slave_ack_proposal_attach(backup, 0x00050002);
	rts_commit_proposal_attach(engine, 0x00010002);
}

} // namespace

FUZZ_TARGET(boot, 3, 4096)
{
	pfe_peer *senders[4] = {backup, engine, lcc, nullptr};
	pfe_peer *from = senders[data[0] & 3];
	backup->pfe_compressed_ack = (data[0] >> 2) & 1;
	replication_error_threshold_bkup = replication_error_threshold_lcc = (data[0] >> 3) & 1;
	ipc_msg_hdr h = {};
	h.type = IPC_MSG_TYPE_RE;
	h.subtype = uint16_t(data[1] | data[2] << 8);
	h.length = uint16_t(size - 3);
	// The payload in a buffer of its own size: a read past it is caught.
	auto *payload = static_cast<uint8_t *>(std::malloc(size - 3 ? size - 3 : 1));
	memcpy(payload, data + 3, size - 3);
	(void)re_msg_handler(from, &h, payload, uint32_t(size - 3));
	std::free(payload);
	// Whatever it did, the backup's pair is still its own.
	if (backup->pfe_slave_ack_proposal_ifstate == nullptr)
		abort();
}
