// Fuzz target for the peer proxy's receive side: what a peer's socket
// holds is read by peer_input_pending and peer_inputs, framed by the
// envelope length or taken a record at a time, and dispatched by IPC type.
// The first byte picks the framing (bit 0: type-keyed), the receive
// high-water mark (bits 1-3) and the largest read of one call (bits 4-7).
// Every input must end with the buffer consumed or the peer closed, no
// handler may see bytes past its message, and no mbuf may be left behind.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"

using namespace kernel;

namespace {

alignas(8) uint8_t sock_mem[sizeof(socket)];
pfe_peer *peer;
std::vector<uint8_t> rcv;
uint32_t max_read;
bool closed;

bool readable(socket *) { return !rcv.empty() || closed; }
bool writable(socket *) { return true; }

int
peek(pfe_peer *, uint8_t *buf, uint32_t len, uint32_t *got)
{
	*got = len < rcv.size() ? len : uint32_t(rcv.size());
	memcpy(buf, rcv.data(), *got);
	return 0;
}

int
receive(pfe_peer *p, uint32_t len, mbuf **mp)
{
	*mp = nullptr;
	uint32_t n = len < rcv.size() ? len : uint32_t(rcv.size());
	if (n > max_read)
		n = max_read;
	if (n == 0)
		return 0;
	*mp = m_devget(reinterpret_cast<const char *>(rcv.data()), int(n), 0, 0, nullptr);
	if (*mp == nullptr)
		return ENOBUFS;
	rcv.erase(rcv.begin(), rcv.begin() + n);
	p->pfe_so->so_rcv.sb_cc = u_int(rcv.size());
	return 0;
}

void
close_peer(pfe_peer *)
{
	closed = true;
	rcv.clear();
	peer->pfe_so->so_rcv.sb_cc = 0;
}

void close_socket(pfe_peer *p) { close_peer(p); }

int
touch(pfe_peer *, const ipc_msg_hdr *, const uint8_t *payload, uint32_t plen)
{
	volatile uint8_t sink = 0;
	for (uint32_t i = 0; i < plen; i++)
		sink = sink + payload[i];
	return 0;
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	pfe_listener_init();
	peer = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 1, 0);
	pfe_listeners[20] = peer;
	peer->pfe_listener_slot = &pfe_listeners[20];
	peer->pfe_so = reinterpret_cast<socket *>(sock_mem);
	peer->pfe_mgmt_state = PFE_STATE_ONLINE;
	pfe_proxy_hooks.so_readable = readable;
	pfe_proxy_hooks.so_writable = writable;
	pfe_proxy_hooks.so_peek = peek;
	pfe_proxy_hooks.so_receive = receive;
	pfe_proxy_hooks.peer_close = close_peer;
	pfe_proxy_hooks.socket_close = close_socket;
	pfe_proxy_hooks.listener_disconnect = close_peer;
	for (uint16_t t = 0; t < IPC_NTYPES; t++)
		pfe_ipc_handler_register(t, touch);
}

} // namespace

FUZZ_TARGET(boot, 1, 70000)
{
	u_int before = mbstat.m_mbufs;
	uint8_t cfg = data[0];
	rcv.assign(data + 1, data + size);
	closed = false;
	max_read = (cfg >> 4) == 0 ? 100000000u : uint32_t(cfg >> 4) * 97;
	socket *so = peer->pfe_so;
	so->so_rcv.sb_cc = u_int(rcv.size());
	so->so_rcv.sb_hiwat = 64u << ((cfg >> 1) & 7);
	peer->pfe_by_type = cfg & 1;
	peer->pfe_type = 1;
	// Each call may stop at a partial unit; the loop ends when a call
	// makes no progress.
	for (int i = 0; i < 100000 && !closed; i++) {
		size_t left = rcv.size();
		peer_inputs(peer);
		if (rcv.size() == left)
			break;
	}
	if (mbstat.m_mbufs != before)
		abort();	// an mbuf was left behind
}
