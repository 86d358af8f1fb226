// Adding the engines' queue records into queue blocks, summing counter
// blocks of several devices (aggregate, link-services and redundancy
// media) and the temporary block a device's chip and queue replies are
// summed into.

#include "net/if_var.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_counters_sum.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Adds big-endian queue records from the engines into blocks of 28 counters through one mapping
// table, and adds counter blocks of several devices into one sum. The block sum runs the
// queue-array sum for the egress and chassis arrays, and makes an LSI record on the sum when a
// source has one. The temporary block that replies are gathered in is made here too and hung on
// the PFE context, where a later call finds it and keeps it.
MALLOC_DECLARE(M_IFSTAT);

namespace {

// Where each field of a wire queue record goes: (offset, width, counter).
struct qmap_entry {
	uint8_t offset;
	uint8_t width;
	uint8_t counter;
};
// The 28 entries name 28 different counters, so if_set_q_counters can assign where
// if_add_q_counters adds. Bytes 32 to 47 of the record are not read, and the last field ends at
// 184 + 8 = 192, the record's length.
constexpr qmap_entry qmap[] = {
	{0, 8, 3}, {8, 8, 7}, {16, 4, 2}, {20, 4, 6}, {24, 4, 9}, {28, 4, 11},
	{48, 4, 20}, {52, 4, 21}, {56, 4, 22}, {60, 4, 23},
	{64, 4, 24}, {68, 4, 25}, {72, 4, 26}, {76, 4, 27},
	{80, 8, 0}, {88, 8, 1}, {96, 8, 4}, {104, 8, 5}, {112, 8, 8}, {120, 8, 10},
	{128, 8, 12}, {136, 8, 13}, {144, 8, 14}, {152, 8, 15},
	{160, 8, 16}, {168, 8, 17}, {176, 8, 18}, {184, 8, 19},
};

uint64_t
qfield(const uint8_t *rec, const qmap_entry &e)
{
	return e.width == 8 ? be64_get(rec + e.offset) : be32_get(rec + e.offset);
}

// The counters every sum takes, and those added only with "all".
constexpr uint8_t sum_always[] = {0, 4, 5, 8, 10, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr uint8_t sum_all[] = {2, 3, 6, 7, 9, 11, 20, 21, 22, 23, 24, 25, 26, 27};

void
array_free(if_pfe_qarray **a)
{
	if (*a != nullptr)
		free(*a, M_IFSTAT);
	*a = nullptr;
}

} // namespace

void
if_add_q_counters(if_pfe_q_counters *b, const uint8_t *rec)
{
	for (const qmap_entry &e : qmap)
		b->q[e.counter] += qfield(rec, e);
}

void
if_set_q_counters(if_pfe_q_counters *b, const uint8_t *rec)
{
	memset(b, 0, sizeof(*b));
	for (const qmap_entry &e : qmap)
		b->q[e.counter] = qfield(rec, e);
}

// The result is the count of the last source present, not the number of entries added: with a sum
// of 6 entries, a of 8 and b null, six entries are added and 8 is returned. It is 0 when both
// sources are null; sum itself must not be null.
uint16_t
if_add_pfe_q_counters_sum(if_pfe_qarray *sum, const if_pfe_qarray *a, const if_pfe_qarray *b,
    int all)
{
	uint16_t n = 0;
	const if_pfe_qarray *srcs[] = {a, b};
	for (const if_pfe_qarray *src : srcs) {
		if (src == nullptr)
			continue;
		n = src->qa_n;
		// Never past the sum's own entries.
		uint16_t k = n < sum->qa_n ? n : sum->qa_n;
		for (uint16_t i = 0; i < k; i++) {
			for (uint8_t c : sum_always)
				sum->qa_q[i].q[c] += src->qa_q[i].q[c];
			if (all)
				for (uint8_t c : sum_all)
					sum->qa_q[i].q[c] += src->qa_q[i].q[c];
		}
	}
	return n;
}

void
if_add_pfe_counters_sum(if_pfe_counters *sum, const if_pfe_counters *a,
    const if_pfe_counters *b)
{
	const if_pfe_counters *srcs[] = {a, b};
	for (const if_pfe_counters *src : srcs) {
		if (src == nullptr)
			continue;
		for (int i = 0; i < 11; i++)
			sum->pc_t[i] += src->pc_t[i];
	}
	// The arrays of the sum decide what is added: where it has none, the sources' queues are
	// passed over.
	if (sum->pc_egress != nullptr)
		(void)if_add_pfe_q_counters_sum(sum->pc_egress, a ? a->pc_egress : nullptr,
		    b ? b->pc_egress : nullptr, 0);
	if (sum->pc_chassis != nullptr)
		(void)if_add_pfe_q_counters_sum(sum->pc_chassis, a ? a->pc_chassis : nullptr,
		    b ? b->pc_chassis : nullptr, 0);
	if ((a == nullptr || a->pc_lsi == nullptr) && (b == nullptr || b->pc_lsi == nullptr))
		return;
	// By now the traffic and queue counters are in the sum, so a failure here loses only the LSI
	// part.
	if (if_pfe_counters_lsi_stats_alloc(sum, M_IFSTAT) != 0) {
		kern_log(LOG_ERR, "%s Couldn't allocate pfe lsi-stats counters!\n",
		    "if_add_pfe_counters_sum");
		return;
	}
	for (const if_pfe_counters *src : srcs)
		if (src != nullptr && src->pc_lsi != nullptr) {
			sum->pc_lsi->ls_c[0] += src->pc_lsi->ls_c[0];
			sum->pc_lsi->ls_c[1] += src->pc_lsi->ls_c[1];
		}
}

void
if_add_ifstats_diff(uint64_t *acc, const uint64_t *delta, const uint64_t *baseline)
{
	// Indexes reach 12, so each array given must hold at least 13 counters. The arithmetic is
	// unsigned: from 0, a delta of 100 and a baseline of 40 leave 60, while a baseline above the
	// total wraps round.
	static constexpr uint8_t which[] = {0, 1, 2, 3, 10, 11, 12};
	for (uint8_t i : which) {
		if (delta != nullptr)
			acc[i] += delta[i];
		if (baseline != nullptr)
			acc[i] -= baseline[i];
	}
}

int
if_pfe_ifd_tmp_counter_alloc(if_pfe_context *ctx, uint16_t q, uint16_t r, uint16_t in)
{
	// A block already there is kept with the arrays it was made with; q, r and in are not compared
	// with them.
	if (ctx->pc_tmp != nullptr)
		return 0;
	auto *b = static_cast<if_pfe_counters *>(
	    malloc(sizeof(if_pfe_counters), M_IFSTAT, M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return ENOMEM;
	// A device without queues has only the chip counters: no arrays, as
	// its current and saved blocks have none.
	if (q > 0) {
		b->pc_egress = if_pfe_queue_counters_alloc(M_IFSTAT, q);
		b->pc_chassis = if_pfe_queue_counters_alloc(M_IFSTAT, q);
	}
	if (r > 0)
		b->pc_remaining = if_pfe_queue_counters_alloc(M_IFSTAT, r);
	if (in > 0)
		b->pc_ingress = if_pfe_queue_counters_alloc(M_IFSTAT, in);
	// One check covers the four arrays. The block came zeroed, so an array not wanted or not
	// obtained is null and array_free passes over it.
	if ((q > 0 && (b->pc_egress == nullptr || b->pc_chassis == nullptr)) ||
	    (r > 0 && b->pc_remaining == nullptr) || (in > 0 && b->pc_ingress == nullptr)) {
		array_free(&b->pc_egress);
		array_free(&b->pc_chassis);
		array_free(&b->pc_remaining);
		array_free(&b->pc_ingress);
		free(b, M_IFSTAT);
		return ENOMEM;
	}
	// Stored only once complete, so the context never points at a block lacking an array that was
	// asked for.
	ctx->pc_tmp = b;
	return 0;
}

} // namespace kernel
