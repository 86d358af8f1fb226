// The flow aggregator's configuration records (ifstate type 40) to the
// services cards: each object's image as aggregation IPC (type 28) with
// its operation in the first word and its numbers in network order; a
// delete carries the snapshot's key and name alone.

#include "netpfe/families/pfe_flow_aggr.h"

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

// Where a kind's numbers lie in its image: runs of 32-bit and 16-bit
// words, the rest carried as it is.
struct word_run {
	uint16_t at, count, width;
};

struct aggr_layout {
	const char *fn;
	uint32_t len;
	uint32_t key_at;	// of the delete; 0: none
	uint32_t name_at;
	word_run runs[5];
};

constexpr aggr_layout layouts[AGGR_KINDS] = {
	{"aggr_hist_pfe_update", AGGR_HIST_LEN, AGH_ID, AGH_NAME,
	    {{0, 4, 4}, {AGH_BUCKETS, 2 * 256, 4}}},
	{"aggr_inst_pfe_update", AGGR_INST_LEN, AGI_ID, AGI_NAME,
	    {{0, 4, 4}, {AGI_HALF_A, 2, 2}, {AGI_VALUES, 2, 4}, {AGI_ENTRIES, 3 * 64, 4},
		{AGI_TRIPLE, 3, 4}}},
	{"aggr_flt_pfe_update", AGGR_FLT_LEN, AGF_ID, AGF_NAME, {{0, 3, 4}}},
	{"aggr_flft_pfe_update", AGGR_FLFT_LEN, 0, 0, {{0, 2, 4}, {AGFF_ENTRIES, 4 * 32, 4}}},
	{"aggr_cfg_pfe_update", AGGR_CFG_LEN, AGC_ID, AGC_NAME, {{0, 4, 4}}},
};

void
to_network(uint8_t *m, const aggr_layout &l)
{
	for (const word_run &r : l.runs)
		for (uint32_t i = 0; i < r.count; i++) {
			uint8_t *p = m + r.at + r.width * i;
			if (r.width == 4) {
				uint32_t v;
				memcpy(&v, p, 4);
				be32_put(p, v);
			} else {
				uint16_t v;
				memcpy(&v, p, 2);
				be16_put(p, v);
			}
		}
}

const uint8_t *
image_of(uint32_t kind, rts_ifstate *record)
{
	switch (kind) {
	case AGGR_KIND_HIST: return flow_object_of<aggr_hist>(record)->img;
	case AGGR_KIND_INST: return flow_object_of<aggr_inst>(record)->img;
	case AGGR_KIND_FLT: return flow_object_of<aggr_flt>(record)->img;
	case AGGR_KIND_FLFT: return flow_object_of<aggr_flft>(record)->img;
	default: return flow_object_of<aggr_cfg>(record)->img;
	}
}

} // namespace

int
aggr_kind_pfe_update(pfe_peer *peer, int op, uint32_t kind, rts_ifstate *record)
{
	const aggr_layout &l = layouts[kind];
	if (op < IFS_OP_ADD || op > IFS_OP_DEL) {
		kern_log(LOG_ERR, "%s(): op (%s) is not supported\n", l.fn, rtm_op_str(op));
		return EOPNOTSUPP;
	}
	const aggr_del_snapshot *s = op == IFS_OP_DEL ? aggr_snapshot_of(record) : nullptr;
	if (op == IFS_OP_DEL ? s == nullptr : record->rts_ifs_ptr == nullptr)
		return 0;
	const uint16_t subtype = uint16_t(AGGR_IPC_HIST + kind);
	if (!peer_need_send(peer, IPC_TYPE_AGGR, subtype, 255, 0, 0))
		return 0;
	auto *m = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_TYPE_AGGR, subtype, l.len));
	if (m == nullptr)
		return ENOMEM;
	if (s != nullptr) {
		memset(m, 0, l.len);
		if (l.key_at != 0) {
			be32_put(m + l.key_at, s->key);
			strlcpy(reinterpret_cast<char *>(m + l.name_at), s->name, AGGR_NAME_LEN);
		}
		be32_put(m, uint32_t(op));
	} else {
		memcpy(m, image_of(kind, record), l.len);
		flow_put_u32(m, AG_OP, uint32_t(op));
		to_network(m, l);
	}
	return peer_send(peer, m);
}

int
aggr_pfe_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	const uint32_t kind = flow_record_of(record)->cfg_kind;
	if (kind >= AGGR_KINDS) {
		kern_log(LOG_ERR, "%s(): No PFE update for cfg type (%d) \n", "aggr_pfe_update",
		    int(kind));
		return 0;
	}
	return aggr_kind_pfe_update(peer, op, kind, record) == 0 ? 1 : 0;
}

} // namespace kernel
