// Fuzz target for the link-services PICs' statistics replies: the
// input's first byte picks the reply (info, error from an ls- or lsq-
// PIC, class, detail with or without classes, queue piece, global
// errors), its second the device's queue count; the rest is the payload,
// taken twice into images that start with known values. A short reply
// must change nothing; class and record counts stay within their slots;
// a queue piece completes the set only when it ends at the device's last
// queue, and a refused piece changes nothing.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netpfe/stats/if_pfe_counters.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_reply.h"

using namespace kernel;

namespace {

ml_stats_buf buf, before;
uint32_t global[16], global_before[16];
constexpr uint16_t ARRAY_QUEUES = 16;
alignas(8) uint8_t qmem[8 + 224 * ARRAY_QUEUES], qmem_before[sizeof(qmem)];

void
check_counts()
{
	if (buf.sb_cur.bi_class_count > ML_CLASS_SLOTS ||
	    buf.sb_cur.bi_detail.dt_class_count > ML_CLASS_SLOTS)
		abort();
}

} // namespace

FUZZ_TARGET(nullptr, 2, 8192)
{
	const uint8_t kind = data[0] % 8;
	const uint16_t nqueues = data[1] % 24;
	const uint8_t *p = data + 2;
	const uint32_t len = uint32_t(size - 2);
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
