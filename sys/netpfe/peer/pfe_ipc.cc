// PFE IPC messages: names and limits, building and freeing, and the
// per-peer statistics.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_ipc_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_PFEIPC, "pfeipc", "PFE IPC messages");

const char *
pfe_ipc_get_type_string(uint32_t type)
{
	switch (type) {
	case 0: return "Unknown";
	case 1: return "Header";
	case 2: return "Test";
	case 3: return "IF Management";
	case 4: return "Chassis Management";
	case 5: return "Boot";
	case 6: return "NHDB";
	case 7: return "VTREE";
	case 8: return "Quorrel";
	case 15: return "Class of Service";
	case 27: return "Gencfg";
	case 30: return "Async Opaque";
	case 31: return "STP";
	case 32: return "Periodic Packet Management";
	default: return "Undefined";
	}
}

const char *
pfe_ipc_get_error_string(uint32_t code)
{
	static const char *const names[] = {"OK", "Unknown", "Subtype Unknown", "Message Corrupt",
		"Exists Already", "Invalid", "No Memory", "Doesn't Exist", "No IFD", "No IFL"};
	return code < 10 ? names[code] : "Undefined";
}

bool
pfe_ipc_sz_ok_to_send(uint32_t size)
{
	return ipc_round4(size) + 12 <= IPC_MAX_SEND_DEFAULT;
}

uint32_t pfe_ipc_max_size() { return 16364; }
uint32_t pfe_ipc_unfrag_max_size() { return 1444; }

uint32_t
MAX_IPC_SEND(const pfe_peer *peer)
{
	if (peer == nullptr || peer->pfe_peertype == nullptr || peer->pfe_peertype->max_msg == 0)
		return IPC_MAX_SEND_DEFAULT;
	return peer->pfe_peertype->max_msg;
}

ipc_prefix *
ipc_prefix_of(void *payload)
{
	// The framed flag sits just before the header; read it to find the
	// start of the allocation.
	auto *p = static_cast<uint8_t *>(payload);
	auto *plain = reinterpret_cast<ipc_prefix *>(p - sizeof(ipc_msg_hdr) - sizeof(ipc_prefix));
	if (plain->magic == IPC_PREFIX_MAGIC && !plain->framed)
		return plain;
	auto *framed = reinterpret_cast<ipc_prefix *>(
	    p - sizeof(ipc_msg_hdr) - sizeof(ipc_re_shim) - sizeof(ipc_prefix));
	if (framed->magic == IPC_PREFIX_MAGIC && framed->framed)
		return framed;
	panic("peer ipc: not a built message");
}

ipc_msg_hdr *
peer_ipc_hdr(void *payload)
{
	return reinterpret_cast<ipc_msg_hdr *>(ipc_prefix_of(payload) + 1);
}

namespace {

void *
build(uint16_t type, uint16_t subtype, uint32_t size, bool framed, uint32_t limit,
    const pfe_peer *peer)
{
	uint32_t r = ipc_round4(size);
	if (!framed && r + sizeof(ipc_msg_hdr) > limit) {
		kern_log(LOG_ERR, "%s: Can't allocate %d bytes (max %zu)\n", "peer_build_ipc",
		    int(size), size_t(peer != nullptr ? limit - 8 : PFE_MAX_IPC_SEND));
		return nullptr;
	}
	uint32_t head = sizeof(ipc_prefix) + sizeof(ipc_msg_hdr) +
	    (framed ? sizeof(ipc_re_shim) : 0);
	if (framed && r + sizeof(ipc_msg_hdr) + sizeof(ipc_re_shim) > IPC_RE_FRAME_MAX)
		return nullptr;
	auto *base = static_cast<uint8_t *>(
	    malloc(head + r, M_PFEIPC, M_NOWAIT | (framed ? M_ZERO : 0)));
	if (base == nullptr)
		return nullptr;
	auto *pre = reinterpret_cast<ipc_prefix *>(base);
	pre->magic = IPC_PREFIX_MAGIC;
	pre->framed = framed;
	auto *h = reinterpret_cast<ipc_msg_hdr *>(pre + 1);
	h->type = type;
	h->subtype = subtype;
	h->length = uint16_t(framed ? r + sizeof(ipc_re_shim) : r);
	h->marker = IPC_MSG_MARKER;
	h->error = 0;
	if (framed) {
		auto *shim = reinterpret_cast<ipc_re_shim *>(h + 1);
		shim->version = 1;
		shim->total_len = size;
	}
	uint8_t *payload = base + head;
	// The round-up bytes go on the wire: never leave them uninitialised.
	memset(payload + size, 0, r - size);
	return payload;
}

} // namespace

void *
peer_re_build_ipc(pfe_peer *peer, uint16_t type, uint16_t subtype, uint32_t size)
{
	(void)peer;
	return build(type, subtype, size, true, IPC_RE_FRAME_MAX, peer);
}

void *
peer_build_ipc(pfe_peer *peer, uint16_t type, uint16_t subtype, uint32_t size)
{
	if (peer != nullptr && peer->pfe_class == PFE_PEER_CLASS_RE)
		return peer_re_build_ipc(peer, type, subtype, size);
	return build(type, subtype, size, false, MAX_IPC_SEND(peer), peer);
}

void *
peer_build_ipc_stats_msg(uint16_t type, uint16_t subtype, uint32_t size, uint16_t, void *)
{
	return build(type, subtype, size, false, IPC_MAX_SEND_DEFAULT, nullptr);
}

void *
peer_build_ipc_slot_multi_msg(uint16_t type, uint16_t subtype, uint32_t size, uint16_t,
    void *)
{
	return build(type, subtype, size, false, IPC_MAX_SEND_DEFAULT, nullptr);
}

void
peer_free_ipc(void *payload)
{
	if (payload != nullptr)
		free(ipc_prefix_of(payload), M_PFEIPC);
}

void
pfe_ipc_stats_rx_increment(pfe_peer *peer, uint32_t type, uint32_t subtype)
{
	if (peer != nullptr && type < IPC_NTYPES && subtype < IPC_NSUBTYPES)
		peer->pfe_ipc_stats[type][subtype].rx++;
}

void
pfe_ipc_stats_tx_increment(pfe_peer *peer, uint32_t type, uint32_t subtype)
{
	if (peer != nullptr && type < IPC_NTYPES && subtype < IPC_NSUBTYPES)
		peer->pfe_ipc_stats[type][subtype].tx++;
}

void
pfe_ipc_stats_clear(pfe_peer *peer)
{
	memset(peer->pfe_ipc_stats, 0, sizeof(peer->pfe_ipc_stats));
	memset(peer->pfe_ifs_type_counts, 0, sizeof(peer->pfe_ifs_type_counts));
	memset(peer->pfe_ifs_type_counts2, 0, sizeof(peer->pfe_ifs_type_counts2));
}

} // namespace kernel
