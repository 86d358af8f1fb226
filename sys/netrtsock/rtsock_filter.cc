// Routing-socket filter programs: the field vocabulary, installation
// (name resolution and the checks that keep a user's program from reading
// outside the records it names), the evaluator and the program tables of
// sockets and application policies.
//
// Programs come from user space. Installation refuses anything the
// evaluator could not run: items of forged kinds (resolved field offsets
// are written only here), short values, unterminated strings and skip
// offsets that do not land on a later item. The evaluator checks every
// operand again and types each record reference, so a field is read only
// from the record it belongs to.

#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_policy.h"
#include "net/dfw/dfw.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/ucred.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

// The records of the vocabulary.
enum rec_id : uint16_t {
	// The ids index rec_names, so both lists keep one order. Zero means no record: rec_by_name
	// returns it for an unknown name and starts its search at 1.
	REC_NONE,
	REC_IFD,
	REC_IFL,
	REC_RNH,
	REC_IFF,
	REC_IFMEDIA,
	REC_RTENTRY,
	REC_GENCFG,
	REC_POLICY,
	REC_PROC,
	REC_ROUTECB,
	REC_DFW,
	REC_DPH,
	REC_IFA,
	REC_N,
};

constexpr const char *rec_names[REC_N] = {"", "ifd_t", "ifl_t", "rnh_t", "iff_t", "ifmedia_t",
    "rtentry_t", "gencfg_t", "rts_policy_t", "rts_proc_t", "routecb_t", "dfw_t",
    "struct dfw_program_header", "ifa_t"};

// The media record's port type (u16 after the bandwidth and the MTU).
constexpr uint32_t IFMEDIA_PORTTYPE_OFF = 12;

// One name a program may use in a record. The type decides how the field is loaded and, when it
// names a record, where the next field name is looked up.
struct filter_field {
	const char *name;
	rec_id rec;
	const char *type;	// a type name, or a record name
	uint32_t offset;	// filled at start-up
	uint16_t size;		// bytes of an inline string
};

// Types follow the widths of this system's records, so a load never takes
// a neighbour's bytes.
filter_field filter_types[] = {
	{"ifd_index", REC_IFD, "u_int16_t", 0, 0},
	{"ifd_name", REC_IFD, "char []", 0, IFNAMSIZ_IFD},
	{"ifd_media", REC_IFD, "ifmedia_t", 0, 0},
	{"ifl_dev", REC_IFL, "ifd_t", 0, 0},
	{"ifl_subunit", REC_IFL, "u_int32_t", 0, 0},
	{"rnh_type", REC_RNH, "u_int8_t", 0, 0},
	{"rnh_iff", REC_RNH, "iff_t", 0, 0},
	{"rnh_af", REC_RNH, "u_int8_t", 0, 0},
	{"iff_af", REC_IFF, "u_int8_t", 0, 0},
	{"iff_ifl", REC_IFF, "ifl_t", 0, 0},
	{"ifm_porttype", REC_IFMEDIA, "u_int16_t", 0, 0},
	{"rt_nh", REC_RTENTRY, "rnh_t", 0, 0},
	{"rt_prefix", REC_RTENTRY, "ip_address", 0, 0},
	{"rt_plen", REC_RTENTRY, "u_int16_t", 0, 0},
	{"rt_table_id", REC_RTENTRY, "u_int16_t", 0, 0},
	{"gencfg_major_type", REC_GENCFG, "u_int16_t", 0, 0},
	{"gencfg_minor_type", REC_GENCFG, "u_int16_t", 0, 0},
	{"gencfg_blob_len", REC_GENCFG, "u_int32_t", 0, 0},
	{"gencfg_total_size", REC_POLICY, "u_int32_t", 0, 0},
	{"route_count", REC_POLICY, "u_int32_t", 0, 0},
	{"dev_id", REC_PROC, "u_int16_t", 0, 0},
	{"rtm_type", REC_ROUTECB, "u_int8_t", 0, 0},
	{"rtm_op", REC_ROUTECB, "u_int8_t", 0, 0},
	{"rts_stats", REC_ROUTECB, "rts_policy_t", 0, 0},
	{"rts_proc", REC_ROUTECB, "rts_proc_t", 0, 0},
	{"dfw_dph", REC_DFW, "struct dfw_program_header", 0, 0},
	{"dfw_af", REC_DFW, "u_int8_t", 0, 0},
	{"dph_flavor", REC_DPH, "u_int8_t", 0, 0},
	{"dph_flags", REC_DPH, "u_int8_t", 0, 0},
};
constexpr int N_FIELDS = sizeof filter_types / sizeof filter_types[0];
// Set once the offsets are filled. rts_filter_prep_fields, rts_filter and bit_of_msg_type test it
// and run the initialisation themselves, so a program handled before the SYSINIT does not resolve
// to offset 0.
bool offsets_ready;

// A null name is ordinary input: report bits and message types without a base record have a null
// entry in their name tables.
rec_id
rec_by_name(const char *name)
{
	if (name == nullptr)
		return REC_NONE;
	for (int i = 1; i < REC_N; i++)
		if (strcmp(rec_names[i], name) == 0)
			return rec_id(i);
	return REC_NONE;
}

// A name counts only within its own record, so rnh_af is not found under REC_IFF, and REC_NONE
// matches no entry.
const filter_field *
field_lookup(rec_id rec, const char *name)
{
	for (const filter_field &f : filter_types)
		if (f.rec == rec && strcmp(f.name, name) == 0)
			return &f;
	return nullptr;
}

// The item kind a field's type gives.
uint16_t
kind_of_type(const char *type)
{
	if (!strcmp(type, "int") || !strcmp(type, "u_int") || !strcmp(type, "u_int32_t"))
		return RTS_FI_FIELD_U32;
	if (!strcmp(type, "u_int16_t"))
		return RTS_FI_FIELD_U16;
	if (!strcmp(type, "u_int8_t"))
		return RTS_FI_FIELD_U8;
	if (!strcmp(type, "char *"))
		return RTS_FI_FIELD_STRP;
	if (!strcmp(type, "char []"))
		return RTS_FI_FIELD_STR;
	if (!strcmp(type, "ip_address"))
		return RTS_FI_FIELD_ADDR;
	// Any name not tested above is taken as a record's. A new scalar type in filter_types needs
	// its own test here, or its bytes would be followed as a pointer.
	return RTS_FI_FIELD_REC;
}

// A resolved field item keeps its owner record, its target record (for a
// record field) and the index of the field in rfi_arg.
constexpr int32_t
field_arg(rec_id owner, int index)
{
	// For rnh_type, owner 3 and index 5 give 5 << 16 | 3 = 0x50003. field_of_item reads only the
	// upper half; the evaluator takes the owner from the table entry.
	return int32_t(uint32_t(owner) | uint32_t(index) << 16);
}

const filter_field *
field_of_item(const rts_filter_item *it)
{
	// The shift is done unsigned, so a negative rfi_arg gives a large index, not a negative one,
	// and an index past the table ends as null.
	uint32_t index = uint32_t(it->rfi_arg) >> 16;
	return index < uint32_t(N_FIELDS) ? &filter_types[index] : nullptr;
}

inline const uint8_t *
item_value(const rts_filter_item *it)
{
	return reinterpret_cast<const uint8_t *>(it) + sizeof(rts_filter_item);
}

// Reads 4 bytes without a check of its own, so callers first make sure that the value is that
// long.
inline uint32_t
item_u32(const rts_filter_item *it)
{
	uint32_t v;
	memcpy(&v, item_value(it), sizeof v);
	return v;
}

// A terminator exists when the scan stops before len. With len 0 the result is false, so an item
// without a value is not a string.
inline bool
has_nul(const void *p, uint32_t len)
{
	return strnlen(static_cast<const char *>(p), len) < len;
}

// Items are padded to 16 bytes: a length of 20 takes 32, and 32 stays 32. On the last item the
// rounding may carry the position up to 15 bytes past the program's end, which also ends the walk.
inline uint32_t
item_size(uint32_t len)
{
	return (len + 15) & ~15u;
}

uint32_t
prog_total(const rts_filter_prog *p)
{
	return sizeof(rts_filter_prog) + p->rfp_len;
}

inline rts_filter_item *
item_at(rts_filter_prog *p, uint32_t off)
{
	return reinterpret_cast<rts_filter_item *>(reinterpret_cast<uint8_t *>(p) + off);
}

// Items start on 16-byte boundaries: one bit per boundary of the largest
// program.
constexpr uint32_t MAX_ITEMS = (sizeof(rts_filter_prog) + 0xffff) / 16 + 1;
using item_starts = uint8_t[(MAX_ITEMS + 7) / 8];

// Marks where p's items start; false when an item is shorter than its
// header or reaches beyond the program.
bool
mark_item_starts(rts_filter_prog *p, item_starts &starts)
{
	// This pass runs before any item is resolved, because a skip points forward to items that the
	// main walk has not reached yet.
	memset(starts, 0, sizeof starts);
	uint32_t total = prog_total(p);
	for (uint32_t pos = sizeof(rts_filter_prog); pos < total;) {
		// The subtraction cannot wrap, as the loop body runs only while pos is below total.
		if (total - pos < sizeof(rts_filter_item))
			return false;
		uint32_t len = item_at(p, pos)->rfi_len;
		if (len < sizeof(rts_filter_item) || len > total - pos)
			return false;
		// Position 48 is boundary 3 and so sets bit 3 of byte 0.
		starts[pos / 16 / 8] |= uint8_t(1u << (pos / 16 % 8));
		pos += item_size(len);
	}
	return true;
}

bool
is_item_start(const item_starts &starts, uint32_t off)
{
	// The bound is tested before the bitmap is read, so an offset beyond the largest program is
	// refused without a lookup. An offset into the padding or the value of an item finds a clear
	// bit.
	return off % 16 == 0 && off / 16 < MAX_ITEMS && ((starts[off / 16 / 8] >> (off / 16 % 8)) & 1);
}

// ----- evaluation

struct fval {
	// The kind tells what v holds: an integer, the address of a record, string or network address,
	// or, for a field not yet loaded, its offset in the record.
	uint32_t kind;
	uintptr_t v;
	uint16_t rec;		// record of a base, or owner of a field
	uint16_t field;		// index of a field entry
	uint32_t len;		// bytes behind a string or an address
};

// n counts the entries in use, so the top is e[n - 1]. Pushes do not test for room: rts_filter
// runs an item only while a slot is free, and an item adds at most one entry.
struct fstack {
	fval e[RTS_FILTER_STACK];
	int n;
};

using rts_filter_op_t = int (*)(fstack *s, const rts_filter_item *it);

// The right operand was pushed last and comes off first. Swapping the two pops would turn a < b
// into b < a.
bool
pop2(fstack *s, fval *l, fval *r)
{
	if (s->n < 2)
		return false;
	*r = s->e[--s->n];
	*l = s->e[--s->n];
	return true;
}

int
push_int(fstack *s, uint32_t v)
{
	s->e[s->n++] = fval{RTS_FI_INT, v, 0, 0, 0};
	return 0;
}

// The value of an integer, or the first character of a string.
bool
truth_of(const fval &e, uint32_t *v)
{
	if (e.kind == RTS_FI_INT) {
		*v = uint32_t(e.v);
		return true;
	}
	if (e.kind == RTS_FI_STRING) {
		*v = e.len > 0 ? *reinterpret_cast<const uint8_t *>(e.v) : 0;
		return true;
	}
	// An address, a record or a field that was not loaded has no truth value, and the program
	// fails instead of matching.
	return false;
}

// Works on unsigned 32-bit values: 1 - 2 gives 4294967295, which is true and greater than 0. A
// string or address operand is an error, not a zero.
template <typename F>
int
int_op(fstack *s, F f)
{
	fval l, r;
	if (!pop2(s, &l, &r) || l.kind != RTS_FI_INT || r.kind != RTS_FI_INT)
		return -1;
	return push_int(s, f(uint32_t(l.v), uint32_t(r.v)));
}

int rts_filter_eq(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return uint32_t(a == b); }); }
int rts_filter_gt(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return uint32_t(a > b); }); }
int rts_filter_lt(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return uint32_t(a < b); }); }
int rts_filter_ge(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return uint32_t(a >= b); }); }
int rts_filter_le(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return uint32_t(a <= b); }); }
int rts_filter_ne(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return uint32_t(a != b); }); }
int rts_filter_plus(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return a + b; }); }
int rts_filter_minus(fstack *s, const rts_filter_item *) { return int_op(s, [](uint32_t a, uint32_t b) { return a - b; }); }

// By the time this runs both operands have been evaluated; cutting the right one short is the work
// of skip_chain, which jumps past the operator. Any nonzero integer counts as true, and the result
// is 0 or 1.
int
logic_op(fstack *s, bool is_and)
{
	fval l, r;
	uint32_t a, b;
	if (!pop2(s, &l, &r) || !truth_of(l, &a) || !truth_of(r, &b))
		return -1;
	return push_int(s, is_and ? (a != 0 && b != 0) : (a != 0 || b != 0));
}

int rts_filter_and(fstack *s, const rts_filter_item *) { return logic_op(s, true); }
int rts_filter_or(fstack *s, const rts_filter_item *) { return logic_op(s, false); }

// Bounded string compare; prefix: only the right string's length counts.
int
str_op(fstack *s, int mode)
{
	fval l, r;
	if (!pop2(s, &l, &r) || l.kind != RTS_FI_STRING || r.kind != RTS_FI_STRING)
		return -1;
	auto *a = reinterpret_cast<const char *>(l.v);
	auto *b = reinterpret_cast<const char *>(r.v);
	// Each length stops at the operand's own bound, so an inline name that fills its whole array
	// is compared without running into the next field.
	size_t la = strnlen(a, l.len), lb = strnlen(b, r.len);
	bool eq;
	// With "ge-0/0/1" on the left and "ge-" on the right, la is 8 and lb is 3, and the first 3
	// bytes match. An empty right string matches every left one. The length test must come first,
	// as it keeps memcmp within the left string.
	if (mode == 2)
		eq = la >= lb && memcmp(a, b, lb) == 0;
	else
		eq = la == lb && memcmp(a, b, la) == 0;
	return push_int(s, mode == 1 ? !eq : eq);
}

int rts_filter_seq(fstack *s, const rts_filter_item *) { return str_op(s, 0); }
int rts_filter_sne(fstack *s, const rts_filter_item *) { return str_op(s, 1); }
int rts_filter_regex(fstack *s, const rts_filter_item *) { return str_op(s, 2); }

// A place in a record and a literal of either width are all accepted; addr_op then goes by their
// lengths, not by their kinds.
bool
is_addr(const fval &e)
{
	return e.kind == RTS_FI_FIELD_ADDR || e.kind == RTS_FI_ADDR4 || e.kind == RTS_FI_ADDR6;
}

int
addr_op(fstack *s, const rts_filter_item *it, bool v6, bool neq)
{
	fval l, r;
	if (!pop2(s, &l, &r) || !is_addr(l) || !is_addr(r) || it->rfi_arg == 0)
		return -1;
	// For IPv6, rfi_arg counts 32-bit words: 2 compares the first 8 bytes and 4 all 16. For IPv4
	// it need only be nonzero, and 4 bytes are compared.
	uint32_t n = 4;
	if (v6) {
		if (it->rfi_arg < 0 || it->rfi_arg > 4)
			return -1;
		n = uint32_t(it->rfi_arg) * 4;
	}
	// A route's key may hold fewer words than the program wants compared. That fails the program,
	// since comparing would read beyond the key.
	if (l.len < n || r.len < n)
		return -1;
	bool eq = memcmp(reinterpret_cast<const void *>(l.v), reinterpret_cast<const void *>(r.v),
	    n) == 0;
	return push_int(s, neq ? !eq : eq);
}

int rts_filter_ipv4_eq(fstack *s, const rts_filter_item *it) { return addr_op(s, it, false, false); }
int rts_filter_ipv4_neq(fstack *s, const rts_filter_item *it) { return addr_op(s, it, false, true); }
int rts_filter_ipv6_eq(fstack *s, const rts_filter_item *it) { return addr_op(s, it, true, false); }
int rts_filter_ipv6_neq(fstack *s, const rts_filter_item *it) { return addr_op(s, it, true, true); }

// Relies on the field kinds being numbered in one run from RTS_FI_FIELD_REC to RTS_FI_FIELD_ADDR.
bool
is_field(const fval &e)
{
	return e.kind >= RTS_FI_FIELD_REC && e.kind <= RTS_FI_FIELD_ADDR;
}

// The base and field of a dereference: the field must belong to the
// record the base is.
bool
deref_operands(fstack *s, fval *base, fval *fld, const filter_field **f)
{
	if (!pop2(s, base, fld) || base->kind != RTS_FI_STRUCT || !is_field(*fld) ||
	    base->v == 0 || fld->field >= N_FIELDS)
		return false;
	*f = &filter_types[fld->field];
	// Installation follows records in item order, while skips and stack order decide what meets
	// here. This test keeps the offset of one record from being applied to another, such as rnh_af
	// to an ifl_t.
	return (*f)->rec == base->rec;
}

// The address bytes of a route's prefix: its key, in whole words.
uint32_t
addr_len(const filter_field *f, uintptr_t base)
{
	// The cast holds because deref_operands has already matched base with the field's record.
	if (f->rec == REC_RTENTRY)
		return 4 * rt_key_words(reinterpret_cast<const rt *>(base)->rt_plen);
	return 4;
}

// A string or address field pushed as its place in the record at base;
// false for a field of another kind.
bool
push_place(fstack *s, const fval &fld, const filter_field *f, uintptr_t base)
{
	// The entry points into the record and copies nothing, so it is good only as long as the
	// object is.
	uintptr_t at = base + fld.v;
	if (fld.kind == RTS_FI_FIELD_STR)
		s->e[s->n++] = fval{RTS_FI_STRING, at, 0, 0, f->size};
	else if (fld.kind == RTS_FI_FIELD_ADDR)
		s->e[s->n++] = fval{RTS_FI_FIELD_ADDR, at, 0, 0, addr_len(f, base)};
	else
		return false;
	return true;
}

// Replaces a base and a field by what the record holds there. A record field yields a new base, so
// links are followed by repeating the step: ifl_dev and a load lead from an ifl_t to its ifd_t,
// and ifd_name and a load then give the name in it.
int
rts_filter_add_fetch_rvalue(fstack *s, const rts_filter_item *)
{
	fval base, fld;
	const filter_field *f;
	if (!deref_operands(s, &base, &fld, &f))
		return -1;
	uintptr_t at = base.v + fld.v;
	switch (fld.kind) {
	case RTS_FI_FIELD_U8:
		return push_int(s, *reinterpret_cast<const uint8_t *>(at));
	case RTS_FI_FIELD_U16: {
		uint16_t v;
		memcpy(&v, reinterpret_cast<const void *>(at), sizeof v);
		return push_int(s, v);
	}
	case RTS_FI_FIELD_U32: {
		uint32_t v;
		memcpy(&v, reinterpret_cast<const void *>(at), sizeof v);
		return push_int(s, v);
	}
	// Neither fits an integer entry, so the place is pushed, just as rts_filter_add_lvalues does.
	case RTS_FI_FIELD_ADDR:
	case RTS_FI_FIELD_STR:
		(void)push_place(s, fld, f, base.v);
		return 0;
	case RTS_FI_FIELD_STRP:
	case RTS_FI_FIELD_REC: {
		uintptr_t p;
		memcpy(&p, reinterpret_cast<const void *>(at), sizeof p);
		// A null link is an error, not a zero: the evaluation stops, and rts_filter_accepts and
		// rts_filter_sync then refuse the object.
		if (p == 0)
			return -1;
		if (fld.kind == RTS_FI_FIELD_STRP)
			s->e[s->n++] = fval{RTS_FI_STRING, p, 0, 0, 256};
		else
			s->e[s->n++] = fval{RTS_FI_STRUCT, p, rec_by_name(f->type), 0, 0};
		return 0;
	}
	}
	return -1;
}

// Only inline strings and addresses have a place to push. For an integer, a record or a string
// pointer the program fails.
int
rts_filter_add_lvalues(fstack *s, const rts_filter_item *)
{
	fval base, fld;
	const filter_field *f;
	if (!deref_operands(s, &base, &fld, &f))
		return -1;
	return push_place(s, fld, f, base.v) ? 0 : -1;
}

rts_filter_op_t rts_filter_operators[RTS_FOP_N];

// Used by the dump and indexed by operator number. The second "==", at index 8, is the string
// comparison, so a dump shows both forms alike.
constexpr const char *op_text[RTS_FOP_N] = {"==", ">", "<", ">=", "<=", "!=", "+", "-", "==",
    "string !=", "ipv4 ==", "ipv4 !=", "ipv6 ==", "ipv6 !=", "&&", "||",
    "struct deref rvalue", "struct deref lvalues", "~"};

// The skip chain after an item: while the value keeps skipping, move to
// the parent; the position after the last parent reached is returned.
int
skip_chain(rts_filter_prog *p, uint32_t pos, uint32_t total, const fval &top, uint32_t *next)
{
	uint32_t v;
	if (!truth_of(top, &v)) {
		kern_log(LOG_ERR, "%s Unexpected value on top!\n", "rts_filter");
		return -1;
	}
	rts_filter_item *it = item_at(p, pos);
	uint32_t at = pos;
	// rfi_skip is the distance in bytes to the parent operator. Polarity 1, as for ||, keeps
	// skipping while the value is nonzero; any other, as for &&, while it is zero. In (a && b) ||
	// c, a zero a moves to the && item without running b. If that item has polarity 1, the zero
	// stops the chain there and c is evaluated next. The value is not popped: it stands as the
	// result of the operators passed over.
	while (it->rfi_skip != 0) {
		bool is_or = (it->rfi_polarity & 0xff) == 1;
		if (is_or ? v == 0 : v != 0)
			break;
		// Only forward moves are taken, so the chain, and with it the whole evaluation, comes to
		// an end.
		uint32_t parent = at + uint32_t(it->rfi_skip);
		if (it->rfi_skip < 0 || parent <= at || parent + sizeof(rts_filter_item) > total)
			return -1;
		at = parent;
		it = item_at(p, at);
		if (it->rfi_len < sizeof(rts_filter_item))
			return -1;
	}
	*next = at + item_size(item_at(p, at)->rfi_len);
	return 0;
}

void
malformed(const char *why)
{
	kern_log(LOG_ERR, "%s %s", "rts_filter", why);
}

} // namespace

// Indexed by report bit, with gencfg_t at bit 32. Where the entry is null, rts_filter_prep_fields
// refuses STRUCT items, so a program on that bit can read fields only through CONTEXT.
const char *const rts_base_struct_name[RTS_FILTER_BITS] = {"ifd_t", "ifl_t", "iff_t", nullptr,
    nullptr, nullptr, "rnh_t", "rtentry_t", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "dfw_t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "gencfg_t"};

// Filled by rts_filter_init.
const char *rts_msg_base_struct_name[RTS_FILTER_MSG_TYPES];

void
rts_filter_init()
{
	// The order is the RTS_FOP_ numbering, because rts_filter calls an operator by the number in
	// the item. A new operator takes the same index here and in op_text.
	rts_filter_op_t ops[RTS_FOP_N] = {rts_filter_eq, rts_filter_gt, rts_filter_lt,
	    rts_filter_ge, rts_filter_le, rts_filter_ne, rts_filter_plus, rts_filter_minus,
	    rts_filter_seq, rts_filter_sne, rts_filter_ipv4_eq, rts_filter_ipv4_neq,
	    rts_filter_ipv6_eq, rts_filter_ipv6_neq, rts_filter_and, rts_filter_or,
	    rts_filter_add_fetch_rvalue, rts_filter_add_lvalues, rts_filter_regex};
	for (uint32_t i = 0; i < RTS_FOP_N; i++)
		rts_filter_operators[i] = ops[i];
	// Message types not listed keep the null that static storage starts with, and so have no base
	// record.
	const struct {
		int type;
		const char *name;
	} bases[] = {{2, "rtentry_t"}, {5, "ifd_t"}, {6, "ifl_t"}, {7, "iff_t"}, {8, "ifa_t"},
	    {10, "rnh_t"}, {14, "dfw_t"}, {72, "gencfg_t"}};
	for (auto &b : bases)
		rts_msg_base_struct_name[b.type] = b.name;
}

void
rts_filter_field_offsets_init()
{
	// The offsets stand in the order of filter_types. A field added there needs its offset at the
	// same index here, or the fields after it would be read from wrong places.
	const uint32_t offs[N_FIELDS] = {
	    offsetof(ifd, ifd_index), offsetof(ifd, ifd_name), offsetof(ifd, ifd_media_rec),
	    offsetof(ifl, ifl_ifd), offsetof(ifl, ifl_unit),
	    offsetof(rnh, rnh_type), offsetof(rnh, rnh_iff), offsetof(rnh, rnh_af),
	    offsetof(iff, iff_af), offsetof(iff, iff_ifl),
	    IFMEDIA_PORTTYPE_OFF,
	    offsetof(rt, rt_nh), offsetof(rt, rt_key), offsetof(rt, rt_plen),
	    offsetof(rt, rt_tableid),
	    offsetof(gencfg_t, gencfg_major_type), offsetof(gencfg_t, gencfg_minor_type),
	    offsetof(gencfg_t, gencfg_blob_len),
	    offsetof(rts_policy_t, gencfg_total_size), offsetof(rts_policy_t, route_count),
	    offsetof(rts_policy_t, dev_id),
	    offsetof(rtcb, rtcb_type), offsetof(rtcb, rtcb_op), offsetof(rtcb, rtcb_policy),
	    offsetof(rtcb, rtcb_policy),
	    offsetof(dfw_t, dfw_dph), offsetof(dfw_t, dfw_af),
	    offsetof(dfw_program_header, dph_flavor), offsetof(dfw_program_header, dph_flags),
	};
	for (int i = 0; i < N_FIELDS; i++)
		filter_types[i].offset = offs[i];
	offsets_ready = true;
}

// Running it again writes the same values, so an early caller and the SYSINIT may both do it.
void
rts_filter_kern_init(void *)
{
	rts_filter_init();
	rts_filter_field_offsets_init();
}
SYSINIT(rts_filter_kern_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_filter_kern_init, nullptr);

// An unknown record or field gives -1, offset 0 and a null type. It does not start the
// initialisation, so it has real offsets to give only after that has run.
int
get_offset_and_type(const char *record, const char *field, uint32_t *offset, const char **type)
{
	const filter_field *f = field_lookup(rec_by_name(record), field);
	*offset = 0;
	*type = nullptr;
	if (f == nullptr)
		return -1;
	*offset = f->offset;
	*type = f->type;
	return 0;
}

// Checks and rewrites a program in place. cur is the record in which the next field name is looked
// up, and strings counts the string operands gathered for the next comparison. On null the program
// may be half rewritten and is fit only to be freed. A program with resolved fields cannot pass
// through again, since their kinds are refused.
rts_filter_prog *
rts_filter_prep_fields(const char *base, rts_filter_prog *p)
{
	static const char fn[] = "rts_filter_prep_fields";
	if (!offsets_ready)
		rts_filter_kern_init(nullptr);
	uint32_t total = prog_total(p);
	item_starts starts;
	if (!mark_item_starts(p, starts))
		return nullptr;
	rec_id cur = REC_NONE;
	rec_id base_rec = rec_by_name(base);
	int strings = 0;
	uint16_t prev_kind = 0;
	for (uint32_t pos = sizeof(rts_filter_prog); pos < total;) {
		if (total - pos < sizeof(rts_filter_item))
			return nullptr;
		rts_filter_item *it = item_at(p, pos);
		uint32_t len = it->rfi_len;
		if (len < sizeof(rts_filter_item) || len > total - pos)
			return nullptr;
		// skip_chain tests only direction and bounds, so that the target is the start of an item
		// has to be settled here.
		if (it->rfi_skip != 0 &&
		    (it->rfi_skip <= 0 || !is_item_start(starts, pos + uint32_t(it->rfi_skip))))
			return nullptr;
		uint32_t vlen = len - sizeof(rts_filter_item);
		auto *val = reinterpret_cast<char *>(it) + sizeof(rts_filter_item);
		bool keep_strings = false;
		switch (it->rfi_kind) {
		case RTS_FI_STRUCT:
			if (base_rec == REC_NONE)
				return nullptr;
			cur = base_rec;
			// rts_filter takes the object's record type from rfi_arg, so whatever the user put
			// there is overwritten.
			it->rfi_arg = base_rec;
			memset(val, 0, vlen);
			break;
		case RTS_FI_CONTEXT:
			cur = REC_ROUTECB;
			break;
		case RTS_FI_FIELD: {
			// The value must have 4 bytes even for a shorter name, as the offset will be stored
			// over it.
			if (cur == REC_NONE || !has_nul(val, vlen) || vlen < 4)
				return nullptr;
			const filter_field *f = field_lookup(cur, val);
			if (f == nullptr) {
				printf("%s error getting %s in %s\n", fn, val, rec_names[cur]);
				return nullptr;
			}
			uint16_t kind = kind_of_type(f->type);
			it->rfi_kind = kind;
			it->rfi_arg = field_arg(cur, int(f - filter_types));
			// The name is wiped only after the lookup and the error message have used it. The
			// offset then takes the first 4 bytes, where item_u32 reads it.
			memset(val, 0, vlen);
			memcpy(val, &f->offset, sizeof f->offset);
			// Names can follow links: after ifl_dev, cur is REC_IFD, and ifd_name becomes valid.
			if (kind == RTS_FI_FIELD_REC)
				cur = rec_by_name(f->type);
			if (kind == RTS_FI_FIELD_STRP || kind == RTS_FI_FIELD_STR) {
				strings++;
				keep_strings = true;
			}
			break;
		}
		case RTS_FI_STRING:
			if (!has_nul(val, vlen))
				return nullptr;
			strings++;
			keep_strings = true;
			break;
		case RTS_FI_INT:
			if (vlen < 4)
				return nullptr;
			break;
		case RTS_FI_ADDR4:
		case RTS_FI_ADDR6:
			if (vlen < (it->rfi_kind == RTS_FI_ADDR4 ? 4u : 16u))
				return nullptr;
			break;
		case RTS_FI_OPERATOR: {
			if (vlen < 4)
				return nullptr;
			uint32_t op = item_u32(it);
			if (op >= RTS_FOP_N)
				return nullptr;
			if (op == RTS_FOP_RVALUE || op == RTS_FOP_LVALUES) {
				// For an inline string both operators push its place; the program is brought to
				// the lvalue form.
				if (op == RTS_FOP_RVALUE && prev_kind == RTS_FI_FIELD_STR) {
					op = RTS_FOP_LVALUES;
					memcpy(val, &op, sizeof op);
				}
				// A load stands between a string field and its comparison, so it must not reset
				// the count.
				keep_strings = true;
				break;
			}
			// The same operator number serves integers and strings until here. For STRUCT,
			// ifd_name, load, STRING, == the count goes 0, 1, 1, 2, and the operator becomes
			// RTS_FOP_SEQ. With no strings it stays the integer form; with one it is refused.
			if (op == RTS_FOP_EQ || op == RTS_FOP_NE) {
				if (strings == 1) {
					printf("%s Need at least two string operands\n", fn);
					return nullptr;
				}
				if (strings >= 2) {
					op = op == RTS_FOP_EQ ? RTS_FOP_SEQ : RTS_FOP_SNE;
					memcpy(val, &op, sizeof op);
				}
			} else if (op == RTS_FOP_REGEX && strings == 0) {
				printf("%s Need string operands for regex\n", fn);
				return nullptr;
			}
			break;
		}
		default:
			// Unresolved names and kinds no compiler writes; resolved
			// offsets come only from the table above.
			return nullptr;
		}
		// Any item that is neither a string operand nor a load starts the count again, so the
		// strings of one comparison do not count for the next.
		if (!keep_strings)
			strings = 0;
		prev_kind = it->rfi_kind;
		pos += item_size(len);
	}
	return p;
}

// Runs a resolved program as a stack machine: operands are pushed, an operator replaces its two
// operands by a result, and one value must be left at the end. Returns 1 for a match, 0 for none
// and -1 for a program that cannot be run; an empty program leaves no value and gives -1. cb may
// be null if no CONTEXT item is reached.
int
rts_filter(void *object, rts_filter_prog *p, rtcb *cb)
{
	if (!offsets_ready)
		rts_filter_kern_init(nullptr);
	fstack s;
	s.n = 0;
	uint32_t total = prog_total(p);
	uint32_t pos = sizeof(rts_filter_prog);
	// Leaves a free slot for the item about to run. A program that fills the last slot ends the
	// loop and is reported as an overflow, even if that was its last item.
	while (pos < total && s.n < RTS_FILTER_STACK) {
		if (total - pos < sizeof(rts_filter_item))
			break;
		rts_filter_item *it = item_at(p, pos);
		uint32_t len = it->rfi_len;
		if (len < sizeof(rts_filter_item) || len > total - pos) {
			malformed("Malformed filter \n");
			return -1;
		}
		uint32_t vlen = len - sizeof(rts_filter_item);
		const uint8_t *val = item_value(it);
		switch (it->rfi_kind) {
		case RTS_FI_FIELD_REC:
		case RTS_FI_FIELD_U8:
		case RTS_FI_FIELD_U16:
		case RTS_FI_FIELD_U32:
		case RTS_FI_FIELD_STRP:
		case RTS_FI_FIELD_STR:
		case RTS_FI_FIELD_ADDR: {
			const filter_field *f = field_of_item(it);
			// The item's index, offset and kind must agree with the table entry, and the values
			// pushed come from the table.
			if (f == nullptr || vlen < 4 || item_u32(it) != f->offset ||
			    kind_of_type(f->type) != it->rfi_kind) {
				malformed("Malformed filter \n");
				return -1;
			}
			s.e[s.n++] = fval{it->rfi_kind, f->offset, f->rec, uint16_t(f - filter_types), 0};
			break;
		}
		case RTS_FI_STRUCT:
			if (object == nullptr) {
				malformed("Malformed filter \n");
				return -1;
			}
			// Installation wrote the base record's id beside the item.
			s.e[s.n++] = fval{RTS_FI_STRUCT, reinterpret_cast<uintptr_t>(object),
			    uint16_t(it->rfi_arg & 0xffff), 0, 0};
			break;
		case RTS_FI_INT:
			if (vlen < 4) {
				malformed("Malformed filter \n");
				return -1;
			}
			push_int(&s, item_u32(it));
			break;
		case RTS_FI_STRING:
			if (!has_nul(val, vlen)) {
				malformed("Malformed filter \n");
				return -1;
			}
			s.e[s.n++] = fval{RTS_FI_STRING, reinterpret_cast<uintptr_t>(val), 0, 0, vlen};
			break;
		case RTS_FI_CONTEXT:
			if (cb == nullptr) {
				malformed("Malformed filter \n");
				return -1;
			}
			s.e[s.n++] = fval{RTS_FI_STRUCT, reinterpret_cast<uintptr_t>(cb), REC_ROUTECB, 0, 0};
			break;
		case RTS_FI_ADDR4:
		case RTS_FI_ADDR6:
			// The length goes along unchecked; addr_op compares it with the bytes it needs.
			s.e[s.n++] = fval{it->rfi_kind, reinterpret_cast<uintptr_t>(val), 0, 0, vlen};
			break;
		case RTS_FI_OPERATOR: {
			uint32_t op = vlen >= 4 ? item_u32(it) : RTS_FOP_N;
			if (op >= RTS_FOP_N || rts_filter_operators[op] == nullptr) {
				kern_log(LOG_ERR, "%s Invalid operator specified %d!\n", "rts_filter",
				    int(op));
				return -1;
			}
			if (rts_filter_operators[op](&s, it) < 0) {
				malformed("Malformed filter \n");
				return -1;
			}
			break;
		}
		default:
			malformed("Malformed filter \n");
			return -1;
		}
		// Without a skip the next item in order follows; with one, the value now on top decides
		// how far to go.
		uint32_t next = pos + item_size(len);
		if (it->rfi_skip != 0) {
			if (s.n == 0 || skip_chain(p, pos, total, s.e[s.n - 1], &next) < 0)
				return -1;
		}
		pos = next;
	}
	if (s.n >= RTS_FILTER_STACK) {
		malformed("Filter stack overflow!\n");
		return -1;
	}
	if (s.n != 1) {
		malformed("Malformed filter\n");
		return -1;
	}
	uint32_t v;
	if (!truth_of(s.e[0], &v)) {
		malformed("Unexpected value on top!\n");
		return -1;
	}
	return v != 0 ? 1 : 0;
}

// ----- the program dump

void
dump_operator(uint32_t number)
{
	printf("OPERATOR %s\n", number < RTS_FOP_N ? op_text[number] : "?");
}

// The caller must have checked rfi_len against the header size, since vlen would wrap below it.
void
dump_ftlv_entry(const rts_filter_item *it, const void *start)
{
	long off = reinterpret_cast<const uint8_t *>(it) - static_cast<const uint8_t *>(start);
	uint32_t vlen = it->rfi_len - sizeof(rts_filter_item);
	auto *val = reinterpret_cast<const char *>(item_value(it));
	printf("%ld: ", off);
	switch (it->rfi_kind) {
	// Names appear only for a program that is not yet resolved. In an installed one the offset has
	// replaced the name.
	case RTS_FI_FIELD:
		printf("FIELD %.*s\n", int(strnlen(val, vlen)), val);
		break;
	case RTS_FI_FIELD_REC:
	case RTS_FI_FIELD_U8:
	case RTS_FI_FIELD_U16:
	case RTS_FI_FIELD_U32:
	case RTS_FI_FIELD_STRP:
	case RTS_FI_FIELD_STR:
	case RTS_FI_FIELD_ADDR:
		printf("FIELD OFFSET %u\n", vlen >= 4 ? item_u32(it) : 0);
		break;
	case RTS_FI_STRUCT:
		printf("STRUCT\n");
		break;
	case RTS_FI_INT:
		printf("INT %u\n", vlen >= 4 ? item_u32(it) : 0);
		break;
	case RTS_FI_OPERATOR:
		dump_operator(vlen >= 4 ? item_u32(it) : RTS_FOP_N);
		break;
	case RTS_FI_STRING:
		printf("STRING %.*s\n", int(strnlen(val, vlen)), val);
		break;
	case RTS_FI_CONTEXT:
		printf("CONTEXT\n");
		break;
	default:
		printf("kind %u\n", it->rfi_kind);
	}
	if (it->rfi_skip != 0)
		printf("Skip offset to parent=%d polarity=%d\n", int(it->rfi_skip),
		    int(it->rfi_polarity & 0xff));
}

void
rts_filter_dump(const rts_filter_prog *p)
{
	uint32_t total = prog_total(p);
	uint32_t pos = sizeof(rts_filter_prog);
	auto *base = reinterpret_cast<const uint8_t *>(p);
	while (pos + sizeof(rts_filter_item) <= total) {
		auto *it = reinterpret_cast<const rts_filter_item *>(base + pos);
		// The dump may be given a program that was not checked, so it stops at the first length
		// that does not fit. The position printed last is where it stopped.
		if (it->rfi_len < sizeof(rts_filter_item) || it->rfi_len > total - pos)
			break;
		dump_ftlv_entry(it, p);
		pos += item_size(it->rfi_len);
	}
	printf("%u: end\n", pos);
}

// ----- program tables

// Programs sit in sleeping allocations for the socket's life: bound what
// one socket and one unprivileged user may hold. A privileged socket may
// hold a full-sized program on every report bit.
constexpr u_int RTS_FILTER_PROG_MAX = sizeof(rts_filter_prog) + 0xffff;
u_int rts_filter_max_bytes = RTS_FILTER_BITS * RTS_FILTER_PROG_MAX;
u_int rts_filter_max_bytes_unpriv = 128 * 1024;
// Shared by all unprivileged sockets of a user: with the default values, four sockets at their
// full 128 KB use it up.
u_int rts_filter_user_max_bytes = 512 * 1024;
SYSCTL_UINT(_net, OID_AUTO, rts_filter_max_bytes, CTLFLAG_RW, &rts_filter_max_bytes, 0,
    "Bytes of filter programs a privileged routing socket may hold");
SYSCTL_UINT(_net, OID_AUTO, rts_filter_max_bytes_unpriv, CTLFLAG_RW,
    &rts_filter_max_bytes_unpriv, 0,
    "Bytes of filter programs an unprivileged routing socket may hold");
SYSCTL_UINT(_net, OID_AUTO, rts_filter_user_max_bytes, CTLFLAG_RW, &rts_filter_user_max_bytes,
    0, "Bytes of filter programs the unprivileged routing sockets of one user may hold");

namespace {

// Accepts null, so the error paths can pass a whole array of which only some entries were filled.
void
prog_release(rts_filter_prog *p)
{
	if (p != nullptr)
		free(p, M_PCB);
}

// Copies one program in from user space and resolves it; null with the
// error in *error. A program longer than room is refused with ENOBUFS
// before anything is allocated for it; room shrinks by what is taken.
rts_filter_prog *
prog_copyin(uint32_t uaddr, const char *base, int *error, u_int *room)
{
	// The header is read alone first, because the size to check and allocate comes from it.
	rts_filter_prog head;
	const void *u = reinterpret_cast<const void *>(uintptr_t(uaddr));
	if ((*error = copyin(user_ptr<const void>::from_raw(u), &head, sizeof head)) != 0)
		return nullptr;
	uint32_t total = prog_total(&head);
	// A null room means no bound, as for the message-type sets.
	if (room != nullptr) {
		if (total > *room) {
			*error = ENOBUFS;
			return nullptr;
		}
		*room -= total;
	}
	auto *p = static_cast<rts_filter_prog *>(malloc(total, M_PCB, M_WAITOK));
	if (p == nullptr) {
		*error = ENOMEM;
		return nullptr;
	}
	if ((*error = copyin(user_ptr<const void>::from_raw(u), p, total)) != 0) {
		prog_release(p);
		return nullptr;
	}
	// The length read twice must agree: the user may change it between.
	p->rfp_len = head.rfp_len;
	// The checks run on the kernel's copy, which the user can no longer change.
	if (rts_filter_prep_fields(base, p) == nullptr) {
		prog_release(p);
		*error = EINVAL;
		return nullptr;
	}
	return p;
}

// Bytes the programs of a table hold, less those of the bits in skip.
u_int
table_bytes(const rts_filter_table *t, uint64_t skip)
{
	u_int n = 0;
	if (t == nullptr)
		return 0;
	// Counts the header with the items, the same measure that prog_copyin takes from the room.
	for (int b = 0; b < RTS_FILTER_BITS; b++)
		if (t->rft_prog[b] != nullptr && !((skip >> b) & 1))
			n += prog_total(t->rft_prog[b]);
	return n;
}

bool
rtcb_uid(const rtcb *cb, uid_t *uid)
{
	const socket *so = cb->rtcb_socket;
	if (so == nullptr || so->so_cred == nullptr)
		return false;
	*uid = so->so_cred->cr_uid;
	return true;
}

// The room left to a request of cb that replaces or removes the programs
// of the bits in skip: within the socket's bound and, for an unprivileged
// socket, within what its user's other unprivileged sockets leave.
u_int
filter_room(const rtcb *cb, uint64_t skip)
{
	// With the default bounds, an unprivileged socket that keeps 100000 bytes has 131072 - 100000
	// = 31072 left. If its user's other sockets hold 400000, the user has 524288 - 500000 = 24288
	// left, and the smaller number is returned. The comparisons before each subtraction matter
	// because the bounds can be lowered below what is already held.
	u_int keep = table_bytes(static_cast<const rts_filter_table *>(cb->rtcb_filters), skip);
	u_int max = rtcb_privileged(cb) ? rts_filter_max_bytes : rts_filter_max_bytes_unpriv;
	u_int room = max > keep ? max - keep : 0;
	uid_t uid;
	if (rtcb_privileged(cb) || !rtcb_uid(cb, &uid))
		return room;
	u_int used = keep;
	for (rtcb *o = routecb_list.first(); o != nullptr; o = routecb_list.next(o)) {
		uid_t ouid;
		// cb is passed over because its kept programs are already in used. Privileged sockets are
		// not counted, even when they have the same uid.
		if (o == cb || rtcb_privileged(o) || !rtcb_uid(o, &ouid) || ouid != uid)
			continue;
		used += table_bytes(static_cast<const rts_filter_table *>(o->rtcb_filters), 0);
	}
	u_int user_room = rts_filter_user_max_bytes > used ? rts_filter_user_max_bytes - used : 0;
	return room < user_room ? room : user_room;
}

} // namespace

// A bit out of range gives null as well; rts_filter_sync relies on this when bit_of_msg_type
// returns -1.
rts_filter_prog *
rts_filter_of(rtcb *cb, int bit)
{
	auto *t = static_cast<rts_filter_table *>(cb->rtcb_filters);
	if (t == nullptr || bit < 0 || bit >= RTS_FILTER_BITS || !((t->rft_mask >> bit) & 1))
		return nullptr;
	return t->rft_prog[bit];
}

// The table must exist. It takes over the programs of the bits in mask and frees those they
// replace. A bit in both masks ends up set, with the new program.
void
rts_install_filters(rtcb *cb, rts_filter_prog *const *progs, uint64_t mask, uint64_t remove)
{
	auto *t = static_cast<rts_filter_table *>(cb->rtcb_filters);
	for (int b = 0; b < RTS_FILTER_BITS; b++) {
		if (((remove | mask) >> b) & 1) {
			prog_release(t->rft_prog[b]);
			t->rft_prog[b] = nullptr;
		}
		if ((mask >> b) & 1)
			t->rft_prog[b] = progs[b];
	}
	t->rft_mask = (t->rft_mask & ~remove) | mask;
}

void
rts_filter_free(rtcb *cb)
{
	auto *t = static_cast<rts_filter_table *>(cb->rtcb_filters);
	if (t == nullptr)
		return;
	for (rts_filter_prog *p : t->rft_prog)
		prog_release(p);
	free(t, M_PCB);
	// Cleared so that a second call finds nothing to free and a later rts_setfilter builds a new
	// table.
	cb->rtcb_filters = nullptr;
}

// All programs are read and resolved, and the table is allocated, before an old program is
// released. A refused request thus leaves the installed filters as they were.
int
rts_setfilter(rtcb *cb, const rts_filter_opt *opt)
{
	uint64_t valid = (1ull << RTS_FILTER_BITS) - 1;
	if ((opt->rfo_progs | opt->rfo_remove) & ~valid)
		return EINVAL;
	rts_filter_prog *progs[RTS_FILTER_BITS] = {};
	// Programs about to be replaced or removed count as gone, so a socket at its own bound can
	// still swap one for another of the same size.
	u_int room = filter_room(cb, opt->rfo_progs | opt->rfo_remove);
	for (int b = 0; b < RTS_FILTER_BITS; b++) {
		if (!((opt->rfo_progs >> b) & 1))
			continue;
		int error;
		progs[b] = prog_copyin(opt->rfo_addr[b], rts_base_struct_name[b], &error, &room);
		if (progs[b] == nullptr) {
			for (rts_filter_prog *p : progs)
				prog_release(p);
			// Only the lack of room is told apart; a failed copyin or allocation is reported as
			// EINVAL too.
			return error == ENOBUFS ? ENOBUFS : EINVAL;
		}
	}
	if (cb->rtcb_filters == nullptr) {
		cb->rtcb_filters = malloc(sizeof(rts_filter_table), M_PCB, M_WAITOK | M_ZERO);
		if (cb->rtcb_filters == nullptr) {
			for (rts_filter_prog *p : progs)
				prog_release(p);
			return ENOMEM;
		}
	}
	rts_install_filters(cb, progs, opt->rfo_progs, opt->rfo_remove);
	return 0;
}

// A report must pass the policy's program, where the socket has a policy, and then its own
// program, where one is set. The defaults differ: without a socket program the report is accepted.
bool
rts_filter_accepts(rtcb *cb, int filter, void *object)
{
	// A socket under an application policy sees only what a policy
	// program accepts; a report with no program is not for it.
	bool has_policy = false;
	rts_filter_prog *pp = rts_policy_prog(cb, filter, &has_policy);
	if (has_policy) {
		if (pp == nullptr || object == nullptr)
			return false;
		int r = rts_filter(object, pp, cb);
		if (r < 0)
			kern_log(LOG_ERR, "%s : Malformed policy filter for obj_type %x\n",
			    "rts_filter_accepts", unsigned(filter));
		if (r <= 0)
			return false;
	}
	rts_filter_prog *p = rts_filter_of(cb, filter);
	if (p == nullptr)
		return true;
	if (object == nullptr)
		return false;
	int r = rts_filter(object, p, cb);
	// The sysctl-like flag governs only the log line; a program that cannot be run refuses the
	// report either way.
	if (r < 0 && rts_rtcb_filter_fail_log)
		kern_log(LOG_ERR, "rts_filter: malformed filter on report bit %d, pid %d\n", filter,
		    int(cb->rtcb_pid));
	return r > 0;
}

// ----- message-type program sets

namespace {

// Type 72 is bit 0 of byte 9. The type is not checked here, so callers keep it below
// RTS_FILTER_MSG_TYPES.
inline bool
msg_bit(const uint8_t *bits, int type)
{
	return (bits[type >> 3] >> (type & 7)) & 1;
}

} // namespace

// Turns the user addresses of a set into resolved programs, all or none. On failure those already
// read are freed and the bits and addresses cleared. On success rfm_prog is overwritten without a
// release, so the set must not hold programs on entry.
int
rts_set_filter_msg_flags(rts_filter_msgset *set)
{
	rts_filter_prog *done[RTS_FILTER_MSG_TYPES] = {};
	for (int t = 0; t < RTS_FILTER_MSG_TYPES; t++) {
		if (!msg_bit(set->rfm_bits, t))
			continue;
		int error;
		done[t] = prog_copyin(set->rfm_addr[t], rts_msg_base_struct_name[t], &error, nullptr);
		if (done[t] == nullptr) {
			for (rts_filter_prog *p : done)
				prog_release(p);
			for (uint32_t &a : set->rfm_addr)
				a = 0;
			memset(set->rfm_bits, 0, sizeof set->rfm_bits);
			return EINVAL;
		}
	}
	for (int t = 0; t < RTS_FILTER_MSG_TYPES; t++)
		set->rfm_prog[t] = done[t];
	return 0;
}

// Moves programs from one set to the other. Types whose bit is clear in from keep the program they
// have in to.
void
rts_install_msg_filters(rts_filter_msgset *to, rts_filter_msgset *from)
{
	for (int t = 0; t < RTS_FILTER_MSG_TYPES; t++) {
		if (!msg_bit(from->rfm_bits, t))
			continue;
		prog_release(to->rfm_prog[t]);
		to->rfm_prog[t] = from->rfm_prog[t];
		// Leaves the program with one owner, so freeing from later does not release it a second
		// time.
		from->rfm_prog[t] = nullptr;
		to->rfm_bits[t >> 3] |= uint8_t(1u << (t & 7));
	}
	memset(from->rfm_bits, 0, sizeof from->rfm_bits);
}

// A null bits means every type. It may also be the set's own rfm_bits, since each bit is tested
// before it is cleared.
void
rts_filter_msg_free(rts_filter_msgset *set, const uint8_t *bits)
{
	for (int t = 0; t < RTS_FILTER_MSG_TYPES; t++) {
		if (bits != nullptr && !msg_bit(bits, t))
			continue;
		prog_release(set->rfm_prog[t]);
		set->rfm_prog[t] = nullptr;
		set->rfm_bits[t >> 3] &= uint8_t(~(1u << (t & 7)));
	}
}

// ----- the request check

namespace {

// The report bit whose socket program judges requests of a message type:
// the one whose base record is the type's.
int
bit_of_msg_type(int type)
{
	if (!offsets_ready)
		rts_filter_kern_init(nullptr);
	const char *base = type >= 0 && type < RTS_FILTER_MSG_TYPES ?
	    rts_msg_base_struct_name[type] : nullptr;
	if (base == nullptr)
		return -1;
	// Type 10 has the base rnh_t, found at bit 6. Type 8 has ifa_t, which belongs to no report
	// bit, and gives -1.
	for (int b = 0; b < RTS_FILTER_BITS; b++)
		if (rts_base_struct_name[b] != nullptr && strcmp(rts_base_struct_name[b], base) == 0)
			return b;
	return -1;
}

} // namespace

// Returns 1 to let a request through. Under a policy, a type without a policy program is refused,
// and a policy's consent still leaves the socket's own program to be asked. Without a control
// block, or with neither policy nor programs, the request passes.
int
rts_filter_sync(rtcb *cb, void *object, int type)
{
	if (cb == nullptr)
		return 1;
	rts_filter_msgset *pol = rts_policy_filters(cb);
	auto *t = static_cast<rts_filter_table *>(cb->rtcb_filters);
	if (pol == nullptr && (t == nullptr || t->rft_mask == 0))
		return 1;
	if (pol != nullptr) {
		if (type < 0 || type >= RTS_FILTER_MSG_TYPES || !msg_bit(pol->rfm_bits, type) ||
		    pol->rfm_prog[type] == nullptr)
			return 0;
		int r = rts_filter(object, pol->rfm_prog[type], cb);
		if (r < 0)
			kern_log(LOG_ERR, "%s : Malformed filter for msg_type %x\n", "rts_filter_sync",
			    unsigned(type));
		if (r <= 0)
			return 0;
	}
	rts_filter_prog *p = rts_filter_of(cb, bit_of_msg_type(type));
	if (p == nullptr)
		return 1;
	int r = rts_filter(object, p, cb);
	if (r < 0)
		kern_log(LOG_ERR, "%s : Malformed filter for msg_type %x\n", "rts_filter_sync",
		    unsigned(type));
	return r > 0 ? 1 : 0;
}

// The operation check comes first, so no program runs for a request that it already refuses.
int
rts_rtcb_sync_op_ok(rtcb *cb, int priv, int op, void *object, int type)
{
	if (!rts_rtcb_op_ok(cb, priv, op))
		return 0;
	return rts_filter_sync(cb, object, type);
}

} // namespace kernel
