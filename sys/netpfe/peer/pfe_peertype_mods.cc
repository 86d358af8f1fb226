// The peer-type modules: "PFPC" (11), "HRMD" (10), the backup routing
// engine "RE" (7) and the line-card chassis' routing engines "LCC" (12),
// and the daemon's kelvad configuration hook.

#include "netpfe/peer/pfe_peertype_mods.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/pic.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Registers four peer types and sends kelvad configuration records to the daemon. On load, a
// module's init function fills the type's attributes and registers them with a peer init function,
// which points a peer at a descriptor built on first use and then shared through the type's global
// pointer. The HRMD descriptor also carries a delivery hook that leads to the kelvad functions:
// they check peer and operation, size the message, then build, fill and send it. Their result
// tells whether the record is dealt with or stays queued.
MALLOC_DECLARE(M_DEVBUF);

peertype_attr pfpc_attrib, hrmd_attrib, slavere_attrib, lcc_attrib;
peertype_t *pfpc_peertype, *hrmd_peertype, *slavere_peertype, *lcc_peertype;

namespace {

// The steps every module's init shares: fill the peer's own descriptor,
// share the module's, or make the module's.
int
peer_init_common(pfe_peer *peer, peertype_t **shared, void (*fill)(peertype_t *),
    const char *fn)
{
	// A descriptor the peer already has is refilled in place. For a peer initialised twice that is
	// the shared one, rewritten with the same values.
	if (peer->pfe_peertype != nullptr) {
		kern_log(LOG_NOTICE, "%s:overriding peertype_module\n", fn);
		fill(peer->pfe_peertype);
		return 0;
	}
	if (*shared != nullptr) {
		peer->pfe_peertype = *shared;
		return 0;
	}
	// M_NOWAIT lets this fail instead of sleeping; *shared then stays null and the next peer of
	// the type tries again. M_ZERO is needed because the fill functions set only some fields: RE,
	// for one, leaves sndbuf and deliver_hook zero.
	auto *pt = static_cast<peertype_t *>(malloc(sizeof(peertype_t), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (pt == nullptr) {
		kern_log(LOG_ERR, "%s: Couldn't allocate memory for peertype_t", fn);
		return ENOMEM;
	}
	fill(pt);
	*shared = pt;
	peer->pfe_peertype = pt;
	return 0;
}

int
modevent_common(int event, void *arg, const char *name)
{
	switch (event) {
	// arg is the init function, stored as void * in the moduledata_t below, so it must have
	// exactly this signature.
	case MOD_LOAD:
		(void)reinterpret_cast<int (*)()>(arg)();
		return 0;
	case MOD_UNLOAD:
		printf("%s module unload - not possible for this module type\n", name);
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

void
pfpc_peer_init_internal(peertype_t *pt)
{
	pt->attributes = &pfpc_attrib;
	pt->name = "PFPC";
	pt->max_msg = 16376;
	pt->stats_flags = 1;
	pt->fw_families = 253;
}

void
hrmd_peer_init_internal(peertype_t *pt)
{
	pt->attributes = &hrmd_attrib;
	pt->name = "HRMD";
	pt->max_msg = 65271;
	pt->sndbuf = 131072;
	pt->stats_flags = 2;
	pt->fw_families = 253;
	pt->flags = PEERTYPE_HOOK_FIRST;
	pt->deliver_hook = hrmd_ifstate_msg_handler;
}

void
slavere_peer_init_internal(peertype_t *pt)
{
	pt->attributes = &slavere_attrib;
	pt->name = "RE";
	pt->max_msg = 17400;
}

void
lcc_peer_init_internal(peertype_t *pt)
{
	pt->attributes = &lcc_attrib;
	pt->name = "LCC";
	// A routing engine, as the backup is.
	pt->max_msg = 17400;
}

int
pfpc_peer_init(pfe_peer *peer)
{
	return peer_init_common(peer, &pfpc_peertype, pfpc_peer_init_internal, "pfpc_peer_init");
}

int
hrmd_peer_init(pfe_peer *peer)
{
	return peer_init_common(peer, &hrmd_peertype, hrmd_peer_init_internal, "hrmd_peer_init");
}

int
slavere_peer_init(pfe_peer *peer)
{
	return peer_init_common(peer, &slavere_peertype, slavere_peer_init_internal,
	    "slavere_peer_init");
}

int
lcc_peer_init(pfe_peer *peer)
{
	return peer_init_common(peer, &lcc_peertype, lcc_peer_init_internal, "lcc_peer_init");
}

int
pfpc_module_init()
{
	// The type's descriptor points at this same object, so what is set here also shows through
	// pt->attributes.
	pfpc_attrib = {};
	pfpc_attrib.capab = 0x1c;
	pfpc_attrib.max_index = vlx_router_max_fpc_slots & 0xff;
	return peertype_register(PEER_TYPE_PFPC, pfpc_peer_init, &pfpc_attrib);
}

int
hrmd_module_init()
{
	hrmd_attrib = {};
	hrmd_attrib.capab = 0x12;
	hrmd_attrib.max_index = pfe_multi_chassis ? 2 : 1;
	return peertype_register(PEER_TYPE_HRMD, hrmd_peer_init, &hrmd_attrib);
}

int
slavere_module_init()
{
	slavere_attrib = {};
	slavere_attrib.capab = 0x10;
	slavere_attrib.max_index = 4;
	return peertype_register(PEER_TYPE_RE, slavere_peer_init, &slavere_attrib);
}

int
lcc_module_init()
{
	lcc_attrib = {};
	// Statistics questions go to the chassis, also those that name an
	// engine behind it by its router-wide slot; so the indexes run over
	// the router's FPC slots, and the chassis' own (slot divided by the
	// slots of a chassis) lie within them.
	lcc_attrib.capab = PEERTYPE_CAPAB_STATS | PEERTYPE_CAPAB_VIA_LCC;
	lcc_attrib.max_index = vlx_router_max_fpc_slots & 0xff;
	return peertype_register(PEER_TYPE_LCC, lcc_peer_init, &lcc_attrib);
}

int
pfpc_module_modevent(module *, int event, void *arg)
{
	return modevent_common(event, arg, "pfpc_module");
}

int
hrmd_module_modevent(module *, int event, void *arg)
{
	return modevent_common(event, arg, "hrmd_module");
}

int
slavere_module_modevent(module *, int event, void *arg)
{
	return modevent_common(event, arg, "slavere_module");
}

int
lcc_module_modevent(module *, int event, void *arg)
{
	return modevent_common(event, arg, "lcc_module");
}

// Raw blobs travel without a header under subtype 3, whatever op is. Other kinds get the 16-byte
// header, and op 3 sends it alone: a 100-byte piece gives 116 bytes and subtype 0 for op 1, 116
// and subtype 1 for op 2, 16 and subtype 2 for op 3.
void
kelvad_cfg_get_msglen_and_subtype(int op, uint16_t kind, uint32_t *msglen, uint16_t *subtype,
    uint32_t piece_len)
{
	if (kind == KELVAD_KIND_RAW) {
		*msglen = piece_len;
		*subtype = 3;
		return;
	}
	*msglen = op == 3 ? KELVAD_CFG_HDR_LEN : piece_len + KELVAD_CFG_HDR_LEN;
	*subtype = uint16_t(op == 1 ? 0 : op == 2 ? 1 : 2);
}

// msg must have the length computed for the same op and kind. The header is big-endian: kind at 0,
// value at 2, total length at 4, offset at 8, the more flag at 12. Bytes 13 to 15 are not written
// and rely on the zero-filled buffer.
void
kelvad_cfg_fill_msg(int op, uint16_t kind, uint16_t value, uint8_t *msg, const uint8_t *data,
    uint32_t total_len, uint32_t piece_len, uint32_t offset, uint8_t more)
{
	if (kind == KELVAD_KIND_RAW) {
		if (data != nullptr)
			memcpy(msg, data, piece_len);
		return;
	}
	be16_put(msg, kind);
	be16_put(msg + 2, value);
	be32_put(msg + 4, total_len);
	be32_put(msg + 8, offset);
	msg[12] = more;
	// For op 3 the message ends with the header, so a copy here would run past it.
	if (op != 3 && data != nullptr)
		memcpy(msg + KELVAD_CFG_HDR_LEN, data + offset, piece_len);
}

// Refusals that a retry would not change (wrong peer, op or slot) return 1, so the record is not
// offered again; a message too long, a failed build or a failed send returns 0.
int
kelvad_cfg_hrmd_update(pfe_peer *peer, int op, const kelvad_cfg_node *node)
{
	if (peer->pfe_class != PFE_PEER_CLASS_PFE || peer->pfe_type != PEER_TYPE_HRMD) {
		kern_log(LOG_ERR, "Unsupported peer (class %d, type %d) for kelvad cfg\n",
		    int(peer->pfe_class), int(peer->pfe_type));
		return 1;
	}
	if (op < 1 || op > 3) {
		kern_log(LOG_ERR, "%s: Unknown operation\n", "kelvad_cfg_hrmd_update");
		return 1;
	}
	if (node == nullptr || node->kc_slot != 0)
		return 1;
	uint32_t total = node->kc_len;
	uint32_t msglen = 0;
	uint16_t subtype = 0;
	kelvad_cfg_get_msglen_and_subtype(op, node->kc_kind, &msglen, &subtype, total);
	if (!peer_need_send(peer, IPC_TYPE_KELVAD_CFG, subtype, 255, 0, 0))
		return 1;
	// The whole blob goes in one message; one the type cannot carry stays
	// queued for this peer.
	uint32_t max = peer->pfe_peertype != nullptr ? peer->pfe_peertype->max_msg : 0;
	// The IPC header counts towards the limit. A max of 0, as for a peer without a descriptor,
	// means no limit is applied.
	if (max != 0 && msglen + sizeof(ipc_msg_hdr) > max)
		return 0;
	auto *msg = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_TYPE_KELVAD_CFG, subtype,
	    msglen));
	if (msg == nullptr)
		return 0;
	kelvad_cfg_fill_msg(op, node->kc_kind, node->kc_value, msg, node->kc_data, total, total, 0,
	    0);
	return peer_send(peer, msg) == 0 ? 1 : 0;
}

int
hrmd_ifstate_msg_handler(pfe_peer *peer, rts_ifstate *record)
{
	if (record == nullptr || (record->ifs_ident.type & 0xff) != IFS_TYPE_KELVAD_CFG)
		return 2;
	// Without a client op is 0, which kelvad_cfg_hrmd_update refuses with 1, so the record does
	// not wait for this peer.
	int op = peer->pfe_ifs_client != nullptr ?
	    rts_ifsops_to_op(&record->rts_ifs_ops, peer->pfe_ifs_client) : 0;
	kelvad_cfg_node node;
	if (!kelvad_cfg_view(record, op, &node))
		return 1;
	return kelvad_cfg_hrmd_update(peer, op, &node);
}

namespace {

moduledata_t pfpc_module_mod = {"pfpc_module", pfpc_module_modevent,
	reinterpret_cast<void *>(pfpc_module_init)};
moduledata_t hrmd_module_mod = {"hrmd_module", hrmd_module_modevent,
	reinterpret_cast<void *>(hrmd_module_init)};
moduledata_t slavere_module_mod = {"slavere_module", slavere_module_modevent,
	reinterpret_cast<void *>(slavere_module_init)};
moduledata_t lcc_module_mod = {"lcc_module", lcc_module_modevent,
	reinterpret_cast<void *>(lcc_module_init)};

} // namespace

// The init functions read vlx_router_max_fpc_slots and pfe_multi_chassis as they run, so both must
// be set before this stage. The order among the four does not matter, as each fills only its own
// attributes.
DECLARE_MODULE(pfpc_module, pfpc_module_mod, SI_SUB_DRIVERS, SI_ORDER_ANY);
DECLARE_MODULE(hrmd_module, hrmd_module_mod, SI_SUB_DRIVERS, SI_ORDER_ANY);
DECLARE_MODULE(slavere_module, slavere_module_mod, SI_SUB_DRIVERS, SI_ORDER_ANY);
DECLARE_MODULE(lcc_module, lcc_module_mod, SI_SUB_DRIVERS, SI_ORDER_ANY);

} // namespace kernel
