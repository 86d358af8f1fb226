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

[[noreturn]] void
mismatch(const char *builder)
{
	panic("%s length mismatch", builder);
}

// Header of a deletion form: the rest of the message is zero.
void
del_header(uint8_t *b, uint8_t type, uint32_t len)
{
	b[4] = rts_cos_version(type);
	b[5] = type;
	b[6] = RTS_COS_DELETE;
	host32_put(b + 8, len);
	host16_put(b + 20, rts_cos_fixlen(type));
}

} // namespace

uint32_t
rts_cos_fabricdelmlen()
{
	return 32;
}

uint32_t
rts_cos_fabricdelmput(uint8_t *buf)
{
	memset(buf, 0, 32);
	del_header(buf, RTS_COS_FABRIC, 32);
	return 32;
}

uint32_t
rts_cos_globaldelmlen()
{
	return 36;
}

uint32_t
rts_cos_globaldelmput(uint8_t *buf)
{
	memset(buf, 0, 36);
	del_header(buf, RTS_COS_GLOBAL, 36);
	return 36;
}

uint32_t rts_cos_policydelmlen() { return 172; }
uint32_t rts_cos_reddelmlen() { return 40; }
uint32_t rts_cos_rewrt_tabledelmlen() { return 48; }
uint32_t rts_cos_rewrt_iflmapdelmlen() { return 48; }
uint32_t rts_cos_class_tabledelmlen() { return 44; }
uint32_t rts_cos_policerdelmlen() { return 40; }
uint32_t rts_cos_shaperdelmlen() { return 40; }
uint32_t rts_cos_fragmap_tabledelmlen() { return 48; }
uint32_t rts_cos_fragmap_iflmapdelmlen() { return 48; }

uint32_t
rts_cos_class_iflmapdelmlen(rts_ifstate *record)
{
	// The fixed classification carries its forwarding class as an entry.
	return rts_cos_rec(record)->type == COS_CLASS_FIXED ? 48 : 44;
}

uint32_t
rts_cos_delmlen(rts_ifstate *record)
{
	switch (type_of(record)) {
	case IFS_TYPE_COS_FABRIC: return rts_cos_fabricdelmlen();
	case IFS_TYPE_COS_GLOBAL: return rts_cos_globaldelmlen();
	case IFS_TYPE_COS_FRAGMAP_TABLE: return rts_cos_fragmap_tabledelmlen();
	case IFS_TYPE_COS_FRAGMAP_IFLMAP: return rts_cos_fragmap_iflmapdelmlen();
	case IFS_TYPE_COS_CLASS_TABLE: return rts_cos_class_tabledelmlen();
	case IFS_TYPE_COS_CLASS_IFLMAP: return rts_cos_class_iflmapdelmlen(record);
	case IFS_TYPE_COS_REWRT_TABLE: return rts_cos_rewrt_tabledelmlen();
	case IFS_TYPE_COS_REWRT_IFLMAP: return rts_cos_rewrt_iflmapdelmlen();
	case IFS_TYPE_COS_POLICER: return rts_cos_policerdelmlen();
	case IFS_TYPE_COS_SHAPER: return rts_cos_shaperdelmlen();
	case IFS_TYPE_COS_RED: return rts_cos_reddelmlen();
	case IFS_TYPE_COS_POLICY: return rts_cos_policydelmlen();
	default: return 0;
	}
}

uint32_t
rts_cos_delmput(rts_ifstate *record, uint8_t *b)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	const rts_cos_ifstate_snap none = {};
	const rts_cos_ifstate_snap *s = rec->del != nullptr ? rec->del : &none;
	uint32_t len = rts_cos_delmlen(record);
	memset(b, 0, len);
	switch (type_of(record)) {
	case IFS_TYPE_COS_FABRIC:
		return rts_cos_fabricdelmput(b);
	case IFS_TYPE_COS_GLOBAL:
		return rts_cos_globaldelmput(b);
	case IFS_TYPE_COS_FRAGMAP_TABLE:
		del_header(b, RTS_COS_FRAGMAP, len);
		host32_put(b + 32, s->number);
		break;
	case IFS_TYPE_COS_FRAGMAP_IFLMAP:
		del_header(b, RTS_COS_FRAGMAP, len);
		host32_put(b + 28, rec->ifl_index);
		host32_put(b + 32, rec->number);
		break;
	case IFS_TYPE_COS_CLASS_TABLE:
	case IFS_TYPE_COS_REWRT_TABLE:
		del_header(b, type_of(record) == IFS_TYPE_COS_CLASS_TABLE ? RTS_COS_CLASS
		                                                          : RTS_COS_REWRT, len);
		host16_put(b + 32, s->number);
		host16_put(b + 34, s->type);
		break;
	case IFS_TYPE_COS_CLASS_IFLMAP:
		del_header(b, RTS_COS_CLASS, len);
		host32_put(b + 28, rec->ifl_index);
		host16_put(b + 34, rec->type);
		if (rec->type == COS_CLASS_FIXED) {
			host16_put(b + 40, 1);
			host16_put(b + 42, 4);
			host16_put(b + 44, rec->number);
		} else {
			host16_put(b + 32, rec->number);
		}
		break;
	case IFS_TYPE_COS_REWRT_IFLMAP:
		del_header(b, RTS_COS_REWRT, len);
		host32_put(b + 28, rec->ifl_index);
		host16_put(b + 32, rec->number);
		host16_put(b + 34, rec->type);
		host16_put(b + 36, rec->slot);
		break;
	case IFS_TYPE_COS_POLICER:
	case IFS_TYPE_COS_SHAPER:
		del_header(b, type_of(record) == IFS_TYPE_COS_POLICER ? RTS_COS_POLICER
		                                                      : RTS_COS_SHAPER, len);
		host32_put(b + 28, s->ifl_index);
		host32_put(b + 32, s->bandwidth);
		host32_put(b + 36, s->burst);
		break;
	case IFS_TYPE_COS_RED:
		del_header(b, RTS_COS_RED, len);
		host16_put(b + 28, rec->number);
		break;
	case IFS_TYPE_COS_POLICY:
		del_header(b, RTS_COS_POLICY, len);
		host32_put(b + 28, s->policy_id);
		host32_put(b + 32, s->adap_shaper_id);
		host32_put(b + 36, uint32_t(s->ifd));
		host32_put(b + 40, uint32_t(s->ifl));
		host32_put(b + 44, uint32_t(s->vc));
		host32_put(b + 48, s->policy_type);
		host16_put(b + 124, s->cos_flags);
		host32_put(b + 164, 5);
		break;
	default:
		return 0;
	}
	return len;
}

namespace {

// The length of what record T's builder writes, from the object the
// record stands for; 0 once that is gone.
template <typename T, typename F>
uint32_t
owned_mlen(rts_ifstate *record, F mlen)
{
	T *t = owner_of<T>(record);
	return t != nullptr ? mlen(t) : 0;
}

// The length of an add or change message; 0 when the record's object or
// binding is gone.
uint32_t
rts_cos_addmlen(rts_ifstate *record)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	bool live = binding_live(record);
	switch (type_of(record)) {
	case IFS_TYPE_COS_FABRIC:
		return live ? rts_cosfabricmlen(cos_fab_table.count) : 0;
	case IFS_TYPE_COS_POLICY:
		return owned_mlen<cos_policy_table>(record, [](cos_policy_table *p) {
			return rts_cospolicymlen(p->num_queues, p->num_adap_shapers);
		});
	case IFS_TYPE_COS_RED:
		return owned_mlen<cos_red_table>(record,
		    [](cos_red_table *t) { return rts_cosredmlen(t->count); });
	case IFS_TYPE_COS_REWRT_TABLE:
		return owned_mlen<cos_rewrt_table>(record,
		    [](cos_rewrt_table *t) { return rts_cosrewrtmlen(t); });
	case IFS_TYPE_COS_CLASS_TABLE:
		return owned_mlen<cos_class_table>(record,
		    [](cos_class_table *t) { return rts_cosclassmlen(t, t->type); });
	case IFS_TYPE_COS_FRAGMAP_TABLE:
		return owned_mlen<cos_fragmap_table>(record,
		    [](cos_fragmap_table *t) { return rts_cosfragmapmlen(t); });
	case IFS_TYPE_COS_POLICER:
	case IFS_TYPE_COS_SHAPER:
		return owned_mlen<cos_policer_table>(record, [](cos_policer_table *) { return 40u; });
	case IFS_TYPE_COS_GLOBAL:
		return owned_mlen<cos_global_container>(record, [](cos_global_container *g) {
			return g->fcq != nullptr ? rts_cosglobalmlen(g->fcq->count) : 0;
		});
	case IFS_TYPE_COS_CLASS_IFLMAP:
		return live ? rts_cosclassmlen(nullptr, rec->type) : 0;
	case IFS_TYPE_COS_REWRT_IFLMAP:
		return live ? rts_cosrewrtmlen(nullptr) : 0;
	case IFS_TYPE_COS_FRAGMAP_IFLMAP:
		return live ? rts_cosfragmapmlen(nullptr) : 0;
	default:
		return 0;
	}
}

} // namespace

int
rts_cos_ifstate_message(rts_ifstate *record, int op, uint8_t **msg, uint32_t *lenp)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	uint32_t len = op == IFS_OP_DEL ? rts_cos_delmlen(record) : rts_cos_addmlen(record);
	if (op != IFS_OP_DEL && len == 0)
		return EINVAL;
	auto *b = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return ENOMEM;
	uint8_t o = uint8_t(op);
	uint32_t got = 0;
	const char *builder = "";
	auto built = [&](const char *name, uint32_t n) {
		builder = name;
		got = n;
	};
	if (op == IFS_OP_DEL) {
		built("rts_cos_delmput", rts_cos_delmput(record, b));
	} else {
		switch (type_of(record)) {
		case IFS_TYPE_COS_FABRIC:
			built("rts_cosfabricmput", rts_cosfabricmput(o, 0, &cos_fab_table, b));
			break;
		case IFS_TYPE_COS_POLICY:
			built("rts_cospolicymput",
			    rts_cospolicymput(o, 0, owner_of<cos_policy_table>(record), b));
			break;
		case IFS_TYPE_COS_RED:
			built("rts_cosredmput", rts_cosredmput(o, 0, owner_of<cos_red_table>(record), b));
			break;
		case IFS_TYPE_COS_REWRT_TABLE: {
			auto *t = owner_of<cos_rewrt_table>(record);
			built("rts_cosrewrtmput", rts_cosrewrtmput(o, 0, t, t->number, 0, t->type, 0, b));
			break;
		}
		case IFS_TYPE_COS_CLASS_TABLE: {
			auto *t = owner_of<cos_class_table>(record);
			built("rts_cosclassmput", rts_cosclassmput(o, 0, t, t->number, 0, t->type, b));
			break;
		}
		case IFS_TYPE_COS_FRAGMAP_TABLE: {
			auto *t = owner_of<cos_fragmap_table>(record);
			built("rts_cosfragmapmput", rts_cosfragmapmput(o, 0, t, t->number, 0, b));
			break;
		}
		case IFS_TYPE_COS_POLICER:
			built("rts_cospolicermput",
			    rts_cospolicermput(o, 0, owner_of<cos_policer_table>(record), b));
			break;
		case IFS_TYPE_COS_SHAPER:
			built("rts_cosshapermput",
			    rts_cosshapermput(o, 0, owner_of<cos_policer_table>(record), b));
			break;
		case IFS_TYPE_COS_GLOBAL:
			built("rts_cosglobalmput",
			    rts_cosglobalmput(o, 0, owner_of<cos_global_container>(record), b));
			break;
		case IFS_TYPE_COS_CLASS_IFLMAP:
			built("rts_cosclassmput", rts_cosclassmput(o, 0, nullptr, rec->number,
			    rec->ifl_index, rec->type, b));
			break;
		case IFS_TYPE_COS_REWRT_IFLMAP:
			built("rts_cosrewrtmput", rts_cosrewrtmput(o, 0, nullptr, rec->number,
			    rec->ifl_index, rec->type, rec->slot, b));
			break;
		case IFS_TYPE_COS_FRAGMAP_IFLMAP:
			built("rts_cosfragmapmput", rts_cosfragmapmput(o, 0, nullptr, rec->number,
			    rec->ifl_index, b));
			break;
		}
	}
	if (got != len)
		mismatch(builder);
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
	if (error == ENOMEM)
		return ENOBUFS;
	if (error != 0)
		return error;
	mbuf *m = rts_plain_chain_of(flat, len);
	if (m == nullptr)
		return ENOBUFS;
	error = rts_inputifstate(m, ident, static_cast<rtcb *>(owner));
	if (error != 0)
		m_freem(m);
	return error;
}

rts_ifstate *
ifl_record(uint32_t ifl_index)
{
	const ifl *l = ifl_by_index(ifl_index);
	return l != nullptr ? l->ifl_ifstate : nullptr;
}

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
	if (p->ifd_index != 0 && p->ifd_index != -1 && (p->ifl_index == 0 || p->ifl_index == -1)) {
		const ifd *d = ifd_by_index(uint32_t(p->ifd_index));
		if (rts_ifstate *r = pending(client, d != nullptr ? d->ifd_ifstate : nullptr, 1))
			return r;
	}
	if (p->ifl_index != 0 && p->ifl_index != -1)
		if (rts_ifstate *r = pending(client, ifl_record(uint32_t(p->ifl_index)), 0))
			return r;
	for (uint32_t q = 0; q < p->num_queues; q++) {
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
			if (drop[i] == 0 || (i > 0 && drop[i] == drop[i - 1]))
				continue;
			cos_red_table *red = rts_cos_get_red_table(drop[i]);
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
	if (record->rts_ifs_ptr == nullptr)
		return nullptr;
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
		return pending(client, table, 1);
	}
	case IFS_TYPE_COS_POLICY:
		return policy_parent(client, owner_of<cos_policy_table>(record));
	default:
		return nullptr;
	}
}

// Info blocks.
struct info_writer {
	uint8_t *b;
	uint32_t n = 0;
	void u8(uint8_t v) { if (b) b[n] = v; n += 1; }
	void u16(uint16_t v) { if (b) host16_put(b + n, v); n += 2; }
	void u32(uint32_t v) { if (b) host32_put(b + n, v); n += 4; }
	void u64(uint64_t v) { if (b) host64_put(b + n, v); n += 8; }
	void pad(uint32_t k) { while (k--) u8(0); }
};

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
	w.u16(t ? t->number : s->number);
	if constexpr (requires(T *x) { x->type; })
		w.u16(t ? t->type : s->type);
	w.u16(t ? t->count : 0);
}

// The end of a binding's block: the device and FPC of its interface, as
// they were when the binding went, and the padding to its size.
void
binding_place(const rts_cos_ifstate *rec, const rts_cos_ifstate_snap *s, bool live,
    info_writer &w, uint32_t pad)
{
	w.u16(live ? dev_of_ifl(rec->ifl_index) : s->devindex);
	w.u8(live ? fpc_of_ifl(rec->ifl_index) : s->fpc);
	w.pad(pad);
}

void
policy_info(const cos_policy_table *p, const rts_cos_ifstate_snap *s, info_writer &w)
{
	int32_t dev = p ? p->ifd_index : s->ifd, unit = p ? p->ifl_index : s->ifl;
	w.u32(uint32_t(dev));
	w.u32(uint32_t(unit));
	w.u32(uint32_t(p ? p->vc_index : s->vc));
	uint8_t fpc = 0;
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
	const rts_cos_ifstate_snap none = {};
	const rts_cos_ifstate_snap *s = rec->del != nullptr ? rec->del : &none;
	bool live = record->rts_ifs_ptr != nullptr;
	info_writer w{static_cast<uint8_t *>(buf)};
	switch (type_of(record)) {
	case IFS_TYPE_COS_FABRIC:
		w.u16(live ? cos_fab_table.count : 0);
		break;
	case IFS_TYPE_COS_RED: {
		auto *t = owner_of<cos_red_table>(record);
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
		w.u32(rec->ifl_index);
		w.u16(rec->number);
		binding_place(rec, s, live, w, 3);
		break;
	case IFS_TYPE_COS_CLASS_IFLMAP:
		w.u32(rec->ifl_index);
		w.u16(rec->number);
		w.u16(rec->type);
		binding_place(rec, s, live, w, 1);
		break;
	case IFS_TYPE_COS_REWRT_IFLMAP:
		w.u32(rec->ifl_index);
		w.u16(rec->number);
		w.u16(rec->type);
		w.u16(rec->slot);
		binding_place(rec, s, live, w, 3);
		break;
	case IFS_TYPE_COS_POLICER:
	case IFS_TYPE_COS_SHAPER: {
		auto *p = owner_of<cos_policer_table>(record);
		w.u32(p ? p->ifl_index : s->ifl_index);
		w.u32(p ? p->bandwidth : s->bandwidth);
		w.u32(p ? p->burst : s->burst);
		w.u16(p ? 0 : s->devindex);
		w.u8(p ? 0 : s->fpc);
		w.u8(p ? 0 : s->pic);
		break;
	}
	case IFS_TYPE_COS_GLOBAL: {
		auto *g = owner_of<cos_global_container>(record);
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
	return int(w.n);
}

// The trace line of a table that has a type.
template <typename T>
void
typed_table_log(rts_ifstate *record, const rts_cos_ifstate_snap *s, const char *name,
    const char *tag, char *buf, size_t n)
{
	T *t = owner_of<T>(record);
	snprintf(buf, n, "%s  %s: tableid %d type %d num_entries %d\n", tag, name,
	    int(t ? t->number : s->number), int(t ? t->type : s->type), int(t ? t->count : 0));
}

void
rts_cos_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_cos_ifstate *rec = rts_cos_rec(record);
	const rts_cos_ifstate_snap none = {};
	const rts_cos_ifstate_snap *s = rec->del != nullptr ? rec->del : &none;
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

const rts_ifstate_methods rts_cos_global_methods = {nullptr, nullptr, nullptr,
    rts_cos_global_ifstate_free, rts_cos_global_ifstate_info, nullptr, rts_cos_get_handle,
    rts_cos_global_log, nullptr};

} // namespace

rts_ifstate *
rts_cos_global_depend(rts_ifstate_client *client)
{
	if (cos_global_cont == nullptr) {
		kern_log(LOG_ERR, "%s: Missing forwarding class to queue container!\n",
		    "rts_cos_global_depend");
		return nullptr;
	}
	return pending(client, cos_global_cont->ifstate, 0);
}

int
rts_cos_drop_profile_cmp(const void *a, const void *b)
{
	uint16_t x = *static_cast<const uint16_t *>(a), y = *static_cast<const uint16_t *>(b);
	return x < y ? -1 : x > y ? 1 : 0;
}

void
rts_cos_ifstate_init(void *)
{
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
	int ret = 0;
	for (const auto &t : types)
		ret += rts_ifstate_register(t.type, t.methods, 0);
	if (ret != 0)
		panic("Assertion %s (file %s, line %d) failed!", "ret == 0",
		    "sys/netrtsock/rtsock_cos_ifstate", 326);
}
SYSINIT(rts_cos_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_cos_ifstate_init, nullptr);

} // namespace kernel
