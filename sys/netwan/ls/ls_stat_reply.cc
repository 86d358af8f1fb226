// Readers of the link-services PICs' statistics replies (ls_stat_reply.h).
// The payload is read where it lies, big-endian, after its length has
// been checked against the layout: a short reply changes nothing.

#include "netwan/ls/ls_stat_reply.h"

#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_counters_sum.h"
#include "netwan/ls/ls_stat.h"
#include "net/ml/if_mlsubr.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Subtype 84: the bundle counters at 8, then 16 link records of 80 bytes.
constexpr uint32_t INFO_COUNTERS = 8, INFO_LINKS = 136, INFO_LINK_LEN = 80;
// Offsets within one link record: eight 8-byte counters fill bytes 8 to 71, so the hello word
// follows at 72.
constexpr uint32_t LINK_IFL = 4, LINK_COUNTERS = 8, LINK_HELLO = 72;
// Where link counter Lk goes in the slot.
constexpr uint8_t link_order[8] = {0, 4, 1, 5, 2, 6, 3, 7};

// Subtype 85: 20 words, then the error records.
constexpr uint32_t ERR_WORDS = 20, ERR_LSQ_FIRST = 10, ERR_BUNDLE_WORDS = 9;

// Subtypes 161 and 173: class records of 136 bytes.
constexpr uint32_t CLASS_REC_LEN = 136, CLASS_FIRST = 8, DETAIL_COUNTERS = 16,
		   DETAIL_CLASS_FIRST = 208;

// Subtype 127: the header's word, first queue and count.
constexpr uint32_t Q_WORD = 8, Q_FIRST = 20, Q_COUNT = 22;

// Both the class and the detail layout carry the count at byte 4. Clamping it bounds the reads
// from the payload as well as the slots written: an announced 12 gives 8.
uint32_t
class_count(const uint8_t *p)
{
	const uint32_t n = be32_get(p + 4);
	return n < ML_CLASS_SLOTS ? n : ML_CLASS_SLOTS;
}

// A record is a word, four bytes that are not read, then sixteen counters from byte 8, which makes
// 136 bytes. The values replace the slot's.
void
take_class(uint32_t *word, uint64_t *c, const uint8_t *rec)
{
	*word = be32_get(rec);
	for (uint32_t k = 0; k < 16; k++)
		c[k] = be64_get(rec + 8 + 8 * k);
}

} // namespace

// Counters are added so that the answers of several PICs sum up in one image. The image must
// therefore be zeroed before each round of questions, as if_pfe_ml_get_ifl_q_stats does.
int
ls_stat_take_info(ml_bundle_image *img, const uint8_t *p, uint32_t len)
{
	if (len < LS_STAT_INFO_LEN)
		return EINVAL;
	img->bi_word_a = be32_get(p);
	img->bi_word_b = be32_get(p + 4);
	for (uint32_t k = 0; k < ML_BUNDLE_COUNTERS; k++)
		img->bi_c[k] += be64_get(p + INFO_COUNTERS + 8 * k);
	// A record's position picks the slot, not its index: record 2 lies at 136 + 80 * 2 = 296 and
	// goes to bi_link[2].
	for (uint32_t i = 0; i < ML_LINK_SLOTS; i++) {
		const uint8_t *r = p + INFO_LINKS + INFO_LINK_LEN * i;
		const uint32_t index = be32_get(r + LINK_IFL);
		if (index == 0)
			continue;
		ml_link_stats &s = img->bi_link[i];
		const uint32_t hello = be32_get(r + LINK_HELLO);
		if (ml_debug(ML_DEBUG_MSGS))
			kern_log(LOG_DEBUG, "%s link=%d ifl_index=%d rx_hello_cnt=%d ifrags=%qu ofrags=%qu\n",
			    "if_pfe_ls_iflstat_ipc", int(i), int(index), int(hello & 0xffff),
			    be64_get(r + LINK_COUNTERS), be64_get(r + LINK_COUNTERS + 32));
		s.ls_ifl_index = index;
		// The third counter of the record (k = 2, byte 24) lands in ls_c[1], the fifth (k = 4,
		// byte 40) in ls_c[2].
		for (uint32_t k = 0; k < 8; k++)
			s.ls_c[link_order[k]] += be64_get(r + LINK_COUNTERS + 8 * k);
		// The sum is kept in 16 bits and wraps: 65530 plus 10 gives 4.
		s.ls_hello_rx = uint16_t(s.ls_hello_rx + (hello & 0xffff));
	}
	return 0;
}

// Values replace those of the block. Word 9 of the message is not read, and without lsq the later
// words and the records keep what they held.
int
ls_stat_take_err(ml_err_block *eb, const uint8_t *p, uint32_t len, uint32_t mrru, bool lsq)
{
	if (len < LS_STAT_ERR_LEN)
		return EINVAL;
	for (uint32_t k = 0; k < ERR_BUNDLE_WORDS; k++)
		eb->eb_w[k] = be32_get(p + 4 * k);
	eb->eb_w[ML_ERR_MRRU] = mrru;
	if (!lsq)
		return 0;
	for (uint32_t k = ERR_LSQ_FIRST; k < ERR_WORDS; k++)
		eb->eb_w[k] = be32_get(p + 4 * k);
	// Only the loop bound is clamped; the block keeps the count as received, so a user of
	// eb_w[ML_ERR_COUNT] has to bound it before indexing eb_rec.
	uint32_t n = eb->eb_w[ML_ERR_COUNT];
	if (n > ML_ERR_RECORDS)
		n = ML_ERR_RECORDS;
	const uint8_t *rec = p + 4 * ERR_WORDS;
	// The stride is the size of ml_err_record, so a change to that structure also moves where
	// records are read in the message.
	for (uint32_t r = 0; r < n; r++)
		for (uint32_t k = 0; k < 18; k++)
			eb->eb_rec[r].er_c[k] = be32_get(rec + sizeof(ml_err_record) * r + 4 * k);
	return 0;
}

// Unlike the bundle counters, classes are replaced, not added. Slots past the count are left as
// they were.
int
ls_stat_take_class(ml_bundle_image *img, const uint8_t *p, uint32_t len)
{
	if (len < LS_STAT_CLASS_LEN)
		return EINVAL;
	const uint32_t n = class_count(p);
	img->bi_class_count = n;
	for (uint32_t j = 0; j < n; j++)
		take_class(&img->bi_class[j].cs_word, img->bi_class[j].cs_c,
		    p + CLASS_FIRST + CLASS_REC_LEN * j);
	return 0;
}

int
ls_stat_take_detail(ml_bundle_image *img, const uint8_t *p, uint32_t len, bool classes)
{
	if (len < LS_STAT_DETAIL_LEN)
		return EINVAL;
	// Bytes 16 to 207 have room for 24 counters before the class records begin.
	ml_detail &d = img->bi_detail;
	for (uint32_t k = 0; k < ML_DETAIL_COUNTERS; k++)
		d.dt_c[k] = be64_get(p + DETAIL_COUNTERS + 8 * k);
	if (!classes)
		return 0;
	const uint32_t n = class_count(p);
	d.dt_class_count = n;
	for (uint32_t j = 0; j < n; j++)
		take_class(&d.dt_class[j].dc_word, d.dt_class[j].dc_c,
		    p + DETAIL_CLASS_FIRST + CLASS_REC_LEN * j);
	return 0;
}

int
ls_stat_take_global_err(uint32_t *cur, const uint8_t *p, uint32_t len)
{
	if (len < LS_STAT_GLOBAL_ERR_LEN)
		return EINVAL;
	for (uint32_t k = 0; k < 16; k++)
		cur[k] = be32_get(p + 4 * k);
	return 0;
}

int
ls_stat_take_qstats(if_pfe_ifl_qstats *qs, const uint8_t *p, uint32_t len, uint16_t nqueues,
    const char *name, int unit, bool *complete)
{
	*complete = false;
	if (len < LS_STAT_QHEAD_LEN)
		return EINVAL;
	// Widened to 32 bits, so first + n cannot wrap below.
	const uint32_t first = be16_get(p + Q_FIRST), n = be16_get(p + Q_COUNT);
	if (n > nqueues) {
		kern_log(LOG_WARNING, "%s.%d: Got invalid number of queues %d in IFL queue statistics \n",
		    name, unit, int(n));
		return EINVAL;
	}
	// With 8 queues, a piece with first 4 and count 4 ends at 8 and completes the set; first 6 and
	// count 4 ends at 10 and is refused.
	const uint32_t end = first + n;
	if (end > nqueues) {
		kern_log(LOG_WARNING, "%s.%d: inconsistent number of queues in IFL queue statistics, "
		    "device %d, message %d, accumulated %d\n", name, unit, int(nqueues), int(n),
		    int(end));
		return EINVAL;
	}
	// The records must be in the message and fit the array they go to.
	if (len < LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * n || qs->qs_egress == nullptr ||
	    end > qs->qs_egress->qa_n)
		return EINVAL;
	// Written only after the last check, so a refused piece leaves the unit's figures alone.
	qs->qs_value = be32_get(p + Q_WORD);
	for (uint32_t j = 0; j < n; j++)
		if_set_q_counters(&qs->qs_egress->qa_q[first + j],
		    p + LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * j);
	*complete = end == nqueues;
	return 0;
}

} // namespace kernel
