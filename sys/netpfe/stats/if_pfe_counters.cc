// Counter blocks of engine-backed devices and units: their queue arrays,
// LSI records and the remote-PFE block, the copy between blocks and the
// tests of which queue statistics apply.

#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters_sum.h"
#include <initializer_list>
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Owns the memory behind the counter blocks of devices and units, and moves counters between them.
// A device context holds a current and a saved block whose queue arrays and LSI records are
// allocated in pairs of equal size, since copying current to saved refuses arrays that do not
// match. A unit holds the same kind of pairs in its extension, plus one buffer into which they are
// written as TLVs. The remaining functions decide by device type whether generic queue statistics
// apply, and rebuild a device's traffic counters from its queues. Allocation does not sleep, so
// callers must handle ENOMEM.
extern int vlx_product_type;

namespace {

uint64_t
be64(const uint64_t *v)
{
	// Reads byte by byte, so the result is the same on a host of either byte order: bytes 00 .. 00
	// 01 02 give 258.
	auto *p = reinterpret_cast<const uint8_t *>(v);
	uint64_t r = 0;
	for (int i = 0; i < 8; i++)
		r = r << 8 | p[i];
	return r;
}

void
array_free(if_pfe_qarray **a, malloc_type *type)
{
	if (*a != nullptr)
		free(*a, type);
	*a = nullptr;
}

bool
product_16_32()
{
	// Values 19 to 21 fall between the two ranges and are excluded.
	return (vlx_product_type >= 16 && vlx_product_type <= 18) ||
	    (vlx_product_type >= 22 && vlx_product_type <= 32);
}

// The users of this mask test for a nonzero result, so any one of the bits 0x4000, 0x0400 and
// 0x0010 is enough.
constexpr uint16_t SCHED_MASK = 0x4410;

bool
ingress_queues(const ifd *d)
{
	return (d->ifd_qflags & 0x04) != 0 || d->ifd_type == 29;
}

// One array pair of a copy: false stops the whole copy.
bool
copy_pair(const ifd *d, const if_pfe_qarray *s, if_pfe_qarray *t, const char *pairs,
    const char *mismatch)
{
	// One side present without the other means the blocks were set up differently, and there is
	// nowhere to copy to or from. Both absent is normal, for instance for a device without ingress
	// queues, and passes below.
	if ((s == nullptr) != (t == nullptr)) {
		kern_log(LOG_CRIT, pairs, d->ifd_name, unsigned(uintptr_t(s)), unsigned(uintptr_t(t)));
		return false;
	}
	if (s == nullptr)
		return true;
	// The copy length comes from the source's count, so a smaller target would be overrun.
	if (s->qa_n != t->qa_n) {
		kern_log(LOG_CRIT, mismatch, d->ifd_name, int(s->qa_n), int(t->qa_n));
		return false;
	}
	return true;
}

void
copy_array(const if_pfe_qarray *s, if_pfe_qarray *t)
{
	// Relies on copy_pair having passed: a non-null source then implies a target with the same
	// count.
	if (s != nullptr)
		memcpy(t, s, if_pfe_qarray_len(s->qa_n));
}

} // namespace

void
if_pfe_q_counter_vars_ntoh(if_pfe_q_counters *b)
{
	// The two loops together convert the 28 words of one queue: 0 to 11 here, then 12 to 27 in
	// four groups of four. The conversion is in place, so it must run once per received block; on
	// a little-endian host a second run would swap the words back.
	for (int i = 0; i < 12; i++)
		b->q[i] = be64(&b->q[i]);
	for (int i = 0; i < 4; i++)
		for (int g = 12; g < 28; g += 4)
			b->q[g + i] = be64(&b->q[g + i]);
}

if_pfe_qarray *
if_pfe_queue_counters_alloc(malloc_type *type, uint16_t n)
{
	// The count is stored with the array because later copies, clears and TLV lengths are computed
	// from qa_n and not from the device's present queue setting.
	auto *a = static_cast<if_pfe_qarray *>(
	    malloc(if_pfe_qarray_len(n), type, M_NOWAIT | M_ZERO));
	if (a != nullptr)
		a->qa_n = n;
	return a;
}

void
ifd_q_stats_free(if_pfe_context *c)
{
	if (c == nullptr)
		return;
	// The arrays are nulled as they are freed, so this may run on a half-built pair of blocks, as
	// ifd_q_stats_alloc does on failure, and may be repeated.
	for (if_pfe_counters *b : {&c->pc_cur, &c->pc_saved}) {
		array_free(&b->pc_egress, M_IFDEVICE);
		array_free(&b->pc_remaining, M_IFDEVICE);
		array_free(&b->pc_chassis, M_IFDEVICE);
		array_free(&b->pc_ingress, M_IFDEVICE);
	}
}

int
ifd_q_stats_alloc(ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr) {
		kern_log(LOG_ERR, "%s: Cannot allocate queues (No PFE context)\n", d->ifd_name);
		return EINVAL;
	}
	uint16_t q = d->ifd_nqueues;
	if (q == 0) {
		kern_log(LOG_ERR, "%s: Invalid queue configuration (0 queues)\n", d->ifd_name);
		return EINVAL;
	}
	// A count of zero makes the loop below skip that array in both blocks. A device with 8 queues
	// and neither ingress condition nor flag 0x40 gets just the egress and chassis arrays, 8
	// entries each.
	uint16_t r = (d->ifd_qflags & 0x40) ? q : 0;
	uint16_t in = ingress_queues(d) ? q : 0;
	if_pfe_counters *b[] = {&c->pc_cur, &c->pc_saved};
	struct step {
		size_t field;
		uint16_t n;
	} steps[] = {
	    {offsetof(if_pfe_counters, pc_egress), q},
	    {offsetof(if_pfe_counters, pc_remaining), r},
	    {offsetof(if_pfe_counters, pc_chassis), q},
	    {offsetof(if_pfe_counters, pc_ingress), in},
	};
	for (const step &s : steps) {
		if (s.n == 0)
			continue;
		for (if_pfe_counters *blk : b) {
			auto **slot = reinterpret_cast<if_pfe_qarray **>(
			    reinterpret_cast<uint8_t *>(blk) + s.field);
			// An array already present is kept with its counts, so a repeated call fills only the
			// gaps.
			if (*slot != nullptr)
				continue;
			*slot = if_pfe_queue_counters_alloc(M_IFDEVICE, s.n);
			if (*slot == nullptr) {
				// Releases the queue arrays of both blocks, including those that existed before
				// this call, so the device ends with none rather than with unmatched pairs.
				ifd_q_stats_free(c);
				return ENOMEM;
			}
		}
	}
	return 0;
}

int
if_pfe_counters_lsi_stats_alloc(if_pfe_counters *b, malloc_type *type)
{
	if (b->pc_lsi != nullptr)
		return 0;
	b->pc_lsi = static_cast<if_pfe_lsi *>(malloc(sizeof(if_pfe_lsi), type, M_NOWAIT | M_ZERO));
	return b->pc_lsi != nullptr ? 0 : ENOMEM;
}

void
if_pfe_counters_lsi_stats_free(if_pfe_counters *b, malloc_type *type)
{
	if (b->pc_lsi != nullptr)
		free(b->pc_lsi, type);
	b->pc_lsi = nullptr;
}

int
ifd_lsi_stats_alloc(ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr) {
		kern_log(LOG_ERR, "%s: cannot allocate lsi-stats (no pfe context)\n", d->ifd_name);
		return EINVAL;
	}
	if (int e = if_pfe_counters_lsi_stats_alloc(&c->pc_cur, M_IFDEVICE))
		return e;
	// Without the saved record the current one is given back too, so that the pair does not end up
	// half there.
	if (int e = if_pfe_counters_lsi_stats_alloc(&c->pc_saved, M_IFDEVICE)) {
		if_pfe_counters_lsi_stats_free(&c->pc_cur, M_IFDEVICE);
		return e;
	}
	return 0;
}

void
ifd_lsi_stats_free(if_pfe_context *c)
{
	if (c == nullptr)
		return;
	if_pfe_counters_lsi_stats_free(&c->pc_cur, M_IFDEVICE);
	if_pfe_counters_lsi_stats_free(&c->pc_saved, M_IFDEVICE);
}

void
if_pfe_counters_block_free(if_pfe_counters *b)
{
	if (b == nullptr)
		return;
	// The memory type must be the one used at allocation. Blocks made by
	// if_rpfe_counters_stats_alloc use M_IFSTAT, while the arrays of a device's own two blocks use
	// M_IFDEVICE and must not be released through here.
	array_free(&b->pc_egress, M_IFSTAT);
	array_free(&b->pc_remaining, M_IFSTAT);
	array_free(&b->pc_chassis, M_IFSTAT);
	array_free(&b->pc_ingress, M_IFSTAT);
	if_pfe_counters_lsi_stats_free(b, M_IFSTAT);
	free(b, M_IFSTAT);
}

int
if_rpfe_counters_stats_alloc(if_pfe_context *c, uint16_t q)
{
	if (c->pc_rpfe != nullptr)
		return 0;
	auto *b = static_cast<if_pfe_counters *>(
	    malloc(sizeof(if_pfe_counters), M_IFSTAT, M_NOWAIT | M_ZERO));
	// The message is moved on before each allocation, so whichever one fails leaves the matching
	// text for the single log call at the end.
	const char *fail = "%s Couldn't allocate rpfe counters!\n";
	if (b != nullptr) {
		b->pc_egress = if_pfe_queue_counters_alloc(M_IFSTAT, q);
		fail = "%s Couldn't allocate rpfe queue counters!\n";
		if (b->pc_egress != nullptr) {
			b->pc_chassis = if_pfe_queue_counters_alloc(M_IFSTAT, q);
			fail = "%s Couldn't allocate rpfe chassis queue counters!\n";
			if (b->pc_chassis != nullptr) {
				// The context gets the block only once both arrays exist; until then the block is
				// local, and the failure path frees it whole or in part.
				c->pc_rpfe = b;
				return 0;
			}
		}
	}
	kern_log(LOG_ERR, fail, "if_rpfe_counters_stats_alloc");
	if_pfe_counters_block_free(b);
	return ENOMEM;
}

void
if_pfe_copy_counters(ifd *d, const if_pfe_counters *s, if_pfe_counters *t)
{
	if (d->ifd_encaps == 38)
		return;
	// The four pairs are checked before anything is written, so a mismatch in the last one still
	// leaves the target untouched.
	if (!copy_pair(d, s->pc_egress, t->pc_egress,
		"%s: invalid PFE queue counter pairs to copy, src 0x%x, dst 0x%x\n",
		"%s: cannot copy mismatched PFE queue counters, src %d, dst %d\n") ||
	    !copy_pair(d, s->pc_remaining, t->pc_remaining,
		"%s: invalid PFE remaining queue counter pairs to copy, src 0x%x, dst 0x%x\n",
		"%s: cannot copy mismatched PFE queue counters, src %d, dst %d\n") ||
	    !copy_pair(d, s->pc_ingress, t->pc_ingress,
		"%s: invalid PFE ingress queue counter pairs to copy, src 0x%x, dst 0x%x\n",
		"%s: cannot copy mismatched PFE ingress queue counters, src %d, dst %d\n") ||
	    !copy_pair(d, s->pc_chassis, t->pc_chassis,
		"%s: invalid PFE chassis queue counter pairs to copy, src 0x%x, dst 0x%x\n",
		"%s: cannot copy mismatched PFE chassis queue counters, src %d, dst %d\n"))
		return;
	copy_array(s->pc_egress, t->pc_egress);
	copy_array(s->pc_remaining, t->pc_remaining);
	copy_array(s->pc_ingress, t->pc_ingress);
	copy_array(s->pc_chassis, t->pc_chassis);
	if (s->pc_lsi != nullptr && t->pc_lsi != nullptr)
		*t->pc_lsi = *s->pc_lsi;
	// The structure assignment below also copies the source's pointers. The target's own are set
	// aside here and put back afterwards; otherwise both blocks would point at the same arrays,
	// the target's would leak, and freeing both blocks would free the source's twice.
	if_pfe_qarray *e = t->pc_egress, *c = t->pc_chassis, *r = t->pc_remaining,
		      *in = t->pc_ingress;
	if_pfe_lsi *lsi = t->pc_lsi;
	*t = *s;
	t->pc_egress = e;
	t->pc_chassis = c;
	t->pc_remaining = r;
	t->pc_ingress = in;
	t->pc_lsi = lsi;
}

bool
if_pfe_driver_handles_ifd_q_stats(const ifd *d)
{
	// Tests the single bit 0x0010, a narrower condition than the mask used by the generic tests
	// below.
	if (!(d->ifd_linkflags & 0x0010))
		return false;
	switch (d->ifd_type) {
	case 64: case 73: case 79:
		return true;
	case 51: case 63: case 75: case 76:
		return product_16_32();
	default:
		return false;
	}
}

bool
if_pfe_ifd_generic_q_stats_needed(const ifd *d)
{
	if (!(d->ifd_linkflags & SCHED_MASK))
		return false;
	switch (d->ifd_type) {
	case 64: case 73:
		return false;
	// Type 51 is left to the generic statistics only outside the product ranges; inside them
	// if_pfe_driver_handles_ifd_q_stats can claim it.
	case 51:
		return !product_16_32();
	default:
		return true;
	}
}

bool
if_pfe_ifl_generic_q_stats_needed(const ifl *l)
{
	const ifd *d = l->ifl_ifd;
	if (d == nullptr || !(d->ifd_linkflags & SCHED_MASK))
		return false;
	// The unit's list is not the device's: types 29, 67, 79 and 104 are refused here but accepted
	// by the device test, and 63, 75 and 76 depend on the product here while the device test
	// accepts them outright.
	switch (d->ifd_type) {
	case 29: case 64: case 67: case 73: case 79: case 104:
		return false;
	case 51: case 63: case 75: case 76:
		return !product_16_32();
	default:
		return true;
	}
}

void
if_pfe_ifl_q_stats_free(ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr)
		return;
	// The structure may be half built, since the allocator hangs it on the extension before its
	// arrays are made; array_free skips the missing ones.
	if (if_pfe_ifl_qstats *q = x->pe_qstats) {
		array_free(&q->qs_egress, M_IFLOGICAL);
		array_free(&q->qs_egress_saved, M_IFLOGICAL);
		array_free(&q->qs_ingress, M_IFLOGICAL);
		array_free(&q->qs_ingress_saved, M_IFLOGICAL);
		free(q, M_IFLOGICAL);
		x->pe_qstats = nullptr;
	}
	// The buffer goes even when there are no queue arrays, because the aggregate statistics may
	// have allocated it alone. Length and pointer are reset together, as users compare the length
	// before writing.
	if (x->pe_qbuf != nullptr)
		free(x->pe_qbuf, M_IFLOGICAL);
	x->pe_qbuf = nullptr;
	x->pe_qbuf_len = 0;
}

int
if_pfe_ifl_q_stats_alloc_n(ifl *l, uint16_t q, uint16_t b, uint32_t reserve)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr)
		return EINVAL;
	if (x->pe_qstats == nullptr) {
		auto *s = static_cast<if_pfe_ifl_qstats *>(
		    malloc(sizeof(if_pfe_ifl_qstats), M_IFLOGICAL, M_NOWAIT | M_ZERO));
		// Attached before its arrays exist, so that if_pfe_ifl_q_stats_free can undo a partial
		// allocation through the unit.
		x->pe_qstats = s;
		if (s == nullptr)
			return ENOMEM;
		s->qs_egress = if_pfe_queue_counters_alloc(M_IFLOGICAL, q);
		s->qs_egress_saved = if_pfe_queue_counters_alloc(M_IFLOGICAL, q);
		bool ok = s->qs_egress != nullptr && s->qs_egress_saved != nullptr;
		if (ok && b != 0) {
			s->qs_ingress = if_pfe_queue_counters_alloc(M_IFLOGICAL, b);
			s->qs_ingress_saved = if_pfe_queue_counters_alloc(M_IFLOGICAL, b);
			ok = s->qs_ingress != nullptr && s->qs_ingress_saved != nullptr;
		}
		// On success both egress arrays exist, and the ingress arrays exist as a pair or not at
		// all. The TLV writer depends on this, as it reads the egress counts without a null test.
		if (!ok) {
			if_pfe_ifl_q_stats_free(l);
			return ENOMEM;
		}
	}
	// TLV 179 and, per direction, two TLVs of a queue array each.
	const uint32_t len = reserve + 8 + 2 * (4 + if_pfe_qarray_len(q)) +
	    (b != 0 ? 2 * (4 + if_pfe_qarray_len(b)) : 0);
	// The buffer only grows. A larger one, perhaps made for the aggregate blocks, is kept, and the
	// caller's reserve adds room for TLVs of its own.
	if (x->pe_qbuf == nullptr || x->pe_qbuf_len < len) {
		auto *buf = static_cast<uint8_t *>(malloc(len, M_IFLOGICAL, M_NOWAIT | M_ZERO));
		if (buf == nullptr) {
			// Drops the statistics along with the buffer, so a unit is not left with queue arrays
			// that cannot be reported.
			if_pfe_ifl_q_stats_free(l);
			return ENOMEM;
		}
		if (x->pe_qbuf != nullptr)
			free(x->pe_qbuf, M_IFLOGICAL);
		x->pe_qbuf = buf;
		x->pe_qbuf_len = len;
	}
	return 0;
}

bool
if_pfe_ifd_ingress_queues(const ifd *d)
{
	return ingress_queues(d);
}

int
if_pfe_ifl_q_stats_alloc(ifl *l)
{
	if (if_pfe_ext(l) == nullptr || !if_pfe_ifl_generic_q_stats_needed(l))
		return 0;
	const ifd *d = l->ifl_ifd;
	const uint16_t q = d->ifd_nqueues;
	return if_pfe_ifl_q_stats_alloc_n(l, q, ingress_queues(d) ? q : 0, 0);
}

uint32_t
if_pfe_ifl_q_stats_put(ifl *l, uint32_t at, bool ingress)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if (x == nullptr || x->pe_qstats == nullptr || x->pe_qbuf == nullptr)
		return at;
	uint8_t *p = x->pe_qbuf;
	uint32_t off = at;
	auto put = [&](uint16_t type, const void *v, uint32_t vlen) {
		// A TLV that would overflow its 16-bit length or the buffer is left out whole, and off
		// does not move, so the next one takes its place and the result has no gap.
		if (4 + vlen > 0xffff || off + 4 + vlen > x->pe_qbuf_len)
			return;
		if_tlv t = {type, uint16_t(4 + vlen)};
		memcpy(p + off, &t, sizeof(t));
		memcpy(p + off + 4, v, vlen);
		off += 4 + vlen;
	};
	const if_pfe_ifl_qstats *q = x->pe_qstats;
	// A 4-byte value makes an 8-byte TLV, so with at 0 the egress array's header lands at offset 8
	// and its contents at 12.
	put(IFL_QTLV_VALUE, &q->qs_value, 4);
	put(IFL_QTLV_EGRESS, q->qs_egress, if_pfe_qarray_len(q->qs_egress->qa_n));
	put(IFL_QTLV_EGRESS_SAVED, q->qs_egress_saved, if_pfe_qarray_len(q->qs_egress_saved->qa_n));
	if (ingress && q->qs_ingress != nullptr) {
		put(IFL_QTLV_INGRESS, q->qs_ingress, if_pfe_qarray_len(q->qs_ingress->qa_n));
		put(IFL_QTLV_INGRESS_SAVED, q->qs_ingress_saved,
		    if_pfe_qarray_len(q->qs_ingress_saved->qa_n));
	}
	// The offset just past the last TLV written, counted from the start of the buffer and not from
	// at. A caller can pass it on as the next at; an unchanged value means nothing was written.
	return off;
}

uint32_t
if_pfe_ifl_q_stats_tlvs(ifl *l)
{
	return if_pfe_ifl_q_stats_put(l, 0, true);
}

namespace {

void
copy_saved(const if_pfe_qarray *cur, if_pfe_qarray *saved)
{
	// Unlike the device copy, a missing or unequal pair is skipped without a log message, and the
	// saved counts stay as they were.
	if (cur != nullptr && saved != nullptr && cur->qa_n == saved->qa_n)
		memcpy(saved, cur, if_pfe_qarray_len(cur->qa_n));
}

void
zero_counts(if_pfe_qarray *a)
{
	// Clears the entries alone and leaves qa_n, which later lengths depend on. An entry is 28
	// words of 8 bytes, so 8 queues clear 1792 bytes.
	if (a != nullptr)
		memset(static_cast<void *>(a->qa_q), 0, 224 * size_t(a->qa_n));
}

if_pfe_ifl_qstats *
qstats_of(const ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(const_cast<ifl *>(l));
	return x != nullptr ? x->pe_qstats : nullptr;
}

} // namespace

void
if_pfe_ifl_q_stats_save(ifl *l)
{
	if (if_pfe_ifl_qstats *q = qstats_of(l)) {
		copy_saved(q->qs_egress, q->qs_egress_saved);
		copy_saved(q->qs_ingress, q->qs_ingress_saved);
	}
}

void
if_pfe_ifl_q_stats_zero(ifl *l)
{
	if (if_pfe_ifl_qstats *q = qstats_of(l)) {
		// Current and saved are zeroed together, so their difference is zero as well.
		zero_counts(q->qs_egress);
		zero_counts(q->qs_egress_saved);
		zero_counts(q->qs_ingress);
		zero_counts(q->qs_ingress_saved);
	}
}

void
if_pfe_ifl_q_stats_add(ifl *sum, const ifl *member)
{
	// The member's saved counts are added to the sum's saved counts just as the current ones are,
	// so current minus saved in the sum still covers the same interval. Nothing is reset here; a
	// caller that recomputes the sum has to zero it first.
	if_pfe_ifl_qstats *s = qstats_of(sum), *m = qstats_of(member);
	if (s == nullptr || m == nullptr)
		return;
	(void)if_add_pfe_q_counters_sum(s->qs_egress, m->qs_egress, nullptr, 1);
	(void)if_add_pfe_q_counters_sum(s->qs_egress_saved, m->qs_egress_saved, nullptr, 1);
	(void)if_add_pfe_q_counters_sum(s->qs_ingress, m->qs_ingress, nullptr, 1);
	(void)if_add_pfe_q_counters_sum(s->qs_ingress_saved, m->qs_ingress_saved, nullptr, 1);
}

// ----- traffic counters rebuilt from the queues

namespace {

uint64_t
u64_at(const void *base, uint32_t at)
{
	uint64_t v;
	// Copied rather than dereferenced because the offsets need not be aligned: 132 and 140 are not
	// multiples of 8.
	memcpy(&v, static_cast<const uint8_t *>(base) + at, 8);
	return v;
}

uint32_t
u32_at(const void *base, uint32_t at)
{
	uint32_t v;
	memcpy(&v, static_cast<const uint8_t *>(base) + at, 4);
	return v;
}

// The device's traffic fields rebuilt from each queue's counters
// {record offset, entry offset, width}, and from the totals of the
// current counter block {record offset, block offset, width}.
struct field_source {
	// Offsets are single bytes, so a field beyond offset 255 would need a wider type here.
	uint8_t rec_at;
	uint8_t src_at;
	uint8_t width;
};
// For example, {8, 40, 8} adds up the 8-byte word at offset 40 of the queue entries: two queues
// holding 100 and 250 put 350 at offset 8 of the device's record.
constexpr field_source from_queues[] = {{24, 32, 8}, {8, 40, 8}, {108, 48, 4}, {72, 56, 8}};
constexpr field_source from_totals[] = {{16, 132, 8}, {0, 140, 8}, {104, 148, 4}, {64, 156, 8}};

void
store(uint8_t *rec, const field_source &f, uint64_t v)
{
	if (f.width == 8) {
		memcpy(rec + f.rec_at, &v, 8);
	} else {
		// The sum is kept in 64 bits and cut to its low 32 here, so a 4-byte field wraps instead
		// of spilling into its neighbour.
		const uint32_t w = uint32_t(v);
		memcpy(rec + f.rec_at, &w, 4);
	}
}

} // namespace

int
if_pfe_queue_stats_correction(ifd *d, bool totals)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return EINVAL;
	const if_pfe_qarray *q = c->pc_cur.pc_egress;
	// The device's configured queues, never more than the array holds.
	uint32_t n = d->ifd_nqueues;
	// With no egress array the loops below run over zero queues, and the four queue-derived fields
	// are set to 0 rather than left alone.
	if (q == nullptr)
		n = 0;
	else if (n > q->qa_n)
		n = q->qa_n;
	for (const field_source &f : from_queues) {
		uint64_t sum = 0;
		for (uint32_t i = 0; i < n; i++)
			sum += f.width == 8 ? u64_at(&q->qa_q[i], f.src_at) : u32_at(&q->qa_q[i], f.src_at);
		// Overwrites the field with the new sum, so repeating the call with unchanged queues gives
		// the same record.
		store(d->ifd_counters, f, sum);
	}
	if (!totals)
		return 0;
	// These fields are plain copies from the current block with no summing. Their record offsets
	// 16, 0, 104 and 64 do not overlap those filled from the queues, so the two passes do not
	// disturb each other.
	for (const field_source &f : from_totals)
		store(d->ifd_counters, f, f.width == 8 ? u64_at(&c->pc_cur, f.src_at) :
		    u32_at(&c->pc_cur, f.src_at));
	return 0;
}

} // namespace kernel
