// Fuzz target for the link-services PICs' statistics replies: the
// input's first byte picks the reply (info, error from an ls- or lsq-
// PIC, class, detail with or without classes, queue piece, global
// errors, a multilink dialer bundle's dialer information), its second
// the device's queue count (for the dialer information: whether the
// reply names the waiting question's id and which listener sends it);
// the rest is the payload, taken twice into images that start with known
// values. A short reply must change nothing; class and record counts
// stay within their slots; a queue piece completes the set only when it
// ends at the device's last queue, and a refused piece changes nothing;
// only an answer of the dialer question, for its bundle and from a
// listener still expected, sets the bundle's seconds.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/if_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_msg.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_reply.h"
#include "sys/endian.h"
#include "sys/malloc.h"

using namespace kernel;

namespace {

ml_stats_buf buf, before;
uint32_t global[16], global_before[16];
constexpr uint16_t ARRAY_QUEUES = 16;
alignas(8) uint8_t qmem[8 + 224 * ARRAY_QUEUES], qmem_before[sizeof(qmem)];

// A multilink dialer bundle (its device of the multilink dialer port
// type) with its dialer block.
ifd dialer_dev;
ifl dialer_bundle;
ml_dialer_block *dialer_block;

void
build()
{
	malloc_init(M_PFESTAT);
	pfestat_init();
	dialer_dev.ifd_type = ML_DIALER_PORTTYPE;
	dialer_bundle.ifl_ifd = &dialer_dev;
	dialer_bundle.ifl_index = 77;
	dialer_block = ml_dialer_block_alloc();
	if (dialer_block == nullptr)
		abort();
	ml_dialer_block_bind(dialer_block, dialer_bundle.ifl_index);
}

// One dialer information reply of the payload to a question that waits
// for listeners 0 and 1.
void
dialer_reply(uint8_t how, const uint8_t *p, uint32_t len)
{
	ifl *l = &dialer_bundle;
	pfestat_req *req = nullptr;
	if (ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l) != 0)
		abort();
	if (pfestat_req_expect(req, IPC_MSG_TYPE_IFM, LS_STAT_DIALER_INFO, l->ifl_index, 0b11))
		abort();
	dialer_block->pfe_time_to_disconnect = 0;
	static uint8_t m[sizeof(ipc_msg_hdr) + 8192];
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m);
	*h = {};
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = LS_STAT_DIALER_INFO;
	h->marker = IPC_MSG_MARKER;
	h->length = uint16_t(len);
	uint8_t *q = m + sizeof(ipc_msg_hdr);
	memcpy(q, p, len);
	if ((how & 1) && len >= 6)
		be16_put(q + 4, req->id);
	const int e = dialer_get_info_reply(l, h, (how >> 1) & 1);
	const bool answer = len >= IF_MSG_DIALER_GET_INFO_REPLY_LEN && be16_get(q + 4) == req->id &&
	    be32_get(q) == l->ifl_index;
	if (len < IF_MSG_DIALER_GET_INFO_REPLY_LEN && e != EINVAL)
		abort();
	const uint32_t secs = dialer_block->pfe_time_to_disconnect;
	if (secs != 0 && (!answer || secs != be32_get(q + 8)))
		abort();
	ifl_pfestat_req_free(req);
}

void
check_counts()
{
	if (buf.sb_cur.bi_class_count > ML_CLASS_SLOTS ||
	    buf.sb_cur.bi_detail.dt_class_count > ML_CLASS_SLOTS)
		abort();
}

} // namespace

FUZZ_TARGET(build, 2, 8192)
{
	const uint8_t kind = data[0] % 9;
	const uint16_t nqueues = data[1] % 24;
	const uint8_t *p = data + 2;
	const uint32_t len = uint32_t(size - 2);
	if (kind == 8) {
		dialer_reply(data[1], p, len);
		return;
	}
	memset(&buf, 0xa5, sizeof(buf));
	buf.sb_cur.bi_class_count = buf.sb_cur.bi_detail.dt_class_count = 0;
	memset(qmem, 0, sizeof(qmem));
	auto *qa = reinterpret_cast<if_pfe_qarray *>(qmem);
	qa->qa_n = ARRAY_QUEUES;
	if_pfe_ifl_qstats qs{};
	qs.qs_egress = qa;
	for (int pass = 0; pass < 2; pass++) {
		before = buf;
		memcpy(global_before, global, sizeof(global));
		memcpy(qmem_before, qmem, sizeof(qmem));
		const uint32_t qs_before = qs.qs_value;
		uint32_t need = 0;
		int e = 0;
		bool complete = false;
		switch (kind) {
		case 0:
			need = LS_STAT_INFO_LEN;
			e = ls_stat_take_info(&buf.sb_cur, p, len);
			break;
		case 1:
		case 2:
			need = LS_STAT_ERR_LEN;
			e = ls_stat_take_err(&buf.sb_err, p, len, 1500, kind == 2);
			break;
		case 3:
			need = LS_STAT_CLASS_LEN;
			e = ls_stat_take_class(&buf.sb_cur, p, len);
			break;
		case 4:
		case 5:
			need = LS_STAT_DETAIL_LEN;
			e = ls_stat_take_detail(&buf.sb_cur, p, len, kind == 5);
			break;
		case 6:
			e = ls_stat_take_qstats(&qs, p, len, nqueues, "lsq-1/1/0", 1, &complete);
			if (e != 0 && (complete || qs.qs_value != qs_before ||
			    memcmp(qmem, qmem_before, sizeof(qmem)) != 0))
				abort();
			if (e == 0) {
				const uint32_t first = uint32_t(p[20]) << 8 | p[21];
				const uint32_t n = uint32_t(p[22]) << 8 | p[23];
				if (first + n > nqueues || first + n > ARRAY_QUEUES ||
				    len < LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * n ||
				    complete != (first + n == nqueues))
					abort();
			}
			break;
		default:
			need = LS_STAT_GLOBAL_ERR_LEN;
			e = ls_stat_take_global_err(global, p, len);
			if (e != 0 && memcmp(global, global_before, sizeof(global)) != 0)
				abort();
			break;
		}
		if (kind != 6 && (len < need) != (e != 0))
			abort();
		if (e != 0 && memcmp(&buf, &before, sizeof(buf)) != 0)
			abort();
		check_counts();
		if (kind == 1 || kind == 2) {
			if (e == 0 && buf.sb_err.eb_w[ML_ERR_MRRU] != 1500)
				abort();
		}
	}
}
