// Name-table entries in the ifstate queue (type 8). A detached record keeps
// the entry's index and name as its deletion identity; the index goes back
// to the table when the queue frees the record.

#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Index first, then the name and its NUL.
struct rts_ntbl_del_ident {
	uint16_t index;
	char name[];
};
static_assert(sizeof(rts_ntbl_del_ident) == 2);

struct rts_ntbl_ifstate {
	rts_ifstate ifs;
	uint64_t ackmask;
	rts_ntbl_del_ident *del;
	uint8_t tableid;
};
static_assert(sizeof(rts_ntbl_ifstate) == 76);

rts_ntbl_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_ntbl_ifstate *>(record);
}

ntbl_entry *
entry_of(rts_ifstate *record)
{
	if (record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<ntbl_entry *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(ntbl_entry, ne_ifstate));
}

int
rts_ntblasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL)
		return rts_ifs_deliver(rts_ntbldelmput(record, &msg), msg, ident, cb);
	ntbl_entry *e = entry_of(record);
	if (e == nullptr)
		return EINVAL;
	return rts_ifs_deliver(rts_ntblmput(op, 0, rec_of(record)->tableid, ntbl_entry_index(e),
	    e->ne_name, e->ne_datalen, e->ne_data, &msg), msg, ident, cb);
}

void
rts_ntbl_ifstate_free(rts_ifstate *record)
{
	rts_ntbl_ifstate *rec = rec_of(record);
	if (rec->del != nullptr) {
		ntbl_bucket_index_return(rec->tableid, rec->del->index, rec->del->name);
		free(rec->del, M_IFSTATE);
	}
	free(rec, M_IFSTATE);
}

// The index and the table id.
struct rts_ntbl_info {
	uint16_t index;
	uint8_t tableid;
	uint8_t pad;
};
static_assert(sizeof(rts_ntbl_info) == 4);

int
rts_ntbl_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf != nullptr) {
		rts_ntbl_ifstate *rec = rec_of(record);
		rts_ntbl_info in = {};
		in.tableid = rec->tableid;
		if (ntbl_entry *e = entry_of(record))
			in.index = ntbl_entry_index(e);
		else if (rec->del != nullptr)
			in.index = rec->del->index;
		__builtin_memcpy(buf, &in, sizeof in);
	}
	return sizeof(rts_ntbl_info);
}

void *
rts_ntbl_get_handle(rts_ifstate *record, int which)
{
	return which == IFS_HANDLE_ACKMASK ? &rec_of(record)->ackmask : nullptr;
}

void
rts_ntbl_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_ntbl_ifstate *rec = rec_of(record);
	if (ntbl_entry *e = entry_of(record))
		snprintf(buf, size_t(size), "%s  NTBL: tableid %d idx %d name %s\n", tag,
		    int(rec->tableid), int(ntbl_entry_index(e)), e->ne_name);
	else if (rec->del != nullptr)
		snprintf(buf, size_t(size), "%s  NTBL: tableid %d idx %d name %s\n", tag,
		    int(rec->tableid), int(rec->del->index), rec->del->name);
}

const rts_ifstate_methods rts_ntbl_methods = {rts_ntblasyncmsg, nullptr, nullptr,
    rts_ntbl_ifstate_free, rts_ntbl_ifstate_info, nullptr, rts_ntbl_get_handle, rts_ntbl_log,
    nullptr};

} // namespace

int
rts_ntbldelmput(rts_ifstate *record, mbuf **list)
{
	rts_ntbl_ifstate *rec = rec_of(record);
	if (rec->del == nullptr)
		return EINVAL;
	return rts_ntblmput(RTM_DELETE, 0, rec->tableid, rec->del->index, rec->del->name, 0,
	    nullptr, list);
}

int
rts_ntblasyncdelmsg(rts_ifstate *record, rtcb *cb)
{
	mbuf *msg = nullptr;
	return rts_ifs_deliver(rts_ntbldelmput(record, &msg), msg, &record->ifs_ident, cb);
}

void
rts_ntbl_ifstate_attach(int tableid, ntbl_entry *e)
{
	if (e->ne_ifstate != nullptr)
		return;
	auto *rec = rts_ifstate_alloc<rts_ntbl_ifstate>();
	rec->tableid = uint8_t(tableid);
	rts_ifstate_new(&rec->ifs, IFS_TYPE_NTBL, &e->ne_ifstate, nullptr, 0, IFS_MODE_TAIL);
}

void
rts_ntbl_ifstate_detach(ntbl_entry *e)
{
	rts_ifstate *record = e->ne_ifstate;
	if (record == nullptr)
		return;
	size_t n = strlen(e->ne_name) + 1;
	auto *id = static_cast<rts_ntbl_del_ident *>(malloc(sizeof(rts_ntbl_del_ident) + n,
	    M_IFSTATE, M_WAITOK | M_ZERO));
	id->index = ntbl_entry_index(e);
	memcpy(id->name, e->ne_name, n);
	rec_of(record)->del = id;
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

void
rts_ntbl_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_NTBL, &rts_ntbl_methods, 0) != 0)
		panic("ret == 0");
}
SYSINIT(rts_ntbl_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_ntbl_ifstate_init,
    nullptr);

} // namespace kernel
