// Scheduler policies: where each lives by what it is bound to (a device's
// table per type, an interface's CoS record, the single fabric policy),
// how one is filled from a type-35 message, found, walked, changed and let
// go.

#include "net/cos/cos_store.h"

#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mul_checked.h"
#include "sys/systm.h"

namespace kernel {

// Stores scheduler policies in one of three places: a per-type table keyed by device index, a slot
// of the interface's CoS record, or a single fabric pointer. The device, interface and circuit
// indexes of a request choose the place, with -1 meaning not given, and create, get, change and
// delete all follow that same choice. A policy owns its queue and shaper arrays, which must be
// sized before rts_cos_policy_fill_data writes into them. Unlinking a policy and freeing it are
// separate steps, in that order for device and interface policies.
rts_cos_policy_tables *rts_cos_policy_tab;
cos_policy_table *rts_cos_fabric_policy;

namespace {

// Type-35 message fields.
constexpr uint32_t POL_ID = 28, POL_ADAP_ID = 32, POL_IFD = 36, POL_IFL = 40, POL_VC = 44,
		   POL_TYPE = 48, POL_SRVC = 52, POL_SRVC_INST = 56, POL_GUAR = 60,
		   POL_DBR = 68, POL_DBT = 76, POL_REM_SH = 84, POL_REM_GUAR = 92,
		   POL_REM_DBR = 100, POL_REM_SH_TYPE = 108, POL_REM_DBR_TYPE = 109,
		   POL_EXC_TYPE = 112, POL_EXC_RATE = 116, POL_FLAGS = 124,
		   POL_SHAPING = 128, POL_RATE2 = 136, POL_NQUEUES = 144, POL_NSHAPERS = 148,
		   POL_KIND = 164, POL_KIND_VALUE = 168, POL_QUEUES = 172;
// Upper bound on the queue or shaper count accepted from a message; a larger one is EINVAL.
constexpr uint32_t COS_POLICY_ARRAY_MAX = 0xffff;

// -1 stands for the interface itself, other values index cos_info::vc. Must pass before ifl_slot,
// which does not check its index.
bool
vc_ok(int32_t vc)
{
	return vc == -1 || (vc >= 0 && vc < COS_VC_SLOTS);
}

// An interface index wins over a device index when both are given. With both at -1 the answer is
// false, and create then refuses the request while get finds nothing.
bool
device_level(int32_t ifd, int32_t ifl)
{
	return ifl == -1 && ifd != -1;
}

// The slot of an interface's record a policy of (vc, type) lives in.
cos_policy_table **
ifl_slot(cos_info *ci, int32_t vc, uint32_t type)
{
	// A circuit index outranks the type: with vc 1 the slot is vc[1] even for an input policy.
	// Without a circuit, every type but COS_POLICY_INPUT shares the one policy slot.
	if (vc != -1)
		return &ci->vc[vc];
	return type == COS_POLICY_INPUT ? &ci->input_policy : &ci->policy;
}

// Reads the queue entry that starts at byte offset at. For the fabric policy p0 and p54 are not
// read and keep the zeros of the fresh array.
void
queue_from(const cos_msg &m, uint32_t at, cos_policy_queue *q, bool fabric)
{
	if (!fabric)
		q->p0 = m.u64(at);
	q->p8 = m.u32(at + 8);
	for (int i = 0; i < 4; i++)
		q->p12[i] = m.u32(at + 12 + 4 * i);
	q->p28 = m.u16(at + 28);
	q->p30 = m.u16(at + 30);
	q->p32 = m.u16(at + 32);
	// Eight 16-bit values, row by row: drop[2][1] is at 34 + 8 + 2 = 44, and the last, drop[3][1],
	// at 48, ends where p50 starts.
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 2; j++)
			q->drop[i][j] = m.u16(at + 34 + 4 * i + 2 * j);
	q->p50 = m.u16(at + 50);
	q->p52 = m.u16(at + 52);
	if (!fabric)
		q->p54 = m.u8(at + 54);
}

// Zeroed arrays for n entries of size sz; none for 0.
template <typename T>
int
array_for(uint32_t n, T **out)
{
	*out = nullptr;
	uint32_t bytes;
	if (n > COS_POLICY_ARRAY_MAX || !mul_checked<uint32_t>(n, sizeof(T), &bytes))
		return EINVAL;
	// A count of 0 is a success with a null array, which is why the array pointers are tested
	// before they are freed.
	if (n == 0)
		return 0;
	*out = static_cast<T *>(malloc(bytes, M_COS, M_WAITOK | M_ZERO));
	return *out != nullptr ? 0 : ENOMEM;
}

// Does nothing once the tables exist. The global pointer is set only after all of them are made,
// so no other code sees a partial set.
int
make_tables()
{
	if (rts_cos_policy_tab != nullptr)
		return 0;
	auto *t = static_cast<rts_cos_policy_tables *>(
	    malloc(sizeof(rts_cos_policy_tables), M_COS, M_WAITOK | M_ZERO));
	if (t == nullptr)
		return ENOMEM;
	for (auto &one : t->type) {
		one = itable32_create(0, 0);
		if (one == nullptr) {
			// The structure was zeroed, so entries not yet created are null and are skipped.
			for (auto *made : t->type)
				if (made != nullptr)
					(void)itable32_destroy(made);
			free(t, M_COS);
			return ENOMEM;
		}
	}
	rts_cos_policy_tab = t;
	return 0;
}

cos_policy_table *
first_device_policy(uint32_t type)
{
	itable32 *t = rts_ifd_policy_get_type_ptr(rts_cos_policy_tab, type);
	return static_cast<cos_policy_table *>(
	    itable32_getnext(t, nullptr, nullptr, ITABLE_WALK_ALL));
}

} // namespace

// The arrays must already hold as many entries as the message counts: the counts stored here drive
// the writes below.
void
rts_cos_policy_fill_data(cos_policy_table *p, const cos_msg &m)
{
	p->ifd_index = m.i32(POL_IFD);
	p->ifl_index = m.i32(POL_IFL);
	p->vc_index = m.i32(POL_VC);
	p->policy_id = m.u32(POL_ID);
	p->adap_shaper_id = m.u32(POL_ADAP_ID);
	p->type = m.u32(POL_TYPE);
	p->srvc = m.u32(POL_SRVC);
	p->srvc_instance = m.u32(POL_SRVC_INST);
	p->guaranteed_rate = m.u64(POL_GUAR);
	p->delay_buffer_rate = m.u64(POL_DBR);
	p->delay_buffer_time = m.u64(POL_DBT);
	p->rem_shaping_rate = m.u64(POL_REM_SH);
	p->rem_guaranteed_rate = m.u64(POL_REM_GUAR);
	p->rem_delay_buffer_rate = m.u64(POL_REM_DBR);
	p->rem_sh_type = m.u8(POL_REM_SH_TYPE);
	p->rem_dbr_type = m.u8(POL_REM_DBR_TYPE);
	p->exc_bw_type = m.u32(POL_EXC_TYPE);
	p->exc_bw_rate = m.u64(POL_EXC_RATE);
	p->shaping_rate = m.u64(POL_SHAPING);
	p->rate2 = m.u64(POL_RATE2);
	p->cos_flags = m.u16(POL_FLAGS);
	p->num_queues = m.u32(POL_NQUEUES);
	p->num_adap_shapers = m.u32(POL_NSHAPERS);
	uint32_t kind = m.u32(POL_KIND);
	// Only kinds 1 and 2 carry a value. Kind 3, for example, is stored as 5 with value 0.
	p->kind = kind == 1 || kind == 2 ? kind : 5;
	p->kind_value = kind == 1 || kind == 2 ? m.u16(POL_KIND_VALUE) : 0;
	for (uint32_t i = 0; i < p->num_queues; i++)
		queue_from(m, POL_QUEUES + i * COS_POLICY_QUEUE_MSGLEN, &p->queues[i], false);
	uint32_t shapers = POL_QUEUES + p->num_queues * COS_POLICY_QUEUE_MSGLEN;
	// The shapers start at the next multiple of 4 after the queues: an end at 283 moves to 284,
	// one at 284 stays.
	shapers = (shapers + 3) & ~3u;
	if (p->num_adap_shapers != 0)
		m.copy(shapers, p->shapers, p->num_adap_shapers * uint32_t(sizeof(cos_adaptive_shaper)));
}

// Does not unlink the policy; the table entry or slot that points to it is the caller's to clear.
// Also works on a half-built policy, whose missing arrays are null.
void
rts_cos_policy_release(cos_policy_table *p)
{
	if (p->queues != nullptr)
		free(p->queues, M_COS);
	if (p->shapers != nullptr)
		free(p->shapers, M_COS);
	free(p, M_COS);
}

// Null both before the tables exist and for a type without a device table, such as the fabric
// type.
itable32 *
rts_ifd_policy_get_type_ptr(rts_cos_policy_tables *t, uint32_t type)
{
	if (t == nullptr)
		return nullptr;
	switch (type) {
	case COS_POLICY_FINAL: return t->type[0];
	case COS_POLICY_CHASSIS: return t->type[1];
	case COS_POLICY_INPUT: return t->type[2];
	default: return nullptr;
	}
}

cos_policy_table *
rts_ifd_policy_lookup(uint32_t type, uint32_t ifd_index)
{
	return static_cast<cos_policy_table *>(
	    itable32_lookup(rts_ifd_policy_get_type_ptr(rts_cos_policy_tab, type), ifd_index));
}

// The key comes from the policy itself, so ifd_index must be filled in beforehand.
int
rts_ifd_policy_insert(uint32_t type, cos_policy_table *p)
{
	if (rts_cos_policy_tab == nullptr)
		return ENOENT;
	if (p == nullptr)
		return EINVAL;
	itable32 *t = rts_ifd_policy_get_type_ptr(rts_cos_policy_tab, type);
	if (t == nullptr)
		return EINVAL;
	return itable32_insert(t, p, uint32_t(p->ifd_index));
}

// Only drops the entry; the caller still owns the policy and must release it.
void
rts_ifd_policy_remove(uint32_t type, uint32_t ifd_index)
{
	if (itable32 *t = rts_ifd_policy_get_type_ptr(rts_cos_policy_tab, type))
		itable32_remove(t, ifd_index);
}

cos_policy_table *
rts_ifd_policy_getnext(uint32_t type, uint32_t ifd_index)
{
	itable32 *t = rts_ifd_policy_get_type_ptr(rts_cos_policy_tab, type);
	return static_cast<cos_policy_table *>(
	    itable32_getnext(t, &ifd_index, nullptr, ITABLE_WALK_ALL));
}

int
rts_cos_create_policy_table(const cos_msg &m, cos_policy_table **out)
{
	if (m.u32(POL_ID) == 0)
		return EINVAL;
	int32_t ifd = m.i32(POL_IFD), ifl = m.i32(POL_IFL), vc = m.i32(POL_VC);
	uint32_t type = m.u32(POL_TYPE);
	if (!vc_ok(vc))
		return EINVAL;
	// The device tables are made on the first create, even when that policy belongs to an
	// interface.
	if (int error = make_tables())
		return error;
	bool dev = device_level(ifd, ifl);
	if (dev) {
		if (rts_ifd_policy_get_type_ptr(rts_cos_policy_tab, type) == nullptr)
			return EINVAL;
		if (rts_ifd_policy_lookup(type, uint32_t(ifd)) != nullptr)
			return EEXIST;
	} else {
		// An interface-level policy needs its interface.
		if (ifl == -1)
			return EINVAL;
		cos_info *ci = rts_cos_get_cosinfo(uint32_t(ifl));
		if (ci != nullptr && *ifl_slot(ci, vc, type) != nullptr)
			return EEXIST;
	}
	auto *p = static_cast<cos_policy_table *>(
	    malloc(sizeof(cos_policy_table), M_COS, M_WAITOK | M_ZERO));
	if (p == nullptr)
		return ENOMEM;
	int error = array_for(m.u32(POL_NQUEUES), &p->queues);
	if (error == 0)
		error = array_for(m.u32(POL_NSHAPERS), &p->shapers);
	if (error != 0) {
		rts_cos_policy_release(p);
		return error;
	}
	// Filled before it is linked: the device insert takes its key from the policy, and a lookup
	// never finds an unfilled one.
	rts_cos_policy_fill_data(p, m);
	if (dev) {
		error = rts_ifd_policy_insert(type, p);
	} else {
		cos_info *ci = rts_cos_get_cosinfo(uint32_t(ifl));
		// A missing record is made only now, with the policy complete, so earlier failures leave
		// no empty record.
		if (ci == nullptr) {
			ci = rts_cos_malloc_cosinfo(uint32_t(ifl));
			if (ci == nullptr)
				error = ENOMEM;
			else if (itable32_insert(rts_cos_ifl_table, ci, uint32_t(ifl)) != 0) {
				free(ci, M_COS);
				error = ENOMEM;
			}
		}
		if (error == 0)
			*ifl_slot(ci, vc, type) = p;
	}
	// On this path the policy was not linked anywhere, so releasing it is enough.
	if (error != 0) {
		rts_cos_policy_release(p);
		return error;
	}
	if (out != nullptr)
		*out = p;
	return 0;
}

cos_policy_table *
rts_cos_get_policy_table(int32_t ifd, int32_t ifl, int32_t vc, uint32_t type)
{
	if (!vc_ok(vc))
		return nullptr;
	if (!device_level(ifd, ifl)) {
		cos_info *ci = ifl == -1 ? nullptr : rts_cos_get_cosinfo(uint32_t(ifl));
		return ci != nullptr ? *ifl_slot(ci, vc, type) : nullptr;
	}
	return rts_ifd_policy_lookup(type, uint32_t(ifd));
}

// Finds the nearest valid circuit above vc. Both -1 and 0 start the search at circuit 1.
cos_policy_table *
rts_cos_getnext_vc_policy_table(const cos_info *ci, int vc)
{
	for (int v = vc < 0 ? 1 : vc + 1; v < COS_VC_SLOTS; v++)
		if (rts_cos_policy_valid(ci->vc[v]))
			return ci->vc[v];
	return nullptr;
}

// The order depends on the type. Final policies go interface by interface, the interface slot
// before its circuits; input policies have one slot per interface; another type without a device
// ends the walk at once.
cos_policy_table *
rts_cos_getnext_policy_table(int32_t ifd, int32_t ifl, int32_t vc, uint32_t type)
{
	if (!vc_ok(vc))
		return nullptr;
	if (device_level(ifd, ifl)) {
		for (cos_policy_table *p = rts_ifd_policy_getnext(type, uint32_t(ifd)); p != nullptr;
		     p = rts_ifd_policy_getnext(type, uint32_t(p->ifd_index)))
			if (rts_cos_policy_valid(p))
				return p;
		return nullptr;
	}
	if (type == COS_POLICY_FINAL) {
		// The rest of this interface's circuits first: after its
		// interface slot (vc -1) or after the given circuit. Going
		// straight to the next interface after an interface slot would
		// never walk the circuits of an interface that has one.
		cos_info *ci = ifl == -1 ? nullptr : rts_cos_get_cosinfo(uint32_t(ifl));
		if (ci != nullptr)
			if (cos_policy_table *p = rts_cos_getnext_vc_policy_table(ci, vc))
				return p;
		for (ci = rts_cos_getnext_cosinfo(uint32_t(ifl)); ci != nullptr;
		     ci = rts_cos_getnext_cosinfo(ci->ifl_index)) {
			// On a newly reached interface its own slot comes first; a later call with vc -1 then
			// continues with its circuits.
			if (rts_cos_policy_valid(ci->policy))
				return ci->policy;
			if (cos_policy_table *p = rts_cos_getnext_vc_policy_table(ci, 0))
				return p;
		}
		return nullptr;
	}
	if (type == COS_POLICY_INPUT) {
		for (cos_info *ci = rts_cos_getnext_cosinfo(uint32_t(ifl)); ci != nullptr;
		     ci = rts_cos_getnext_cosinfo(ci->ifl_index))
			if (rts_cos_policy_valid(ci->input_policy))
				return ci->input_policy;
	}
	return nullptr;
}

int
rts_cos_change_policy_table(const cos_msg &m, cos_policy_table **out)
{
	int32_t ifd = m.i32(POL_IFD), ifl = m.i32(POL_IFL), vc = m.i32(POL_VC);
	if (!vc_ok(vc))
		return EINVAL;
	cos_policy_table *p = rts_cos_get_policy_table(ifd, ifl, vc, m.u32(POL_TYPE));
	if (p == nullptr)
		return ENOENT;
	uint32_t nq = m.u32(POL_NQUEUES), ns = m.u32(POL_NSHAPERS);
	cos_policy_queue *q;
	cos_adaptive_shaper *s = nullptr;
	// The new arrays are obtained before the policy is touched, so a failure leaves it unchanged.
	if (int error = array_for(nq, &q))
		return error;
	// The queue array is always replaced, but the shaper array is kept when the new count is no
	// larger. Going from 4 shapers to 2 keeps the array; going on to 3 allocates again, because
	// the comparison uses the stored count of 2.
	bool new_shapers = ns > p->num_adap_shapers || (ns != 0 && p->shapers == nullptr);
	if (new_shapers) {
		if (int error = array_for(ns, &s)) {
			if (q != nullptr)
				free(q, M_COS);
			return error;
		}
	}
	if (p->queues != nullptr)
		free(p->queues, M_COS);
	p->queues = q;
	if (new_shapers) {
		if (p->shapers != nullptr)
			free(p->shapers, M_COS);
		p->shapers = s;
	}
	rts_cos_policy_fill_data(p, m);
	if (out != nullptr)
		*out = p;
	return 0;
}

int
rts_cos_delete_policy_table(int32_t ifd, int32_t ifl, int32_t vc, uint32_t type)
{
	cos_policy_table *p = rts_cos_get_policy_table(ifd, ifl, vc, type);
	if (p == nullptr)
		return ENOENT;
	if (device_level(ifd, ifl)) {
		rts_ifd_policy_remove(type, uint32_t(ifd));
	} else {
		cos_info *ci = rts_cos_get_cosinfo(uint32_t(ifl));
		*ifl_slot(ci, vc, type) = nullptr;
		// Comes after the slot is emptied, since the release test looks at the slots. The record
		// may be gone afterwards, but p is still valid.
		rts_cos_release_if_empty(ci);
	}
	rts_cos_policy_release(p);
	return 0;
}

// Takes only the id, the queue count and the queues from the message; the indexes, type and kind
// are fixed here.
int
rts_cos_create_fabric_policy(const cos_msg &m)
{
	if (rts_cos_fabric_policy != nullptr)
		return EEXIST;
	auto *p = static_cast<cos_policy_table *>(
	    malloc(sizeof(cos_policy_table), M_COS, M_WAITOK | M_ZERO));
	if (p == nullptr)
		return ENOMEM;
	uint32_t nq = m.u32(POL_NQUEUES);
	if (int error = array_for(nq, &p->queues)) {
		// A plain free is enough, because a failed array_for leaves queues null.
		free(p, M_COS);
		return error;
	}
	p->ifd_index = -1;
	p->ifl_index = -1;
	p->vc_index = 0;
	p->type = COS_POLICY_FABRIC;
	p->policy_id = m.u32(POL_ID);
	p->num_queues = nq;
	p->kind = 5;
	for (uint32_t i = 0; i < nq; i++)
		queue_from(m, POL_QUEUES + i * COS_POLICY_QUEUE_MSGLEN, &p->queues[i], true);
	rts_cos_fabric_policy = p;
	return 0;
}

cos_policy_table *
rts_cos_get_fabric_policy()
{
	return rts_cos_fabric_policy;
}

int
rts_cos_delete_fabric_policy()
{
	if (rts_cos_fabric_policy == nullptr)
		return ENOENT;
	rts_cos_policy_release(rts_cos_fabric_policy);
	rts_cos_fabric_policy = nullptr;
	return 0;
}

// Used by the whole-store clear: the first device-level policy of a type.
cos_policy_table *
rts_cos_first_device_policy(uint32_t type)
{
	// The policy stays in its table, so a caller looping on this must remove it each time or get
	// the same one again.
	return first_device_policy(type);
}

} // namespace kernel
