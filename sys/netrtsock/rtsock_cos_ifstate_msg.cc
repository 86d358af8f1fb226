// What the CoS records say: the message of a record for an ifstate-mode
// socket and the peers (its type's message for an add or change, the
// deletion form for a delete), the order the records reach a client in,
// their info blocks and trace lines, and the registration of the twelve
// types.

#include "netrtsock/rtsock_cos_ifstate.h"

#include "ifjournal/rtsock_ifstate.h"
#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns queued CoS records into bytes and text and decides when a client may receive them. Two
// constant tables drive the messages: add_forms pairs a length function with a builder for adds
// and changes, and del_forms lists the fields of each deletion. Tables and single objects are read
// through the owner found from the record, bindings from the record itself, and deleted objects
// from the snapshot. rts_cos_ifstate_init registers one method table per type, and those methods
// lead to shared functions that switch on the record's type. A new type needs an entry in each of
// these places.
template <typename T>
T *
owner_of(rts_ifstate *record)
{
	return rts_ifstate_owner<T, T>(record, &T::ifstate);
}

// The live binding a binding record stands for; none once detached.
bool
binding_live(rts_ifstate *record)
{
	return record->rts_ifs_ptr != nullptr;
}

int
type_of(rts_ifstate *record)
{
	return record->ifs_ident.type;
}

// What a deleted object left; zeros before the delete.
constexpr rts_cos_ifstate_snap no_snap = {};

// Gives readers a snapshot in every case, so they need no null test of their own. The shared zero
// block is constant and must not be written through.
const rts_cos_ifstate_snap *
snap_of(const rts_cos_ifstate *rec)
{
	return rec->del != nullptr ? rec->del : &no_snap;
}

// Reached when a builder wrote another number of bytes than its length function promised; the
// buffer was sized by that promise, so going on is not an option.
[[noreturn]] void
mismatch(const char *builder)
{
	panic("%s length mismatch", builder);
}

// Where a deletion form's field comes from: the record, its snapshot, or
// a constant.
using del_value = uint32_t (*)(const rts_cos_ifstate *rec, const rts_cos_ifstate_snap *s);

// The member is a template argument, so each use becomes a plain function that fits del_value:
// from_rec<&R::number> returns rec->number widened to 32 bits. Signed members keep their bit
// pattern, so -1 is written as 0xffffffff.
template <auto M>
uint32_t
from_rec(const rts_cos_ifstate *rec, const rts_cos_ifstate_snap *)
{
	return uint32_t(rec->*M);
}

template <auto M>
uint32_t
from_snap(const rts_cos_ifstate *, const rts_cos_ifstate_snap *s)
{
	return uint32_t(s->*M);
}

// Ignores both pointers, for fields whose value is the same in every message of the form.
template <uint32_t V>
uint32_t
always(const rts_cos_ifstate *, const rts_cos_ifstate_snap *)
{
	return V;
}

using R = rts_cos_ifstate;
using S = rts_cos_ifstate_snap;

// Offsets count from the start of the message and must fit in 8 bits; the highest in use is 164. A
// null value marks the end of a form's list.
struct del_field {
	uint8_t at, width;	// width 2 or 4
	del_value value;
};

// A type's deletion form: the message type, the length (the fixed part
// but for the fixed classification's entry) and the fields; the rest of
// the message is zero.
struct del_form {
	int ifs_type;
	// Together with ifs_type this is the lookup key. Only the classifier binding has a second row,
	// with true.
	bool fixed_class;	// a classifier binding of the fixed type
	uint8_t type;
	uint16_t len;
	// The policy form fills all eight places, so a ninth field needs a larger array. Shorter lists
	// are padded with null values by the initializer.
	del_field fields[8];
};

// Every field must end within its row's len, since del_put clears and writes just that many bytes:
// the policy's last field sits at 164 with width 4 and so ends at 168 of 172. Rows that read the
// snapshot depend on the detach having filled it; binding and drop-profile rows read the record.
constexpr del_form del_forms[] = {
	{IFS_TYPE_COS_FABRIC, false, RTS_COS_FABRIC, 32, {}},
	{IFS_TYPE_COS_GLOBAL, false, RTS_COS_GLOBAL, 36, {}},
	{IFS_TYPE_COS_FRAGMAP_TABLE, false, RTS_COS_FRAGMAP, 48, {{32, 4, from_snap<&S::number>}}},
	{IFS_TYPE_COS_FRAGMAP_IFLMAP, false, RTS_COS_FRAGMAP, 48,
	    {{28, 4, from_rec<&R::ifl_index>}, {32, 4, from_rec<&R::number>}}},
	{IFS_TYPE_COS_CLASS_TABLE, false, RTS_COS_CLASS, 44,
	    {{32, 2, from_snap<&S::number>}, {34, 2, from_snap<&S::type>}}},
	{IFS_TYPE_COS_REWRT_TABLE, false, RTS_COS_REWRT, 48,
	    {{32, 2, from_snap<&S::number>}, {34, 2, from_snap<&S::type>}}},
	{IFS_TYPE_COS_CLASS_IFLMAP, false, RTS_COS_CLASS, 44,
	    {{28, 4, from_rec<&R::ifl_index>}, {32, 2, from_rec<&R::number>},
		{34, 2, from_rec<&R::type>}}},
	// The fixed classification carries its forwarding class as an entry.
	{IFS_TYPE_COS_CLASS_IFLMAP, true, RTS_COS_CLASS, 48,
	    {{28, 4, from_rec<&R::ifl_index>}, {34, 2, from_rec<&R::type>}, {40, 2, always<1>},
		{42, 2, always<4>}, {44, 2, from_rec<&R::number>}}},
	{IFS_TYPE_COS_REWRT_IFLMAP, false, RTS_COS_REWRT, 48,
	    {{28, 4, from_rec<&R::ifl_index>}, {32, 2, from_rec<&R::number>},
		{34, 2, from_rec<&R::type>}, {36, 2, from_rec<&R::slot>}}},
	{IFS_TYPE_COS_POLICER, false, RTS_COS_POLICER, 40,
	    {{28, 4, from_snap<&S::ifl_index>}, {32, 4, from_snap<&S::bandwidth>},
		{36, 4, from_snap<&S::burst>}}},
	{IFS_TYPE_COS_SHAPER, false, RTS_COS_SHAPER, 40,
	    {{28, 4, from_snap<&S::ifl_index>}, {32, 4, from_snap<&S::bandwidth>},
		{36, 4, from_snap<&S::burst>}}},
	{IFS_TYPE_COS_RED, false, RTS_COS_RED, 40, {{28, 2, from_rec<&R::number>}}},
	{IFS_TYPE_COS_POLICY, false, RTS_COS_POLICY, 172,
	    {{28, 4, from_snap<&S::policy_id>}, {32, 4, from_snap<&S::adap_shaper_id>},
		{36, 4, from_snap<&S::ifd>}, {40, 4, from_snap<&S::ifl>}, {44, 4, from_snap<&S::vc>},
		{48, 4, from_snap<&S::policy_type>}, {124, 2, from_snap<&S::cos_flags>},
		{164, 4, always<5>}}},
};

const del_form *
del_form_of(int ifs_type, bool fixed_class)
{
	for (const del_form &f : del_forms)
		if (f.ifs_type == ifs_type && f.fixed_class == fixed_class)
			return &f;
	return nullptr;
}

// Only a classifier binding can select the fixed row; for any other type the flag is false, even
// if its record happens to hold the same number in its type field.
const del_form *
del_form_of(rts_ifstate *record)
{
	const int type = type_of(record);
	return del_form_of(type,
	    type == IFS_TYPE_COS_CLASS_IFLMAP && rts_cos_rec(record)->type == COS_CLASS_FIXED);
}

// Dereferences the lookup without a test, so it may be called only for types that have a row with
// fixed_class false, as those named in the list below do.
uint32_t
del_len(int ifs_type)
{
	return del_form_of(ifs_type, false)->len;
}

// The form zeroed and written; its header as the type's messages have it.
uint32_t
del_put(const del_form &f, const rts_cos_ifstate *rec, const rts_cos_ifstate_snap *s,
    uint8_t *b)
{
	// The whole form is cleared first, so that bytes no field covers go out as 0 and not as
	// whatever the buffer held.
	memset(b, 0, f.len);
	b[4] = rts_cos_version(f.type);
	b[5] = f.type;
	b[6] = RTS_COS_DELETE;
	host32_put(b + 8, f.len);
	// The fixed length depends on the message type alone, while the total length at offset 8 is
	// the row's, which is longer for a fixed classification.
	host16_put(b + 20, rts_cos_fixlen(f.type));
	for (const del_field &x : f.fields) {
		// Ends short lists; a full list of eight ends with the loop itself.
		if (x.value == nullptr)
			break;
		// Two-byte fields keep the low 16 bits of the value. For a classifier binding of interface
		// 70 to table 3, 70 goes to offset 28 in four bytes and 3 to offset 32 in two. If the
		// binding is of the fixed type, offset 32 stays 0 and 3 goes to offset 44, behind the
		// constants 1 and 4.
		if (x.width == 2)
			host16_put(b + x.at, uint16_t(x.value(rec, s)));
		else
			host32_put(b + x.at, x.value(rec, s));
	}
	return f.len;
}

} // namespace

// The length per type without a record. The classifier binding is not in the list, because its
// length depends on the record: 44 bytes, or 48 for the fixed type.
#define COS_DELMLEN(stem, IFS)                    \
	uint32_t rts_cos_##stem##delmlen()        \
	{                                         \
		return del_len(IFS);              \
	}
COS_DELMLEN(fabric, IFS_TYPE_COS_FABRIC)
COS_DELMLEN(global, IFS_TYPE_COS_GLOBAL)
COS_DELMLEN(policy, IFS_TYPE_COS_POLICY)
COS_DELMLEN(red, IFS_TYPE_COS_RED)
COS_DELMLEN(rewrt_table, IFS_TYPE_COS_REWRT_TABLE)
COS_DELMLEN(rewrt_iflmap, IFS_TYPE_COS_REWRT_IFLMAP)
COS_DELMLEN(class_table, IFS_TYPE_COS_CLASS_TABLE)
COS_DELMLEN(policer, IFS_TYPE_COS_POLICER)
COS_DELMLEN(shaper, IFS_TYPE_COS_SHAPER)
COS_DELMLEN(fragmap_table, IFS_TYPE_COS_FRAGMAP_TABLE)
COS_DELMLEN(fragmap_iflmap, IFS_TYPE_COS_FRAGMAP_IFLMAP)
#undef COS_DELMLEN

uint32_t
rts_cos_class_iflmapdelmlen(rts_ifstate *record)
{
	return del_form_of(IFS_TYPE_COS_CLASS_IFLMAP, rts_cos_rec(record)->type == COS_CLASS_FIXED)
	    ->len;
}

// Null record and snapshot are allowed here because the fabric form has no fields, so del_put
// leaves its loop before calling a value function. Adding a field to that row would need a record
// here as well.
uint32_t
rts_cos_fabricdelmput(uint8_t *buf)
{
	return del_put(*del_form_of(IFS_TYPE_COS_FABRIC, false), nullptr, nullptr, buf);
}

// The same holds for the global settings: their deletion is a header followed by zeros.
uint32_t
rts_cos_globaldelmput(uint8_t *buf)
{
	return del_put(*del_form_of(IFS_TYPE_COS_GLOBAL, false), nullptr, nullptr, buf);
}

uint32_t
rts_cos_delmlen(rts_ifstate *record)
{
	const del_form *f = del_form_of(record);
	return f != nullptr ? f->len : 0;
}

// The caller provides at least rts_cos_delmlen bytes for the same record; both pick the row in the
// same way, so the returned length agrees with it. A type without a row writes nothing and returns
// 0.
uint32_t
rts_cos_delmput(rts_ifstate *record, uint8_t *b)
{
	const del_form *f = del_form_of(record);
	if (f == nullptr)
		return 0;
	rts_cos_ifstate *rec = rts_cos_rec(record);
	return del_put(*f, rec, snap_of(rec), b);
}

namespace {

// The length of what record T's builder writes, from the object the
// record stands for; 0 once that is gone.
template <typename T, auto Len>
uint32_t
owned_len(rts_ifstate *record)
{
	T *t = owner_of<T>(record);
	return t != nullptr ? Len(t) : 0;
}

// A binding's length, from its record alone; 0 once the binding is gone.
template <auto Len>
uint32_t
live_len(rts_ifstate *record)
{
	return binding_live(record) ? Len(rts_cos_rec(record)) : 0;
}

// A type's message for an add or change: its builder, the length (0 when
// the record's object or binding is gone) and the build, with sequence 0:
// tables and single objects from the object, bindings from the record.
struct add_form {
	int ifs_type;
	// Used only in the panic text, to tell which builder disagreed with its length.
	const char *builder;
	uint32_t (*mlen)(rts_ifstate *record);
	// Must return the same length as mlen. It may use the owner without a null test, because a
	// record whose mlen is 0 never gets this far.
	uint32_t (*mput)(rts_ifstate *record, uint8_t op, uint8_t *b);
};

// One row per type, searched in order. Lengths and builders for the same type must be given
// matching arguments, such as the same queue and shaper counts for a policy.
constexpr add_form add_forms[] = {
	{IFS_TYPE_COS_FABRIC, "rts_cosfabricmput",
	    live_len<[](rts_cos_ifstate *) { return rts_cosfabricmlen(cos_fab_table.count); }>,
	    [](rts_ifstate *, uint8_t o, uint8_t *b) {
		    // There is one fabric table and it is global, so it is used directly; the record only
		    // tells whether it is still published.
		    return rts_cosfabricmput(o, 0, &cos_fab_table, b);
	    }},
	{IFS_TYPE_COS_POLICY, "rts_cospolicymput",
	    owned_len<cos_policy_table, [](cos_policy_table *p) {
		    return rts_cospolicymlen(p->num_queues, p->num_adap_shapers);
	    }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    return rts_cospolicymput(o, 0, owner_of<cos_policy_table>(r), b);
	    }},
	{IFS_TYPE_COS_RED, "rts_cosredmput",
	    owned_len<cos_red_table, [](cos_red_table *t) { return rts_cosredmlen(t->count); }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    return rts_cosredmput(o, 0, owner_of<cos_red_table>(r), b);
	    }},
	{IFS_TYPE_COS_REWRT_TABLE, "rts_cosrewrtmput",
	    owned_len<cos_rewrt_table, [](cos_rewrt_table *t) { return rts_cosrewrtmlen(t); }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    // The zero after the number stands where a binding passes its interface index, and the
		    // last zero where it passes its slot: a table message belongs to no interface.
		    auto *t = owner_of<cos_rewrt_table>(r);
		    return rts_cosrewrtmput(o, 0, t, t->number, 0, t->type, 0, b);
	    }},
	{IFS_TYPE_COS_CLASS_TABLE, "rts_cosclassmput",
	    owned_len<cos_class_table, [](cos_class_table *t) { return rts_cosclassmlen(t, t->type); }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    auto *t = owner_of<cos_class_table>(r);
		    return rts_cosclassmput(o, 0, t, t->number, 0, t->type, b);
	    }},
	{IFS_TYPE_COS_FRAGMAP_TABLE, "rts_cosfragmapmput",
	    owned_len<cos_fragmap_table, [](cos_fragmap_table *t) { return rts_cosfragmapmlen(t); }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    auto *t = owner_of<cos_fragmap_table>(r);
		    return rts_cosfragmapmput(o, 0, t, t->number, 0, b);
	    }},
	{IFS_TYPE_COS_POLICER, "rts_cospolicermput",
	    owned_len<cos_policer_table, [](cos_policer_table *) { return 40u; }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    return rts_cospolicermput(o, 0, owner_of<cos_policer_table>(r), b);
	    }},
	{IFS_TYPE_COS_SHAPER, "rts_cosshapermput",
	    owned_len<cos_policer_table, [](cos_policer_table *) { return 40u; }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    return rts_cosshapermput(o, 0, owner_of<cos_policer_table>(r), b);
	    }},
	{IFS_TYPE_COS_GLOBAL, "rts_cosglobalmput",
	    owned_len<cos_global_container, [](cos_global_container *g) {
		    // Without a queue table there is nothing to count, and the length 0 makes the message
		    // fail with EINVAL before the builder runs.
		    return g->fcq != nullptr ? rts_cosglobalmlen(g->fcq->count) : 0;
	    }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    return rts_cosglobalmput(o, 0, owner_of<cos_global_container>(r), b);
	    }},
	{IFS_TYPE_COS_CLASS_IFLMAP, "rts_cosclassmput",
	    live_len<[](rts_cos_ifstate *rec) { return rts_cosclassmlen(nullptr, rec->type); }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    rts_cos_ifstate *rec = rts_cos_rec(r);
		    // A null table with an interface index makes this the binding's message, whereas the
		    // table row above passes the table and index 0.
		    return rts_cosclassmput(o, 0, nullptr, rec->number, rec->ifl_index, rec->type, b);
	    }},
	{IFS_TYPE_COS_REWRT_IFLMAP, "rts_cosrewrtmput",
	    live_len<[](rts_cos_ifstate *) { return rts_cosrewrtmlen(nullptr); }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    rts_cos_ifstate *rec = rts_cos_rec(r);
		    return rts_cosrewrtmput(o, 0, nullptr, rec->number, rec->ifl_index, rec->type,
			rec->slot, b);
	    }},
	{IFS_TYPE_COS_FRAGMAP_IFLMAP, "rts_cosfragmapmput",
	    live_len<[](rts_cos_ifstate *) { return rts_cosfragmapmlen(nullptr); }>,
	    [](rts_ifstate *r, uint8_t o, uint8_t *b) {
		    rts_cos_ifstate *rec = rts_cos_rec(r);
		    return rts_cosfragmapmput(o, 0, nullptr, rec->number, rec->ifl_index, b);
	    }},
};

const add_form *
add_form_of(rts_ifstate *record)
{
	for (const add_form &f : add_forms)
		if (f.ifs_type == type_of(record))
			return &f;
	return nullptr;
}

} // namespace

int
rts_cos_ifstate_message(rts_ifstate *record, int op, uint8_t **msg, uint32_t *lenp)
{
	// From here on a null f means a deletion, since an add or change without a row leaves at the
	// length test below.
	const add_form *f = op == IFS_OP_DEL ? nullptr : add_form_of(record);
	uint32_t len = op == IFS_OP_DEL ? rts_cos_delmlen(record) : f != nullptr ? f->mlen(record) : 0;
	// An object can disappear while its add or change is still queued; its length is then 0, and
	// stopping here keeps the builder from following a null owner.
	if (op != IFS_OP_DEL && len == 0)
		return EINVAL;
	// Does not wait for memory, so the caller must be ready for ENOMEM and try again or give up.
	auto *b = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return ENOMEM;
	const uint32_t got = f != nullptr ? f->mput(record, uint8_t(op), b) : rts_cos_delmput(record, b);
	// Checked after the build because only the builder knows what it wrote. This guards against a
	// length function and a builder that were not changed together.
	if (got != len)
		mismatch(f != nullptr ? f->builder : "rts_cos_delmput");
	*msg = b;
	*lenp = len;
	return 0;
}

namespace {

// The message for one ifstate-mode routing socket.
int
rts_cos_asyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	uint8_t *flat;
	uint32_t len;
	int error = rts_cos_ifstate_message(record, op, &flat, &len);
	// Lack of memory is reported as ENOBUFS, the same as a failed mbuf chain, so the queue sees
	// one error for both shortages. Other errors, such as EINVAL for a vanished object, pass
	// unchanged.
	if (error == ENOMEM)
		return ENOBUFS;
	if (error != 0)
		return error;
	mbuf *m = rts_plain_chain_of(flat, len);
	if (m == nullptr)
		return ENOBUFS;
	error = rts_inputifstate(m, ident, static_cast<rtcb *>(owner));
	// When the socket does not take the message the chain is still ours and is released here;
	// after success it must not be touched.
	if (error != 0)
		m_freem(m);
	return error;
}

// Null both for an interface that is gone and for one that was never published; pending treats
// either as nothing to wait for.
rts_ifstate *
ifl_record(uint32_t ifl_index)
{
	const ifl *l = ifl_by_index(ifl_index);
	return l != nullptr ? l->ifl_ifstate : nullptr;
}

// Returns the record the client still has to receive, or null if it need not wait. With adds_only
// set only an unseen add holds it back, otherwise an unseen change does too.
rts_ifstate *
pending(rts_ifstate_client *client, rts_ifstate *record, int adds_only)
{
	return record != nullptr ? rts_ifstate_chk_if_interesting(client, record, adds_only)
	                         : nullptr;
}

// A policy waits for its device (add unseen) or interface (anything
// pending), then for each distinct drop profile its queues name.
rts_ifstate *
policy_parent(rts_ifstate_client *client, const cos_policy_table *p)
{
	// Both 0 and -1 count as not set. The device matters only to a policy without an interface;
	// one that names both waits for the interface alone.
	if (p->ifd_index != 0 && p->ifd_index != -1 && (p->ifl_index == 0 || p->ifl_index == -1)) {
		const ifd *d = ifd_by_index(uint32_t(p->ifd_index));
		if (rts_ifstate *r = pending(client, d != nullptr ? d->ifd_ifstate : nullptr, 1))
			return r;
	}
	if (p->ifl_index != 0 && p->ifl_index != -1)
		if (rts_ifstate *r = pending(client, ifl_record(uint32_t(p->ifl_index)), 0))
			return r;
	for (uint32_t q = 0; q < p->num_queues; q++) {
		// Works on a copy, as the order of the profiles in the queue itself has a meaning for the
		// message and must not change.
		uint16_t drop[8];
		memcpy(drop, p->queues[q].drop, sizeof drop);
		// Eight numbers: an insertion sort.
		for (int i = 1; i < 8; i++)
			for (int j = i; j > 0 && rts_cos_drop_profile_cmp(&drop[j - 1], &drop[j]) > 0; j--) {
				uint16_t t = drop[j];
				drop[j] = drop[j - 1];
				drop[j - 1] = t;
			}
		for (int i = 0; i < 8; i++) {
			// Sorting has put equal numbers side by side, so comparing with the left neighbour is
			// enough. From 7, 0, 3, 7, 0, 0, 0, 0 the sort makes 0, 0, 0, 0, 0, 3, 7, 7, and only
			// 3 and the first 7 are looked up. 0 means no profile.
			if (drop[i] == 0 || (i > 0 && drop[i] == drop[i - 1]))
				continue;
			cos_red_table *red = rts_cos_get_red_table(drop[i]);
			// The first unseen profile is returned at once; the remaining ones are found when the
			// policy is asked again after that one was delivered.
			if (rts_ifstate *r = pending(client, red != nullptr ? red->ifstate : nullptr, 1))
				return r;
		}
	}
	return nullptr;
}

rts_ifstate *
rts_cos_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	int type = type_of(record);
	// A deleted record waits for nothing. The test also has to come before the switch, whose
	// policer and policy cases use the owner without checking it.
	if (record->rts_ifs_ptr == nullptr)
		return nullptr;
	// The global settings come before every other CoS record, so they are asked about first,
	// whatever the type.
	if (rts_ifstate *g = rts_cos_global_depend(client))
		return g;
	switch (type) {
	case IFS_TYPE_COS_POLICER:
	case IFS_TYPE_COS_SHAPER: {
		auto *p = owner_of<cos_policer_table>(record);
		return pending(client, ifl_record(p->ifl_index), 0);
	}
	case IFS_TYPE_COS_CLASS_IFLMAP:
	case IFS_TYPE_COS_REWRT_IFLMAP:
	case IFS_TYPE_COS_FRAGMAP_IFLMAP: {
		if (rts_ifstate *r = pending(client, ifl_record(rec->ifl_index), 0))
			return r;
		rts_ifstate *table = nullptr;
		if (type == IFS_TYPE_COS_CLASS_IFLMAP) {
			// The number of a fixed classification is a forwarding class and not a table, so
			// looking it up could make the binding wait for an unrelated table.
			if (rec->type == COS_CLASS_FIXED)
				return nullptr;
			cos_class_table *t = rts_cos_get_class_table(rec->number);
			table = t != nullptr ? t->ifstate : nullptr;
		} else if (type == IFS_TYPE_COS_REWRT_IFLMAP) {
			cos_rewrt_table *t = rts_cos_get_rewrt_table(rec->number);
			table = t != nullptr ? t->ifstate : nullptr;
		} else {
			cos_fragmap_table *t = rts_cos_get_fragmap_table(rec->number);
			table = t != nullptr ? t->ifstate : nullptr;
		}
		// Only the table's add matters: once the client knows the table, the binding can refer to
		// it even if a later change is still pending. A table that no longer exists holds nothing
		// back.
		return pending(client, table, 1);
	}
	case IFS_TYPE_COS_POLICY:
		return policy_parent(client, owner_of<cos_policy_table>(record));
	// Fabric, drop profiles and tables depend on the global settings alone.
	default:
		return nullptr;
	}
}

// Info blocks.
struct info_writer {
	// May be null: the writer then only counts, so the same code that fills a block also measures
	// it. For both uses to agree, every path must go through these functions, which advance n
	// whether or not they store.
	uint8_t *b;
	uint32_t n = 0;
	void u8(uint8_t v) { if (b) b[n] = v; n += 1; }
	void u16(uint16_t v) { if (b) host16_put(b + n, v); n += 2; }
	void u32(uint32_t v) { if (b) host32_put(b + n, v); n += 4; }
	void u64(uint64_t v) { if (b) host64_put(b + n, v); n += 8; }
	void pad(uint32_t k) { while (k--) u8(0); }
};

// 0 stands for an unknown interface or device as well as for slot 0, so a reader cannot tell them
// apart.
uint8_t
fpc_of_ifl(uint32_t ifl_index)
{
	const ifl *l = ifl_by_index(ifl_index);
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_fpc : 0;
}

uint16_t
dev_of_ifl(uint32_t ifl_index)
{
	const ifl *l = ifl_by_index(ifl_index);
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_index : 0;
}

// A table's block: its number, its type where it has one, its entries.
template <typename T>
void
table_info(rts_ifstate *record, const rts_cos_ifstate_snap *s, info_writer &w)
{
	T *t = owner_of<T>(record);
	// The live table wins, and the snapshot answers once it is gone. The block is 6 bytes for
	// tables with a type and 4 for those without.
	w.u16(t ? t->number : s->number);
	if constexpr (requires(T *x) { x->type; })
		w.u16(t ? t->type : s->type);
	// The number of entries is not part of the snapshot, so a deleted table reports 0.
	w.u16(t ? t->count : 0);
}

void
policy_info(const cos_policy_table *p, const rts_cos_ifstate_snap *s, info_writer &w)
{
	int32_t dev = p ? p->ifd_index : s->ifd, unit = p ? p->ifl_index : s->ifl;
	w.u32(uint32_t(dev));
	w.u32(uint32_t(unit));
	w.u32(uint32_t(p ? p->vc_index : s->vc));
	uint8_t fpc = 0;
	// A deleted policy uses the FPC saved at detach, as its device may be gone by now. A live one
	// asks its device if it has no interface, and otherwise the device beneath the interface.
	if (p == nullptr)
		fpc = s->fpc;
	else if (dev != 0 && dev != -1 && unit == -1) {
		const ifd *d = ifd_by_index(uint32_t(dev));
		fpc = d != nullptr ? d->ifd_fpc : 0;
	} else if (unit != 0 && unit != -1)
		fpc = fpc_of_ifl(uint32_t(unit));
	w.u8(fpc);
	w.pad(3);
	w.u32(p ? p->policy_id : s->policy_id);
	w.u32(p ? p->adap_shaper_id : s->adap_shaper_id);
	w.u32(p ? p->type : s->policy_type);
	if (p == nullptr) {
		// Keeps the block at 124 bytes for a deleted policy too: 28 are written up to here, so 96
		// zeros follow. A field added to the live part below has to be matched by a larger total
		// here.
		w.pad(124 - w.n);
		return;
	}
	w.u32(p->srvc);
	w.u64(p->guaranteed_rate);
	w.u64(p->delay_buffer_rate);
	w.u64(p->delay_buffer_time);
	w.u64(p->rem_shaping_rate);
	w.u64(p->rem_guaranteed_rate);
	w.u64(p->rem_delay_buffer_rate);
	w.u8(p->rem_sh_type);
	// Two single bytes and two of padding keep the following 32-bit field on a multiple of four.
	w.u8(p->rem_dbr_type);
	w.pad(2);
	w.u32(p->exc_bw_type);
	w.u64(p->exc_bw_rate);
	w.u32(p->srvc_instance);
	w.u64(p->shaping_rate);
	w.u64(p->rate2);
	w.u32(p->num_queues);
	w.u32(p->num_adap_shapers);
}

int
rts_cos_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	const rts_cos_ifstate_snap *s = snap_of(rec);
	bool live = record->rts_ifs_ptr != nullptr;
	// A null buffer is passed on as it is, which turns the call into a length query.
	info_writer w{static_cast<uint8_t *>(buf)};
	switch (type_of(record)) {
	case IFS_TYPE_COS_FABRIC:
		w.u16(live ? cos_fab_table.count : 0);
		break;
	case IFS_TYPE_COS_RED: {
		auto *t = owner_of<cos_red_table>(record);
		// Taken from the record in both cases, since attach stored it there; only the count needs
		// the live object.
		w.u16(rec->number);
		w.u16(t ? t->count : 0);
		break;
	}
	case IFS_TYPE_COS_FRAGMAP_TABLE:
		table_info<cos_fragmap_table>(record, s, w);
		break;
	case IFS_TYPE_COS_REWRT_TABLE:
		table_info<cos_rewrt_table>(record, s, w);
		break;
	case IFS_TYPE_COS_CLASS_TABLE:
		table_info<cos_class_table>(record, s, w);
		break;
	case IFS_TYPE_COS_FRAGMAP_IFLMAP:
	case IFS_TYPE_COS_CLASS_IFLMAP:
	case IFS_TYPE_COS_REWRT_IFLMAP: {
		// The fragmentation maps have no table type, the rewrites a slot.
		const int type = type_of(record);
		w.u32(rec->ifl_index);
		w.u16(rec->number);
		if (type != IFS_TYPE_COS_FRAGMAP_IFLMAP)
			w.u16(rec->type);
		if (type == IFS_TYPE_COS_REWRT_IFLMAP)
			w.u16(rec->slot);
		// The device and FPC of its interface, as they were when the
		// binding went.
		w.u16(live ? dev_of_ifl(rec->ifl_index) : s->devindex);
		// While the binding lives its interface is asked each time, so a device that has moved is
		// reported as it is now.
		w.u8(live ? fpc_of_ifl(rec->ifl_index) : s->fpc);
		// Rounds the block up to a multiple of four: 4+2+2+2+1+1 is 12 for a classifier,
		// 4+2+2+2+2+1+3 is 16 for a rewrite and 4+2+2+1+3 is 12 for a fragmentation map.
		w.pad(type == IFS_TYPE_COS_CLASS_IFLMAP ? 1 : 3);
		break;
	}
	case IFS_TYPE_COS_POLICER:
	case IFS_TYPE_COS_SHAPER: {
		auto *p = owner_of<cos_policer_table>(record);
		w.u32(p ? p->ifl_index : s->ifl_index);
		w.u32(p ? p->bandwidth : s->bandwidth);
		w.u32(p ? p->burst : s->burst);
		// The device fields are filled only for a deleted object, from its snapshot; a live one
		// reports 0 and can be located by its interface index.
		w.u16(p ? 0 : s->devindex);
		w.u8(p ? 0 : s->fpc);
		w.u8(p ? 0 : s->pic);
		break;
	}
	case IFS_TYPE_COS_GLOBAL: {
		auto *g = owner_of<cos_global_container>(record);
		// The container may exist without its queue table, in which case all three settings are
		// reported as 0.
		bool have = g != nullptr && g->fcq != nullptr;
		w.u32(have ? g->fcq->count : 0);
		w.u16(have ? g->plp_copy : 0);
		w.u8(have ? g->tri_color : 0);
		w.pad(1);
		break;
	}
	case IFS_TYPE_COS_POLICY:
		policy_info(owner_of<cos_policy_table>(record), s, w);
		break;
	}
	// The bytes written, or the bytes needed when no buffer was given; 0 for a type outside the
	// switch.
	return int(w.n);
}

// The trace line of a table that has a type.
template <typename T>
void
typed_table_log(rts_ifstate *record, const rts_cos_ifstate_snap *s, const char *name,
    const char *tag, char *buf, size_t n)
{
	// As in table_info, number and type survive in the snapshot and the count drops to 0.
	T *t = owner_of<T>(record);
	snprintf(buf, n, "%s  %s: tableid %d type %d num_entries %d\n", tag, name,
	    int(t ? t->number : s->number), int(t ? t->type : s->type), int(t ? t->count : 0));
}

void
rts_cos_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	const rts_cos_ifstate_snap *s = snap_of(rec);
	size_t n = size_t(size);
	switch (type_of(record)) {
	case IFS_TYPE_COS_FABRIC:
		snprintf(buf, n, "%s  COS_FABRIC: num_entries %d\n", tag,
		    record->rts_ifs_ptr != nullptr ? int(cos_fab_table.count) : 0);
		break;
	case IFS_TYPE_COS_FRAGMAP_TABLE: {
		auto *t = owner_of<cos_fragmap_table>(record);
		snprintf(buf, n, "%s  COS_FRAGMAP_TABLE: tableid %d num_entries %d\n", tag,
		    int(t ? t->number : s->number), int(t ? t->count : 0));
		break;
	}
	case IFS_TYPE_COS_FRAGMAP_IFLMAP:
		snprintf(buf, n, "%s  COS_FRAGMAP_IFLMAP: iflidx %u tableid %d \n", tag,
		    rec->ifl_index, int(rec->number));
		break;
	case IFS_TYPE_COS_CLASS_TABLE:
		typed_table_log<cos_class_table>(record, s, "COS_CLASS_TABLE", tag, buf, n);
		break;
	case IFS_TYPE_COS_CLASS_IFLMAP:
		snprintf(buf, n, "%s  COS_CLASS_IFLMAP: iflidx %u tableid %d table_type %d\n", tag,
		    rec->ifl_index, int(rec->number), int(rec->type));
		break;
	case IFS_TYPE_COS_POLICER:
	case IFS_TYPE_COS_SHAPER: {
		auto *p = owner_of<cos_policer_table>(record);
		bool pol = type_of(record) == IFS_TYPE_COS_POLICER;
		// The two formats take the same arguments in the same order, so a change to one must be
		// made to the other; only the labels differ between the two directions.
		snprintf(buf, n, pol ? "%s  COS_POLICER: iflidx %u ibwidth %d iburst %d\n"
		                     : "%s  COS_SHAPER: iflidx %u obwidth %d oburst %d\n",
		    tag, p ? p->ifl_index : s->ifl_index, int(p ? p->bandwidth : s->bandwidth),
		    int(p ? p->burst : s->burst));
		break;
	}
	case IFS_TYPE_COS_RED: {
		auto *t = owner_of<cos_red_table>(record);
		snprintf(buf, n, "%s  COS_RED: profile_id %d num_entries %d\n", tag, int(rec->number),
		    int(t ? t->count : 0));
		break;
	}
	case IFS_TYPE_COS_REWRT_TABLE:
		typed_table_log<cos_rewrt_table>(record, s, "COS_REWRT_TABLE", tag, buf, n);
		break;
	case IFS_TYPE_COS_REWRT_IFLMAP:
		snprintf(buf, n, "%s  COS_REWRT_IFLMAP: iflidx %u tableid %d table_type %d proto %d\n",
		    tag, rec->ifl_index, int(rec->number), int(rec->type), int(rec->slot));
		break;
	case IFS_TYPE_COS_GLOBAL: {
		auto *g = owner_of<cos_global_container>(record);
		bool have = g != nullptr && g->fcq != nullptr;
		snprintf(buf, n, "%s  COS_GLOBAL: num entries %d plp copy %d tri color %d\n", tag,
		    have ? int(g->fcq->count) : 0, have ? int(g->plp_copy) : 0,
		    have ? int(g->tri_color) : 0);
		break;
	}
	case IFS_TYPE_COS_POLICY: {
		auto *p = owner_of<cos_policy_table>(record);
		// Stands in for a deleted policy, so that one format serves both cases. The fields copied
		// from the snapshot are real and the rates and counts print as 0. It is declared outside
		// the if because p still points to it during the print.
		cos_policy_table z = {};
		if (p == nullptr) {
			z.ifd_index = s->ifd;
			z.ifl_index = s->ifl;
			z.vc_index = s->vc;
			z.policy_id = s->policy_id;
			z.adap_shaper_id = s->adap_shaper_id;
			z.type = s->policy_type;
			p = &z;
		}
		// The device index prints signed and the other two unsigned, so an unset -1 appears as -1
		// for the device but as 4294967295 for the interface.
		snprintf(buf, n,
		    "%s  COS_POLICY: ifdidx %d iflidx %u vcidx %u policy_id %d isfabric %d srvc %d "
		    "srvc inst %d num_entries %d adap_shaper_id %d, num_adap_shapers %d "
		    "shaping_rate %qu guaranteed_rate %qu delay_buffer_rate %qu "
		    "delay_buffer_time %qu remaining s-g-d rates { %qu, %qu, %qu } rem_sh_type %d "
		    "rem_dbr_type %d exc_bw_type %d exc_bw_rate %qu\n",
		    tag, int(p->ifd_index), uint32_t(p->ifl_index), uint32_t(p->vc_index),
		    int(p->policy_id), int(p->type), int(p->srvc), int(p->srvc_instance),
		    int(p->num_queues), int(p->adap_shaper_id), int(p->num_adap_shapers),
		    (unsigned long long)p->shaping_rate, (unsigned long long)p->guaranteed_rate,
		    (unsigned long long)p->delay_buffer_rate, (unsigned long long)p->delay_buffer_time,
		    (unsigned long long)p->rem_shaping_rate, (unsigned long long)p->rem_guaranteed_rate,
		    (unsigned long long)p->rem_delay_buffer_rate, int(p->rem_sh_type),
		    int(p->rem_dbr_type), int(p->exc_bw_type), (unsigned long long)p->exc_bw_rate);
		break;
	}
	}
}

// Every type has its own method table and methods, named after its
// stem; they share one implementation, which tells the types apart by
// the record.
#define COS_TYPE_METHODS(stem)                                                             \
	int rts_cos_##stem##_asyncmsg(int op, rts_ifstate_ident *ident, void *owner,         \
	    rts_ifstate *record)                                                             \
	{                                                                                    \
		return rts_cos_asyncmsg(op, ident, owner, record);                           \
	}                                                                                    \
	rts_ifstate *rts_cos_##stem##_get_parent(rts_ifstate_client *client, rts_ifstate *r) \
	{                                                                                    \
		return rts_cos_get_parent(client, r);                                        \
	}                                                                                    \
	void rts_cos_##stem##_ifstate_free(rts_ifstate *r) { rts_cos_ifstate_free(r); }      \
	int rts_cos_##stem##_ifstate_info(rts_ifstate *r, rts_ifstate_ident *ident, void *b) \
	{                                                                                    \
		return rts_cos_ifstate_info(r, ident, b);                                    \
	}                                                                                    \
	void rts_cos_##stem##_log(rts_ifstate *r, const char *tag, char *b, int size, int f) \
	{                                                                                    \
		rts_cos_log(r, tag, b, size, f);                                             \
	}                                                                                    \
	const rts_ifstate_methods rts_cos_##stem##_methods = {rts_cos_##stem##_asyncmsg,     \
	    rts_cos_##stem##_get_parent, nullptr, rts_cos_##stem##_ifstate_free,             \
	    rts_cos_##stem##_ifstate_info, nullptr, rts_cos_get_handle, rts_cos_##stem##_log, \
	    nullptr};
// Each line defines five methods and the table that holds them, in the slot order of
// rts_ifstate_methods. The global settings are defined by hand below because two of their slots
// differ.
COS_TYPE_METHODS(fabric)
COS_TYPE_METHODS(policy)
COS_TYPE_METHODS(red)
COS_TYPE_METHODS(rewrt_table)
COS_TYPE_METHODS(rewrt_iflmap)
COS_TYPE_METHODS(class_table)
COS_TYPE_METHODS(class_iflmap)
COS_TYPE_METHODS(policer)
COS_TYPE_METHODS(shaper)
COS_TYPE_METHODS(fragmap_table)
COS_TYPE_METHODS(fragmap_iflmap)
#undef COS_TYPE_METHODS

// The global settings: no message and no parent of their own.
void
rts_cos_global_ifstate_free(rts_ifstate *r)
{
	rts_cos_ifstate_free(r);
}

int
rts_cos_global_ifstate_info(rts_ifstate *r, rts_ifstate_ident *ident, void *b)
{
	return rts_cos_ifstate_info(r, ident, b);
}

void
rts_cos_global_log(rts_ifstate *r, const char *tag, char *b, int size, int f)
{
	rts_cos_log(r, tag, b, size, f);
}

// The first two slots are the message and the parent. A parent function shared with the other
// types would ask about the global record first and so make this record wait for itself.
const rts_ifstate_methods rts_cos_global_methods = {nullptr, nullptr, nullptr,
    rts_cos_global_ifstate_free, rts_cos_global_ifstate_info, nullptr, rts_cos_get_handle,
    rts_cos_global_log, nullptr};

} // namespace

rts_ifstate *
rts_cos_global_depend(rts_ifstate_client *client)
{
	// Without the container there is nothing to wait for, so the client's records go ahead and the
	// log tells of it.
	if (cos_global_cont == nullptr) {
		kern_log(LOG_ERR, "%s: Missing forwarding class to queue container!\n",
		    "rts_cos_global_depend");
		return nullptr;
	}
	// Any pending change counts, not only the add, so records queued behind a change of the
	// settings reach the client after it.
	return pending(client, cos_global_cont->ifstate, 0);
}

// Compares instead of subtracting and has the signature qsort expects; the pointers are to 16-bit
// profile numbers.
int
rts_cos_drop_profile_cmp(const void *a, const void *b)
{
	uint16_t x = *static_cast<const uint16_t *>(a), y = *static_cast<const uint16_t *>(b);
	return x < y ? -1 : x > y ? 1 : 0;
}

void
rts_cos_ifstate_init(void *)
{
	// The array itself lives only during this call; what is handed on are the addresses of the
	// method tables, which are static.
	const struct {
		int type;
		const rts_ifstate_methods *methods;
	} types[] = {
	    {IFS_TYPE_COS_FABRIC, &rts_cos_fabric_methods},
	    {IFS_TYPE_COS_POLICY, &rts_cos_policy_methods},
	    {IFS_TYPE_COS_RED, &rts_cos_red_methods},
	    {IFS_TYPE_COS_REWRT_TABLE, &rts_cos_rewrt_table_methods},
	    {IFS_TYPE_COS_REWRT_IFLMAP, &rts_cos_rewrt_iflmap_methods},
	    {IFS_TYPE_COS_CLASS_TABLE, &rts_cos_class_table_methods},
	    {IFS_TYPE_COS_CLASS_IFLMAP, &rts_cos_class_iflmap_methods},
	    {IFS_TYPE_COS_POLICER, &rts_cos_policer_methods},
	    {IFS_TYPE_COS_SHAPER, &rts_cos_shaper_methods},
	    {IFS_TYPE_COS_GLOBAL, &rts_cos_global_methods},
	    {IFS_TYPE_COS_FRAGMAP_TABLE, &rts_cos_fragmap_table_methods},
	    {IFS_TYPE_COS_FRAGMAP_IFLMAP, &rts_cos_fragmap_iflmap_methods},
	};
	// Results are added up, so every type is tried before the check. A type that failed to
	// register would leave its records without methods, and the system stops instead.
	int ret = 0;
	for (const auto &t : types)
		ret += rts_ifstate_register(t.type, t.methods, 0);
	if (ret != 0)
		panic("Assertion %s (file %s, line %d) failed!", "ret == 0",
		    "sys/netrtsock/rtsock_cos_ifstate", 326);
}
// Runs once during startup, at the ifstate stage and in second place within it, so the order
// against other entries of that stage is fixed here.
SYSINIT(rts_cos_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_cos_ifstate_init, nullptr);

} // namespace kernel
