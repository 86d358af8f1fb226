// Virtual-path messages (type 46, encoded): requests to the device's
// media module, replies and reports to path listeners.

#include "idl/ifvp_idl.h"
#include "net/if_gen.h"
#include "net/if_vc.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netrtsock/rtsock_service_registry.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

int
rts_ifvpmput(int op, uint32_t seq, int flag, ifvp *vp, mbuf **chain)
{
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<ifvp_msg>(&c);
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->ifvpm_hdr, RTS_IFVP_VERSION, RTS_IFVP_TYPE, op, seq, sizeof(ifvp_msg));
	ifd *d = vp->ifvp_ifd;
	msg->ifvpm_ifd_index = d != nullptr ? d->ifd_index : 0;
	msg->ifvpm_stats_mode = uint8_t(flag);
	msg->ifvpm_flags = vp->ifvp_flags;
	msg->ifvpm_vpi = vp->ifvp_vpi;
	// The media module adds the path's parameters and, unless the flag
	// asks for none, its counters, and what a backup follows the path by
	// into the room it asked for first.
	if (d != nullptr && d->ifd_m.vpinfo != nullptr) {
		ifvp *p = vp;
		const int extra = d->ifd_m.vpinfo(d, &p, 1, nullptr, op, vp->ifvp_vpi, nullptr,
		    nullptr, flag);
		if (extra > 0 && rtsm_objarray_add(&msg->ifvpm_hdr, uint32_t(extra) / uint32_t(sizeof(if_obj_entry)),
		    &c) == nullptr) {
			// Dropped as a message without room for its name is.
			m_freem(c);
			return 0;
		}
		(void)d->ifd_m.vpinfo(d, &p, 1, msg, op, vp->ifvp_vpi, nullptr, nullptr, flag);
	}
	if (d != nullptr) {
		uint32_t n = uint32_t(strnlen(d->ifd_name, IFNAMSIZ_IFD)) + 1;
		auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(&c, int(n), 0));
		if (p == nullptr) {
			// The partial message is dropped and nothing is appended.
			m_freem(c);
			return 0;
		}
		memcpy(p, d->ifd_name, n - 1);
		p[n - 1] = 0;
		msg->ifvpm_ifd_name = p;
		msg->ifvpm_ifd_name_len = n;
	}
	rtsm_list_append(chain, c);
	return 0;
}

int
rts_ifvpmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<ifvp_msg *>(message);
	int op = msg->ifvpm_hdr.rtm_op;
	if (op < RTM_ADD || op > RTM_CLEAR)
		return EOPNOTSUPP;
	uint32_t len = msg->ifvpm_ifd_name_len;
	if (len != 0 && (!rts_msg_name_ok(msg->ifvpm_ifd_name, len, IFNAMSIZ_IFD) ||
	    msg->ifvpm_ifd_name[len - 1] != 0))
		return EINVAL;
	const char *name = len ? reinterpret_cast<const char *>(msg->ifvpm_ifd_name) : nullptr;
	ifvp_rq rq = {msg->ifvpm_flags, msg->ifvpm_shape_len ? &msg->ifvpm_shape : nullptr,
	    msg->ifvpm_oam_len ? &msg->ifvpm_oam : nullptr};
	rts_request_scope scope(cb, RTS_IFVP_TYPE, op, false);
	rts_pfestat_ctx ctx = {msg->ifvpm_cflags, msg->ifvpm_relay_id, RTS_IFVP_TYPE};
	rts_pfestat_scope stat(cb, &ctx);
	// A backup's request carries the master's entries of the path's F4
	// circuit.
	if_reqhdr hdr = {};
	if (const rts_msg_info *obj = rts_msg_info_find(&msg->ifvpm_hdr, 104);
	    obj != nullptr && obj->rmi_u.rmi_tis.tis_items != nullptr) {
		static_assert(sizeof(iftlv_type_id_idx_idl) == sizeof(if_obj_entry));
		hdr.entries = reinterpret_cast<const if_obj_entry *>(obj->rmi_u.rmi_tis.tis_items);
		hdr.nentries = obj->rmi_u.rmi_tis.tis_count;
	}
	ifvp *vp = nullptr;
	int error = ifvp_request(op, msg->ifvpm_ifd_index, msg->ifvpm_vpi,
	    len ? int(len - 1) : 0, name, &rq, &vp, rts_request_of(current_rtcb), &hdr);
	if (error == 0 && vp != nullptr && (op == RTM_GET || op == RTM_GETNEXT) &&
	    rts_ifvpmput(op, msg->ifvpm_hdr.rtm_seq, msg->ifvpm_stats_mode, vp, reply) != 0)
		panic("rts_ifvpmput failed\r\n");
	return error;
}

void
rts_ifvpreport(int op, ifvp *vp, int flag)
{
	if (vp == nullptr)
		return;
	// Each listener list gets its own encoded message.
	for (uint32_t i = 0; i < rts_ifvplisteners; i++) {
		if (rts_ifvpreporters[i].fn == nullptr)
			continue;
		mbuf *m = nullptr;
		if (rts_ifvpmput(op, 0, flag, vp, &m) != 0 || m == nullptr)
			continue;
		(void)rts_input_idl(m, 0, static_cast<rts_list *>(rts_ifvpreporters[i].arg),
		    LR_ID_UNSPEC, RTS_FILTER_NONE, vp);
	}
}

} // namespace kernel
