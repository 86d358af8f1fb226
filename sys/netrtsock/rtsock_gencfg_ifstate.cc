// Generic-configuration blobs in the ifstate queue (type 39): the clients
// each blob goes to, delivery after what it depends on, and what a
// deleted blob leaves until every client has seen its delete.

#include "idl/gencfg_idl.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_gencfg.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

rts_gencfg_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_gencfg_ifstate *>(record);
}

int
rts_gencfgasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	gencfg_t *g = gencfg_of(record);
	gencfg_t *tmp = nullptr;
	if (op == IFS_OP_DEL) {
		if (rec_of(record)->del == nullptr)
			return EINVAL;
		g = tmp = rts_gencfg_ident_cp(rec_of(record)->del);
	}
	if (g == nullptr)
		return EINVAL;
	mbuf *msg = nullptr;
	int error = rts_ifs_deliver(rts_gencfgmput(op, 0, g, &msg), msg, ident, cb);
	if (tmp != nullptr)
		rts_gencfg_ident_free(tmp);
	return error;
}

// The record of what one dependency names.
rts_ifstate *
rts_gencfg_dependency_ifstate(const gencfg_dep &d)
{
	uint32_t index = 0;
	if (d.key != nullptr)
		memcpy(&index, d.key, d.key_len < 4 ? d.key_len : 4);
	switch (d.type) {
	case 0: {
		ifd *dev = ifd_by_index(uint16_t(index));
		return dev != nullptr ? dev->ifd_ifstate : nullptr;
	}
	case 1: {
		ifl *l = ifl_by_index(index);
		return l != nullptr ? l->ifl_ifstate : nullptr;
	}
	case 6: {
		rnh *nh = rnh_lookup(index);
		return nh != nullptr ? nh->rnh_ifstate : nullptr;
	}
	case IFS_TYPE_GENCFG: {
		gencfg_t *g = gencfg_dep_lookup(&d);
		return g != nullptr ? g->gencfg_ifstate : nullptr;
	}
	default:
		kern_log(LOG_ERR, "%s(): dependency type (%d) is not supported\n",
		    "rts_gencfg_dependency_ifstate", int(d.type));
		return nullptr;
	}
}

rts_ifstate *
rts_gencfg_ifstate_getparent(rts_ifstate_client *client, rts_ifstate *record)
{
	gencfg_t *g = gencfg_of(record);
	if (g == nullptr || !(g->gencfg_flags & GENCFG_F_DEPS) || g->gencfg_deps == nullptr)
		return nullptr;
	for (const gencfg_dep *d = g->gencfg_deps; d->type != GENCFG_DEP_END; d++) {
		rts_ifstate *r = (d->flags & GENCFG_DEP_REF)
		    ? (d->resolved != nullptr ? d->resolved->gencfg_ifstate : nullptr)
		    : rts_gencfg_dependency_ifstate(*d);
		if (rts_ifstate *p = r != nullptr ? rts_ifstate_chk_if_interesting(client, r, 1)
		    : nullptr)
			return p;
	}
	return nullptr;
}

void
rts_gencfg_ifstate_free(rts_ifstate *record)
{
	if (gencfg_del_ident *id = rec_of(record)->del) {
		// Every client saw the delete: the index may be given again.
		if ((id->flags & GENCFG_F_INDEX) && gencfg_id_table != nullptr)
			itable32_remove(gencfg_id_table, id->index);
		if (id->blob != nullptr)
			free(id->blob, M_GENCFG);
		if (id->keybuf != nullptr)
			free(id->keybuf, M_GENCFG);
		free(id, M_IFSTATE);
	}
	free(record, M_IFSTATE);
}

// A client that joins later is not offered what its type must not get.
void
rts_gencfg_retrospect(int, rts_ifstate *record, rts_ifstate_ident *, rts_ifstate_client *c)
{
	gencfg_t *g = gencfg_of(record);
	if (g == nullptr || c == nullptr || c->id >= 64)
		return;
	const bool skip = ((c->rts_ifcl_type == IFSTATE_CLIENT_PFE ||
	    c->rts_ifcl_type == IFSTATE_CLIENT_PIC) && (g->gencfg_flags & GENCFG_F_NO_PFE)) ||
	    (c->rts_ifcl_type == IFSTATE_CLIENT_RE && (g->gencfg_flags & GENCFG_F_NO_BACKUP));
	if (skip)
		record->rts_ifs_ops.add &= ~(1ull << c->id);
}

void *
rts_gencfg_get_handle(rts_ifstate *record, int kind)
{
	return kind == IFS_HANDLE_ACKMASK ? &rec_of(record)->ackmask : nullptr;
}

void
rts_gencfg_log(rts_ifstate *record, const char *prefix, char *buf, int size, int detail)
{
	uint16_t major = 0, minor = 0;
	uint32_t len = 0;
	const uint8_t *blob = nullptr;
	if (gencfg_t *g = gencfg_of(record)) {
		major = g->gencfg_major_type;
		minor = g->gencfg_minor_type;
		len = g->gencfg_blob_len;
		blob = g->gencfg_blob;
	} else if (const gencfg_del_ident *id = rec_of(record)->del) {
		major = id->major;
		minor = id->minor;
		len = id->blob_len;
		blob = id->blob;
	}
	const char *name = rts_gencfg_majortype(major);
	int n = snprintf(buf, size_t(size), "%s GENCFG: major type %s minor type %d bloblen %u\n",
	    prefix, name != nullptr ? name : "(null)", int(minor), unsigned(uint16_t(len)));
	const int slot = gencfg_major_slot(major);
	const rts_gencfg_procs *p = slot >= 0 ? gencfg_procs[slot] : nullptr;
	if (detail && p != nullptr && p->format != nullptr && n >= 0 && n < size)
		(void)p->format(buf + n, size - n, blob, uint16_t(len));
}

void *
rts_gencfg_filter_object(rts_ifstate *record, int *kind)
{
	if (kind != nullptr)
		*kind = 32;
	return gencfg_of(record);
}

const rts_ifstate_methods rts_gencfg_methods = {rts_gencfgasyncmsg,
    rts_gencfg_ifstate_getparent, nullptr, rts_gencfg_ifstate_free, nullptr,
    rts_gencfg_retrospect, rts_gencfg_get_handle, rts_gencfg_log, rts_gencfg_filter_object};

} // namespace

void
rts_gencfg_ifstate_attach(gencfg_t *g)
{
	auto *rec = rts_ifstate_alloc<rts_gencfg_ifstate>();
	rts_ifstate_selective_add_with_mode(&rec->ifs, IFS_TYPE_GENCFG, &g->gencfg_ifstate, nullptr,
	    rts_gencfg_calcu_peer_mask(g), 1, 0, IFS_MODE_TAIL);
	rts_ifstate_stamp_sender(&rec->ifs);
}

void
rts_gencfg_ifstate_change(gencfg_t *g)
{
	if (g->gencfg_ifstate == nullptr)
		return;
	rts_ifstate_selective_chg(g->gencfg_ifstate, nullptr, rts_gencfg_calcu_peer_mask(g), 0,
	    IFS_TYPE_GENCFG);
	rts_ifstate_stamp_sender(g->gencfg_ifstate);
}

void
rts_gencfg_ifstate_detach(gencfg_t *g)
{
	rts_ifstate *record = g->gencfg_ifstate;
	if (record == nullptr)
		return;
	auto *id = rts_ifstate_alloc<gencfg_del_ident>();
	id->major = g->gencfg_major_type;
	id->minor = g->gencfg_minor_type;
	id->blob_len = g->gencfg_blob_len;
	id->blob = g->gencfg_blob;
	id->flags = g->gencfg_flags;
	id->target_slot = g->gencfg_target_slot;
	id->ipc_param = g->gencfg_ipc_param;
	id->target_classes = g->gencfg_target_classes;
	if (g->gencfg_flags & GENCFG_F_KEY) {
		id->keybuf = g->gencfg_keybuf;
		id->key_len = g->gencfg_key_len;
		g->gencfg_keybuf = nullptr;
		g->gencfg_key_len = 0;
	}
	if (g->gencfg_flags & GENCFG_F_INDEX)
		id->index = g->gencfg_index;
	g->gencfg_blob = nullptr;
	g->gencfg_blob_len = 0;
	rec_of(record)->del = id;
	rts_ifstate_stamp_sender(record);
	(void)rts_ifstate_selective_del(record, rts_gencfg_calcu_peer_mask(g), 1);
}

gencfg_t *
rts_gencfg_ident_cp(const gencfg_del_ident *id)
{
	auto *g = static_cast<gencfg_t *>(malloc(sizeof(gencfg_t), M_GENCFG, M_WAITOK | M_ZERO));
	g->gencfg_major_type = id->major;
	g->gencfg_minor_type = id->minor;
	g->gencfg_blob_len = id->blob_len;
	g->gencfg_blob = id->blob;
	g->gencfg_flags = id->flags & ~GENCFG_F_DEPS;
	g->gencfg_target_slot = id->target_slot;
	g->gencfg_ipc_param = id->ipc_param;
	g->gencfg_target_classes = id->target_classes;
	if ((id->flags & GENCFG_F_KEY) && id->keybuf != nullptr) {
		const uint32_t n = uint32_t(id->key_len) + GENCFG_KEY_PREFIX + 1;
		g->gencfg_keybuf = static_cast<uint8_t *>(malloc(n, M_GENCFG, M_WAITOK));
		memcpy(g->gencfg_keybuf, id->keybuf, n);
		g->gencfg_key_len = id->key_len;
	}
	if (id->flags & GENCFG_F_INDEX)
		g->gencfg_index = id->index;
	return g;
}

void
rts_gencfg_ident_free(gencfg_t *g)
{
	if (g->gencfg_keybuf != nullptr)
		free(g->gencfg_keybuf, M_GENCFG);
	free(g, M_GENCFG);	// the blob bytes are the identity's
}

namespace {

// The backup's message: the live blob's, or the deleted one's from its
// identity.
int
re_mput(int op, rts_ifstate *record, mbuf **list)
{
	if (op == IFS_OP_DEL) {
		if (rec_of(record)->del == nullptr)
			return EINVAL;
		gencfg_t *tmp = rts_gencfg_ident_cp(rec_of(record)->del);
		int error = rts_gencfgmput(op, 0, tmp, list);
		rts_gencfg_ident_free(tmp);
		return error;
	}
	gencfg_t *g = gencfg_of(record);
	return g != nullptr ? rts_gencfgmput(op, 0, g, list) : EINVAL;
}

const rts_gencfg_re_ops re_ops = {re_mput};

} // namespace

void
rts_gencfg_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_GENCFG, &rts_gencfg_methods, 0) != 0)
		panic("ret == 0");
	rts_gencfg_re_hooks = &re_ops;
}
SYSINIT(rts_gencfg_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_gencfg_ifstate_init,
    nullptr);

} // namespace kernel
