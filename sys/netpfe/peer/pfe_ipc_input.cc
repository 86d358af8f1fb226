// Received transmission units: every length a peer sends is checked
// against the unit before a message is handed on, and messages are
// dispatched by IPC type to the handler of their family.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

static pfe_ipc_handler_t pfe_ipc_handlers[IPC_NTYPES];

int
pfe_ipc_unit_walk(const uint8_t *unit, uint32_t len,
    int (*fn)(void *arg, const ipc_msg_hdr *hdr, const uint8_t *payload, uint32_t plen),
    void *arg)
{
	if (len < sizeof(ipc_msg_hdr))
		return EINVAL;
	if (be16_get(unit) != IPC_MSG_TYPE_HEADER)
		return EINVAL;
	uint32_t body = be16_get(unit + 4);
	if (body > len - sizeof(ipc_msg_hdr))
		return EINVAL;
	uint32_t off = sizeof(ipc_msg_hdr), end = off + body;
	while (off < end) {
		if (end - off < sizeof(ipc_msg_hdr))
			return EINVAL;
		ipc_msg_hdr h;
		h.type = be16_get(unit + off);
		h.subtype = be16_get(unit + off + 2);
		h.length = be16_get(unit + off + 4);
		h.marker = unit[off + 6];
		h.error = unit[off + 7];
		off += sizeof(ipc_msg_hdr);
		// The last message may stop short of its rounded length by the
		// padding; any more is a length past the unit.
		uint32_t plen = h.length;
		if (plen > end - off) {
			if (plen - (end - off) > 3)
				return EINVAL;
			plen = end - off;
		}
		if (fn != nullptr)
			(void)fn(arg, &h, unit + off, plen);
		off += plen;
	}
	return 0;
}

void
pfe_ipc_handler_register(uint16_t type, pfe_ipc_handler_t fn)
{
	if (type < IPC_NTYPES)
		pfe_ipc_handlers[type] = fn;
}

pfe_ipc_handler_t
pfe_ipc_handler_get(uint16_t type)
{
	return type < IPC_NTYPES ? pfe_ipc_handlers[type] : nullptr;
}

namespace {

struct dispatch_ctx {
	pfe_peer *peer;
};

// Through the receive buffer, as a delivered stream's messages go.
int
dispatch_one(void *arg, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	pfe_peer *peer = static_cast<dispatch_ctx *>(arg)->peer;
	if (plen > IF_PFE_MSG_MAX)
		return E2BIG;
	auto *msg = reinterpret_cast<ipc_msg_hdr *>(if_pfe_msg);
	*msg = *h;
	msg->length = uint16_t(plen);
	memcpy(msg + 1, payload, plen);
	return if_pfe_msg_dispatch(peer, peer_index(peer), msg);
}

} // namespace

int
pfe_ipc_dispatch_unit(pfe_peer *peer, const uint8_t *unit, uint32_t len)
{
	dispatch_ctx ctx{peer};
	return pfe_ipc_unit_walk(unit, len, dispatch_one, &ctx);
}

} // namespace kernel
