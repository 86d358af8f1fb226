// Sums of bundle images: a redundant lsq device's figures from its two
// children and its residual part, and an MFR bundle device's from its
// units. 64-bit counters are summed in 64 bits; 32-, 16- and 8-bit ones
// wrap in their own width.

#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_stat.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/libkern.h"

namespace kernel {

namespace {

// The bundle counters a redundant bundle sums (input fragments and
// bytes, packets and bytes both ways); output fragments come from the
// active child only.
constexpr uint8_t rlsq_summed[] = {ML_BC_IFRAGS, ML_BC_IFRAG_BYTES, ML_BC_IPKTS,
	ML_BC_IPKT_BYTES, ML_BC_OPKTS, ML_BC_OPKT_BYTES};

// For 8- and 16-bit counters the sum is computed as an int, and the cast back to T is what wraps
// it: in 8 bits, 250 + 10 gives 260, stored as 4.
template <class T>
void
wrap_add(T *dst, T v)
{
	*dst = T(*dst + v);
}

// Of the slot's ls_c counters only the first two are added here, while the MFR sum below takes
// eight. The hello and ls_lip counters go through wrap_add so that each keeps its own width.
void
add_link_slot(ml_link_stats *dst, const ml_link_stats *src)
{
	dst->ls_c[0] += src->ls_c[0];
	dst->ls_c[1] += src->ls_c[1];
	wrap_add(&dst->ls_hello_tx, src->ls_hello_tx);
	wrap_add(&dst->ls_hello_rx, src->ls_hello_rx);
	wrap_add(&dst->ls_hello_ack_tx, src->ls_hello_ack_tx);
	wrap_add(&dst->ls_hello_ack_rx, src->ls_hello_ack_rx);
	// sizeof serves as the element count only because ls_lip holds single bytes; wider elements
	// would send the loop past the array.
	for (uint32_t k = 0; k < sizeof(dst->ls_lip); k++)
		wrap_add(&dst->ls_lip[k], src->ls_lip[k]);
}

void
add_bundle_link(ml_bundle_image *dst, const ml_bundle_image *src)
{
	// A child with no image adds nothing, so the public sum accepts either source, or both, as
	// null.
	if (src == nullptr)
		return;
	for (uint8_t k : rlsq_summed)
		dst->bi_c[k] += src->bi_c[k];
	for (uint32_t i = 0; i < ML_LINK_SLOTS; i++)
		add_link_slot(&dst->bi_link[i], &src->bi_link[i]);
}

void
add_class(ml_bundle_image *dst, const ml_bundle_image *src)
{
	if (src == nullptr)
		return;
	// Every other counter of a class slot: those at its offsets 4, 20 ... 116.
	for (uint32_t j = 0; j < ML_CLASS_SLOTS; j++)
		for (uint32_t k = 0; k < 16; k += 2)
			dst->bi_class[j].cs_c[k] += src->bi_class[j].cs_c[k];
}

void
add_err(ml_err_block *dst, const ml_err_block *src)
{
	if (src == nullptr)
		return;
	// Words 1 to 8 and 13 to 18 are added; word 0 and the words between the two runs stay as the
	// destination has them.
	for (uint32_t k = 1; k <= 8; k++)
		dst->eb_w[k] += src->eb_w[k];
	for (uint32_t k = 13; k <= 18; k++)
		dst->eb_w[k] += src->eb_w[k];
	// The record count is read from the source block, so it is capped before it bounds the loop: a
	// count above ML_ERR_RECORDS would index past eb_rec.
	uint32_t n = src->eb_w[ML_ERR_COUNT];
	if (n > ML_ERR_RECORDS)
		n = ML_ERR_RECORDS;
	for (uint32_t r = 0; r < n; r++)
		for (uint32_t k = 3; k <= 16; k++)
			dst->eb_rec[r].er_c[k] += src->eb_rec[r].er_c[k];
}

void
add_detail(ml_detail *dst, const ml_detail *src)
{
	if (src == nullptr)
		return;
	for (uint32_t k = 0; k < ML_DETAIL_COUNTERS; k++)
		dst->dt_c[k] += src->dt_c[k];
	for (uint32_t j = 0; j < ML_CLASS_SLOTS; j++)
		if_pfe_ml_split_stats_add(&dst->dt_class[j], &src->dt_class[j]);
}

} // namespace

// Adds onto whatever dst already holds, as the other sums here do, so a caller wanting plain a + b
// must hand in a zeroed dst.
void
if_pfe_rlsq_add_ml_bundle_link_stats_sum(ml_bundle_image *dst, const ml_bundle_image *a,
    const ml_bundle_image *b)
{
	add_bundle_link(dst, a);
	add_bundle_link(dst, b);
}

void
if_pfe_rlsq_add_ml_class_err_stats_sum(ml_bundle_image *dst, const ml_bundle_image *a,
    const ml_bundle_image *b, ml_err_block *edst, const ml_err_block *ea, const ml_err_block *eb)
{
	add_class(dst, a);
	add_class(dst, b);
	add_err(edst, ea);
	add_err(edst, eb);
}

void
if_pfe_ml_split_stats_add(ml_detail_class *dst, const ml_detail_class *src)
{
	for (uint32_t k = 0; k < 16; k++)
		dst->dc_c[k] += src->dc_c[k];
}

void
if_pfe_rlsq_add_ml_detail_stats_sum(ml_detail *dst, const ml_detail *a, const ml_detail *b)
{
	add_detail(dst, a);
	add_detail(dst, b);
}

void
if_pfe_rlsq_add_mlp_stats_sum(uint32_t *dst, const uint32_t *a, const uint32_t *b)
{
	const uint32_t *srcs[] = {a, b};
	for (const uint32_t *src : srcs)
		if (src != nullptr)
			for (uint32_t k = 0; k < 16; k++)
				dst[k] += src[k];
}

// ----- MFR bundle devices

void
if_pfe_ls_mfr_bundle_stat_add(ifl *, ml_bundle_image *sum, const ml_bundle_image *part,
    ml_err_block *sum_err, const ml_err_block *part_err)
{
	for (uint32_t k = 0; k < ML_BUNDLE_COUNTERS; k++)
		sum->bi_c[k] += part->bi_c[k];
	for (uint32_t i = 0; i < LS_MFR_LINKS; i++) {
		ml_link_stats &s = sum->bi_link[i];
		const ml_link_stats &p = part->bi_link[i];
		s.ls_ifl_index = p.ls_ifl_index;
		// A part's slot with index 0 adds no counters; the others add eight ls_c counters but only
		// two of the hello ones.
		if (p.ls_ifl_index == 0)
			continue;
		for (uint32_t k = 0; k < 8; k++)
			s.ls_c[k] += p.ls_c[k];
		wrap_add(&s.ls_hello_rx, p.ls_hello_rx);
		wrap_add(&s.ls_hello_ack_tx, p.ls_hello_ack_tx);
	}
	for (uint32_t k = 1; k <= 8; k++)
		sum_err->eb_w[k] += part_err->eb_w[k];
}

// Current and cleared images are summed separately, each with its own error block, so one total
// can still be set against the other.
void
if_pfe_ls_mfr_bundle_stat_collect(ifl *unit, ml_stats_buf *sum, const ml_stats_buf *part)
{
	if_pfe_ls_mfr_bundle_stat_add(unit, &sum->sb_cur, &part->sb_cur, &sum->sb_err,
	    &part->sb_err);
	if_pfe_ls_mfr_bundle_stat_add(unit, &sum->sb_clr, &part->sb_clr, &sum->sb_clr_err,
	    &part->sb_clr_err);
}

void
if_pfe_ls_mfr_bundle_stat_clear(ml_stats_buf *buf)
{
	memset(&buf->sb_cur, 0, sizeof(buf->sb_cur));
	memset(&buf->sb_clr, 0, sizeof(buf->sb_clr));
}

} // namespace kernel
