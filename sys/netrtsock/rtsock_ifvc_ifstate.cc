// ATM virtual paths and virtual circuits in the ifstate queue: their
// records, the owners' attach, change and detach, the parents that reach
// a client first, delete suppression by the parent's own delete, and the
// messages a routing socket in ifstate mode receives for them.

#include "netrtsock/rtsock_ifvc_ifstate.h"

#include "idl/ifvp_idl.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_vc.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

rts_ifvp_ifstate *
vp_rec(rts_ifstate *record)
{
	return reinterpret_cast<rts_ifvp_ifstate *>(record);
}

rts_ifvc_ifstate *
vc_rec(rts_ifstate *record)
{
	return reinterpret_cast<rts_ifvc_ifstate *>(record);
}

bool
vc_registered(int type)
{
	return rts_ifstate_type_methods(type) != nullptr;
}

ifd *
vc_device(const ifvc *vc)
{
	return vc->ifvc_ifl != nullptr ? vc->ifvc_ifl->ifl_ifd : nullptr;
}

bool
ifd_is_atm(const ifd *d)
{
	return d != nullptr && (d->ifd_type == IFD_TYPE_ATM || d->ifd_media[0] == IFD_MEDIA_ATM);
}

} // namespace

bool (*rts_ifvc_atm_del_ident)(const ifvc *vc, rts_ifvc_del_ident *id);

// ----- virtual paths

int
rts_ifvpdelmput(rts_ifstate *record, mbuf **list)
{
	rts_ifvp_del_ident *id = vp_rec(record)->del;
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<ifvp_msg>(&c);
	if (msg == nullptr || id == nullptr) {
		m_freem(c);
		return ENOBUFS;
	}
	rtsm_hdr_init(&msg->ifvpm_hdr, RTS_IFVP_VERSION, RTS_IFVP_TYPE, RTM_DELETE, 0,
	    sizeof(ifvp_msg));
	msg->ifvpm_vpi = id->vpi;
	msg->ifvpm_ifd_index = id->devindex;
	rtsm_list_append(list, c);
	return 0;
}

static int
rts_ifvpasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL)
		return rts_ifs_deliver(rts_ifvpdelmput(record, &msg), msg, ident, cb);
	ifvp *vp = rts_ifvp_of(record);
	if (vp == nullptr)
		return EINVAL;
	int error = rts_ifvpmput(op, 0, 1, vp, &msg);
	// The builder drops a message whose name it could not place.
	if (error == 0 && msg == nullptr)
		error = ENOBUFS;
	return rts_ifs_deliver(error, msg, ident, cb);
}

static rts_ifstate *
rts_ifvp_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	ifvp *vp = rts_ifvp_of(record);
	if (vp == nullptr || vp->ifvp_ifd == nullptr)
		return nullptr;
	return rts_ifstate_chk_if_interesting(client, vp->ifvp_ifd->ifd_ifstate, 1);
}

static rts_ifstate *
rts_ifvp_get_suppress(rts_ifstate_ident *ident)
{
	rts_ifvp_del_ident *id = vp_rec(rts_ifstate_from_ident(ident))->del;
	return id != nullptr ? id->dev : nullptr;
}

static void
rts_ifvp_ifstate_free(rts_ifstate *record)
{
	free(vp_rec(record)->del, M_IFSTATE);
	free(vp_rec(record), M_IFSTATE);
}

static int
rts_ifvp_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf == nullptr)
		return sizeof(rts_ifvp_info);
	rts_ifvp_info in = {};
	if (ifvp *vp = rts_ifvp_of(record)) {
		if (vp->ifvp_ifd == nullptr)
			panic("ifvp->ifd");
		in.vpi = vp->ifvp_vpi;
		in.devindex = vp->ifvp_ifd->ifd_index;
	} else if (rts_ifvp_del_ident *id = vp_rec(record)->del) {
		in.vpi = id->vpi;
		in.devindex = id->devindex;
	}
	memcpy(buf, &in, sizeof in);
	return sizeof in;
}

static void *
rts_ifvp_get_handle(rts_ifstate *record, int which)
{
	return which == IFS_HANDLE_ACKMASK ? &vp_rec(record)->ackmask : nullptr;
}

static void
rts_ifvp_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_ifvp_info in;
	(void)rts_ifvp_ifstate_info(record, nullptr, &in);
	snprintf(buf, size_t(size), "%s  IFVP: avpi %d, ifd index %d\n", tag, int(in.vpi),
	    int(in.devindex));
}

const rts_ifstate_methods rts_ifvp_methods = {rts_ifvpasyncmsg, rts_ifvp_get_parent,
    rts_ifvp_get_suppress, rts_ifvp_ifstate_free, rts_ifvp_ifstate_info, nullptr,
    rts_ifvp_get_handle, rts_ifvp_log, nullptr};

void
rts_ifvp_ifstate_attach(ifvp *vp)
{
	if (vp->ifvp_ifstate != nullptr || !vc_registered(IFS_TYPE_IFVP))
		return;
	// Paths are never private.
	rts_ifstate_attach_stamped<rts_ifvp_ifstate>(IFS_TYPE_IFVP, &vp->ifvp_ifstate);
}

void
rts_ifvp_ifstate_change(ifvp *vp)
{
	rts_ifstate_change_stamped(vp->ifvp_ifstate);
}

void
rts_ifvp_ifstate_detach(ifvp *vp)
{
	rts_ifstate *record = vp->ifvp_ifstate;
	if (record == nullptr)
		return;
	auto *id = rts_ifstate_alloc<rts_ifvp_del_ident>();
	id->vpi = vp->ifvp_vpi;
	if (ifd *d = vp->ifvp_ifd) {
		id->devindex = d->ifd_index;
		id->fpc = d->ifd_fpc;
		id->dev = d->ifd_ifstate;
	}
	vp_rec(record)->del = id;
	rts_ifstate_delete_stamped(record);
}

// ----- virtual circuits

void
atm_fill_ifvc_del_ident(const ifvc *vc, rts_ifvc_del_ident *id)
{
	if (rts_ifvc_atm_del_ident != nullptr && rts_ifvc_atm_del_ident(vc, id))
		return;
	const ifl *l = vc->ifvc_ifl;
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	id->atm_value = vc->ifvc_vcdlci & 0xffff;
	// The model keeps no ATM mode of its own: a classed unit takes the
	// default class.
	id->atm_class = l != nullptr && l->ifl_encaps == IFL_ENCAPS_ATM_CLASSED
	    ? RTS_ATM_CLASS_DEFAULT : RTS_ATM_CLASS_NONE;
	id->atm_flag = (vc->ifvc_flags & 0x1) ? 0 : 1;
	id->atm_kind = d != nullptr && d->ifd_vp_capable ? RTS_ATM_KIND_ATM2 : RTS_ATM_KIND_ATM1;
}

void
rts_ifvc_fill_l2_specific_del_ident(const ifvc *vc, rts_ifvc_del_ident *id)
{
	if (ifd_is_atm(vc_device(vc)))
		atm_fill_ifvc_del_ident(vc, id);
}

uint32_t
rts_ifvcdelmlen()
{
	return sizeof(rts_ifvcm);
}

uint32_t
rts_ifvcdelmput(rts_ifstate *record, uint8_t *buf)
{
	auto *msg = reinterpret_cast<rts_ifvcm *>(buf);
	memset(msg, 0, sizeof(*msg));
	rts_plain_hdr(&msg->hdr, RTS_IFVC_VERSION, RTS_IFVC_TYPE, RTM_DELETE, 0, false,
	    sizeof(*msg), sizeof(*msg));
	if (rts_ifvc_del_ident *id = vc_rec(record)->del) {
		msg->ifl_index = id->iflindex;
		msg->vpci = id->vpci;
		msg->ipdest = id->ipdest;
	}
	msg->rqflag = 1;
	return sizeof(*msg);
}

static int
rts_ifvcasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	ifvc *vc = nullptr;
	uint32_t len = rts_ifvcdelmlen();
	if (op != IFS_OP_DEL) {
		vc = rts_ifvc_of(record);
		if (vc == nullptr)
			return EINVAL;
		len = rts_ifvcmlen(vc, 1);
	}
	// The plain message is built flat in one buffer.
	if (len > RTS_ONE_BUFFER)
		return ENOBUFS;
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(m);
	if (op == IFS_OP_DEL) {
		if (rts_ifvcdelmput(record, buf) != len)
			panic("rts_ifvcdelmput length mismatch");
	} else if (rts_ifvcmput(op, 0, 1, vc, buf) != len) {
		panic("rts_ifvcmput length mismatch");
	}
	m_pkthdr(m).len = int32_t(len);
	int error = rts_inputifstate(m, ident, cb);
	if (error != 0)
		m_freem(m);
	return error;
}

static rts_ifstate *
rts_ifvc_get_parent(rts_ifstate_client *client, rts_ifstate *record)
{
	ifvc *vc = rts_ifvc_of(record);
	if (vc == nullptr || vc->ifvc_ifl == nullptr)
		return nullptr;
	ifl *l = vc->ifvc_ifl;
	if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, l->ifl_ifstate, 0))
		return p;
	ifd *d = l->ifl_ifd;
	if (ifd_is_atm(d))
		if (ifvp *vp = atmvp_find(d, ifvc_vpi(vc->ifvc_vcdlci)))
			if (rts_ifstate *p = rts_ifstate_chk_if_interesting(client, vp->ifvp_ifstate, 0))
				return p;
	return d != nullptr ? rts_ifstate_chk_if_interesting(client, d->ifd_ifstate, 0) : nullptr;
}

static rts_ifstate *
rts_ifvc_get_suppress(rts_ifstate_ident *ident)
{
	rts_ifvc_del_ident *id = vc_rec(rts_ifstate_from_ident(ident))->del;
	return id != nullptr ? id->ifl : nullptr;
}

static void
rts_ifvc_ifstate_free(rts_ifstate *record)
{
	free(vc_rec(record)->del, M_IFSTATE);
	free(vc_rec(record), M_IFSTATE);
}

static int
rts_ifvc_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf == nullptr)
		return sizeof(rts_ifvc_info);
	rts_ifvc_info in = {};
	if (ifvc *vc = rts_ifvc_of(record)) {
		ifl *l = vc->ifvc_ifl;
		if (l == nullptr || l->ifl_ifd == nullptr)
			panic("ifl && ifd");
		in.vpci = vc->ifvc_num;
		in.iflindex = l->ifl_index;
		in.ipdest = vc->ifvc_ipdest;
	} else if (rts_ifvc_del_ident *id = vc_rec(record)->del) {
		in.vpci = id->vpci;
		in.iflindex = id->iflindex;
		in.ipdest = id->ipdest;
	}
	memcpy(buf, &in, sizeof in);
	return sizeof in;
}

static void *
rts_ifvc_get_handle(rts_ifstate *record, int which)
{
	switch (which) {
	case IFS_HANDLE_SUBSTRUCT: return &vc_rec(record)->subs;
	case IFS_HANDLE_ACKMASK: return &vc_rec(record)->ackmask;
	}
	return nullptr;
}

static void
rts_ifvc_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	rts_ifvc_info in;
	(void)rts_ifvc_ifstate_info(record, nullptr, &in);
	snprintf(buf, size_t(size), "%s  IFVC: vpci %d ifv_index %u, ip_dst 0x%x\n", tag,
	    int(in.vpci), in.iflindex, in.ipdest);
}

const rts_ifstate_methods rts_ifvc_methods = {rts_ifvcasyncmsg, rts_ifvc_get_parent,
    rts_ifvc_get_suppress, rts_ifvc_ifstate_free, rts_ifvc_ifstate_info, nullptr,
    rts_ifvc_get_handle, rts_ifvc_log, nullptr};

void
rts_ifvc_ifstate_attach(ifvc *vc)
{
	if (vc->ifvc_ifstate != nullptr || !vc_registered(IFS_TYPE_IFVC))
		return;
	// Circuits are never private.
	rts_ifstate_attach_stamped<rts_ifvc_ifstate>(IFS_TYPE_IFVC, &vc->ifvc_ifstate);
}

void
rts_ifvc_ifstate_change(ifvc *vc)
{
	rts_ifstate_change_stamped(vc->ifvc_ifstate);
}

void
rts_ifvc_ifstate_detach(ifvc *vc)
{
	if (!vc_registered(IFS_TYPE_IFVC))
		return;
	ifl *l = vc != nullptr ? vc->ifvc_ifl : nullptr;
	if (vc == nullptr || l == nullptr || l->ifl_ifd == nullptr)
		panic("ifvc && ifl && ifd");
	rts_ifstate *record = vc->ifvc_ifstate;
	if (record == nullptr)
		panic("ifvc->ifvc_ifstate");
	ifd *d = l->ifl_ifd;
	auto *id = rts_ifstate_alloc<rts_ifvc_del_ident>();
	id->vpci = vc->ifvc_num;
	id->iflindex = l->ifl_index;
	id->ipdest = vc->ifvc_ipdest;
	id->devindex = d->ifd_index;
	id->fpc = d->ifd_fpc;
	id->ifl = l->ifl_ifstate;
	rts_ifvc_fill_l2_specific_del_ident(vc, id);
	vc_rec(record)->del = id;
	rts_ifstate_delete_stamped(record);
}

int
rts_ifvc_ifstate_register()
{
	int ret = rts_ifstate_register(IFS_TYPE_IFVP, &rts_ifvp_methods, 0);
	return ret != 0 ? ret : rts_ifstate_register(IFS_TYPE_IFVC, &rts_ifvc_methods, 0);
}

} // namespace kernel
