// The flow collector's configuration records (ifstate type 33) to the
// collector cards: collector IPC (type 25) for parameter sets, their
// commit marker, file formats and file-format maps, and the
// monitoring type's input-interface-to-collector map (IPC 19/19), all
// in network byte order.

#include "netpfe/families/pfe_flow_cp.h"

#include "net/if_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : int { OP_ADD = 1, OP_CHANGE = 2, OP_DELETE = 3 };
constexpr uint16_t IPC_TYPE_MONITOR = 19, IPC_MON_IIF_CP_MAP = 19;

void
put_str(uint8_t *p, const char *s, uint32_t width)
{
	strlcpy(reinterpret_cast<char *>(p), s, width);
}

// The view of a record for the operation: its live object, or for a
// delete the snapshot; null when the record holds neither.
template <typename T>
const T *
live(rts_ifstate *record, int op)
{
	return op == OP_DELETE ? nullptr : flow_object_of<T>(record);
}

const cp_del_snapshot *
snapshot(rts_ifstate *record, int op)
{
	return op == OP_DELETE ? cp_snapshot_of(record) : nullptr;
}

int
unsupported(const char *fn, int op)
{
	kern_log(LOG_ERR, "%s(): op (%s) is not supported\n", fn, rtm_op_str(op));
	return EOPNOTSUPP;
}

// One message of len bytes that fill writes: 0 sent, 12 not built, or
// the send's error.
template <typename Fill>
int
send(pfe_peer *peer, uint16_t type, uint16_t subtype, uint32_t len, Fill fill)
{
	auto *msg = static_cast<uint8_t *>(peer_build_ipc(peer, type, subtype, len));
	if (msg == nullptr)
		return ENOMEM;
	memset(msg, 0, len);
	fill(msg);
	return peer_send(peer, msg);
}

// Entries copied as they are but for their first words, which go in
// network order.
void
put_entries(uint8_t *dst, const uint8_t *src, uint32_t count, uint32_t len, uint32_t words)
{
	if (count == 0)	// an empty table may have no entries at all
		return;
	memcpy(dst, src, size_t(count) * len);
	for (uint32_t i = 0; i < count; i++)
		for (uint32_t w = 0; w < words; w++) {
			uint32_t v;
			memcpy(&v, src + len * i + 4 * w, 4);
			be32_put(dst + len * i + 4 * w, v);
		}
}

bool
wanted(pfe_peer *peer, uint16_t subtype)
{
	return peer_need_send(peer, IPC_TYPE_COLLECTOR, subtype, 255, 0, 0);
}

} // namespace

int
cp_check_ifd_ifl(const char *name, ifd **d_out, ifl **l_out)
{
	if (d_out != nullptr)
		*d_out = nullptr;
	if (l_out != nullptr)
		*l_out = nullptr;
	if (name == nullptr || name[0] == '\0')
		return ENOENT;
	char dev[CP_NAME_LEN];
	ifd *d = cp_iif_device(name, dev);
	if (d == nullptr) {
		kern_log(LOG_DEBUG, "%s(): ifd for %s doesnt exist\n", "cp_check_ifd_ifl", dev);
		return ENOENT;
	}
	ifl *l = nullptr;
	if (strncmp(dev, "cp", 2) == 0) {
		l = ifl_find(d, 0);
		if (l == nullptr) {
			kern_log(LOG_DEBUG, "%s(): ifl for %s.%d doesnt exist\n", "cp_check_ifd_ifl",
			    dev, 0);
			return ENOENT;
		}
	}
	if (d_out != nullptr)
		*d_out = d;
	if (l_out != nullptr)
		*l_out = l;
	return 0;
}

int
cp_params_pfe_update(pfe_peer *peer, int op, rts_ifstate *record)
{
	if (op < OP_ADD || op > OP_DELETE)
		return unsupported("cp_params_pfe_update", op);
	const uint16_t subtype = uint16_t(op);	// add 1, change 2, delete 3
	if (!wanted(peer, subtype))
		return 0;
	if (const cp_del_snapshot *s = snapshot(record, op))
		return send(peer, IPC_TYPE_COLLECTOR, subtype, CP_IPC_PARAMS_LEN,
		    [&](uint8_t *m) { be32_put(m + 8, s->index); });
	const cp_params_set *set = live<cp_params_set>(record, op);
	if (set == nullptr)
		return 0;
	return send(peer, IPC_TYPE_COLLECTOR, subtype, CP_IPC_PARAMS_LEN, [&](uint8_t *m) {
		be32_put(m, set->word_b);
		be32_put(m + 4, set->word_c);
		be32_put(m + 8, set->set_index);
		be32_put(m + 12, set->word_d);
		be32_put(m + 16, set->word_e);
		be32_put(m + 20, set->word_f);
		put_str(m + 24, set->text_e, CP_TEXT_E_LEN);
		put_str(m + 88, set->text_d, CP_TEXT_LEN);
		for (uint32_t i = 0; i < 2; i++) {
			uint8_t *e = m + 344 + CP_IPC_PARAMS_ENTRY_LEN * i;
			be32_put(e, set->word_a[i]);
			put_str(e + 4, set->text_a[i], CP_TEXT_LEN);
			put_str(e + 4 + CP_TEXT_LEN, set->text_b[i], CP_TEXT_LEN);
			put_str(e + 4 + 2 * CP_TEXT_LEN, set->text_c[i], CP_TEXT_LEN);
		}
	});
}

int
cp_params_cmtmkr_pfe_update(pfe_peer *peer, int op, rts_ifstate *record)
{
	if (op != OP_ADD && op != OP_DELETE)
		return unsupported("cp_params_cmtmkr_pfe_update", op);
	const uint16_t subtype = op == OP_ADD ? CP_IPC_COMMIT_MARKER : CP_IPC_CONFIG_DELETE;
	if (!wanted(peer, subtype))
		return 0;
	uint32_t value;
	if (const cp_del_snapshot *s = snapshot(record, op))
		value = s->index;
	else if (const cp_cmt_marker *mk = live<cp_cmt_marker>(record, op))
		value = mk->marker_value;
	else
		return 0;
	return send(peer, IPC_TYPE_COLLECTOR, subtype, 4, [&](uint8_t *m) { be32_put(m, value); });
}

int
cp_fspec_pfe_update(pfe_peer *peer, int op, rts_ifstate *record)
{
	if (op < OP_ADD || op > OP_DELETE)
		return unsupported("cp_fspec_pfe_update", op);
	if (!wanted(peer, CP_IPC_FSPEC_UPDATE))
		return 0;
	if (const cp_del_snapshot *s = snapshot(record, op))
		return send(peer, IPC_TYPE_COLLECTOR, CP_IPC_FSPEC_UPDATE, 8,
		    [&](uint8_t *m) { be32_put(m, s->index); });
	const cp_fspec_table *t = live<cp_fspec_table>(record, op);
	if (t == nullptr)
		return 0;
	const uint32_t len = 8 + CP_FSPEC_ENTRY_LEN * t->num_entries;
	return send(peer, IPC_TYPE_COLLECTOR, CP_IPC_FSPEC_UPDATE, len, [&](uint8_t *m) {
		be32_put(m, t->set_index);
		be32_put(m + 4, t->num_entries);
		put_entries(m + 8, t->entries, t->num_entries, CP_FSPEC_ENTRY_LEN, 3);
	});
}

int
cp_iif_fspec_map_pfe_update(pfe_peer *peer, int op, rts_ifstate *record)
{
	if (op < OP_ADD || op > OP_DELETE)
		return unsupported("cp_iif_fspec_map_pfe_update", op);
	const uint16_t subtype = op == OP_DELETE ? CP_IPC_IIF_FSPEC_DELETE : CP_IPC_IIF_FSPEC_ADD;
	const char *iif, *fspec;
	uint32_t word, fpc, pic;
	if (const cp_del_snapshot *s = snapshot(record, op)) {
		iif = s->iif_name;
		fspec = s->fspec_name;
		word = s->map_word;
		fpc = s->fpc_slot;
		pic = s->pic_slot;
	} else if (const cp_iif_fspec_map *map = live<cp_iif_fspec_map>(record, op)) {
		ifd *d;
		if (cp_check_ifd_ifl(map->cp_name, &d, nullptr) != 0)
			return 0;
		iif = map->iif_name;
		fspec = map->fspec_name;
		word = map->map_word;
		fpc = d->ifd_fpc;
		pic = d->ifd_picslot;
	} else {
		return 0;
	}
	if (!peer_need_send_hosted(peer, IPC_TYPE_COLLECTOR, subtype, fpc, pic))
		return 0;
	return send(peer, IPC_TYPE_COLLECTOR, subtype, CP_IPC_IIF_FSPEC_LEN, [&](uint8_t *m) {
		be32_put(m, word);
		put_str(m + 4, iif, CP_NAME_LEN);
		put_str(m + 64, fspec, CP_TEXT_LEN);
	});
}

int
cp_iif_cp_map_pfe_update(pfe_peer *peer, int op, rts_ifstate *record)
{
	if (op < OP_ADD || op > OP_DELETE)
		return unsupported("cp_iif_cp_map_pfe_update", op);
	if (const cp_del_snapshot *s = snapshot(record, op)) {
		if (!peer_need_send_hosted(peer, IPC_TYPE_MONITOR, IPC_MON_IIF_CP_MAP, s->fpc_slot,
		    s->pic_slot))
			return 0;
		return send(peer, IPC_TYPE_MONITOR, IPC_MON_IIF_CP_MAP, CP_IPC_IIF_CP_MAP_FIXLEN,
		    [&](uint8_t *m) { be32_put(m + 8, s->ifd_index); });
	}
	const cp_iif_cp_map *map = live<cp_iif_cp_map>(record, op);
	ifd *d;
	if (map == nullptr || cp_check_ifd_ifl(map->mo_name, &d, nullptr) != 0)
		return 0;
	if (!peer_need_send_hosted(peer, IPC_TYPE_MONITOR, IPC_MON_IIF_CP_MAP, d->ifd_fpc,
	    d->ifd_picslot))
		return 0;
	const uint32_t len = CP_IPC_IIF_CP_MAP_FIXLEN + CP_MAP_ENTRY_LEN * map->num_entries;
	return send(peer, IPC_TYPE_MONITOR, IPC_MON_IIF_CP_MAP, len, [&](uint8_t *m) {
		be32_put(m, map->map_word);
		be32_put(m + 4, map->num_entries);
		be32_put(m + 8, d->ifd_index);
		put_str(m + 12, map->mo_name, CP_NAME_LEN);
		put_entries(m + CP_IPC_IIF_CP_MAP_FIXLEN, map->entries, map->num_entries,
		    CP_MAP_ENTRY_LEN, 2);
	});
}

int
cp_cfg_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	using update_fn = int (*)(pfe_peer *, int, rts_ifstate *);
	static constexpr update_fn by_kind[] = {cp_params_pfe_update, cp_params_cmtmkr_pfe_update,
	    cp_fspec_pfe_update, cp_iif_fspec_map_pfe_update, cp_iif_cp_map_pfe_update};
	static_assert(CP_KIND_PARAMS == 0 && CP_KIND_MARKER == 1 && CP_KIND_FSPEC == 2 &&
	    CP_KIND_IIF_FSPEC_MAP == 3 && CP_KIND_IIF_CP_MAP == 4);
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	const uint32_t kind = flow_record_of(record)->cfg_kind;
	if (kind >= sizeof by_kind / sizeof by_kind[0]) {
		kern_log(LOG_ERR, "%s(): Unknown collector cfg type (%d) \n", "cp_cfg_pfe_update",
		    int(kind));
		return 0;
	}
	return by_kind[kind](peer, op, record) == 0 ? 1 : 0;
}

} // namespace kernel
