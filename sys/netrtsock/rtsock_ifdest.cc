// Interface-destination messages: the request through the route layer's
// destination request, and the reply built from the address found.

#include "netrtsock/rtsock_ifdest.h"

#include "net/if_var.h"
#include "net/route/route_ifdest.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// This limit also sizes the key buffer in rts_ifdstmproc: 128 bits are 16 bytes.
constexpr uint16_t IFDEST_MAX_PLEN = 128;

} // namespace

// The address leads to its family, interface and device. If a link is missing, the fields taken
// from it and from those beyond it are zero or empty, and the message is still built.
int
rts_ifdstmput(int op, uint32_t seq, ifa *a, mbuf **chain)
{
	iff *f = a->ifa_iff;
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	mbuf *m = nullptr;
	auto *msg = rtsm_msg_alloc<ifdest_msg>(&m);
	if (msg == nullptr)
		return ENOMEM;
	rtsm_hdr_init(&msg->ifdsm_hdr, RTS_IFDEST_VERSION, RTS_IFDEST_TYPE, op, seq,
	    sizeof(ifdest_msg));
	msg->ifdsm_hdr.rtm_flags = l != nullptr && (l->ifl_kflags & IFLKF_PRIVATE) ? RTM_F_PRIVATE : 0;
	msg->ifdsm_unit = uint16_t(l != nullptr ? l->ifl_unit : 0);
	msg->ifdsm_devindex = d != nullptr ? d->ifd_index : 0;
	msg->ifdsm_ifl_idx.iflx_index = l != nullptr ? l->ifl_index : 0;
	msg->ifdsm_dest_state = (a->ifa_flags & IFA_DEST_DOWN) ? 1 : 0;
	msg->ifdsm_family = f != nullptr ? f->iff_af : 0;
	if (d != nullptr)
		rtsm_put_name(&m, d->ifd_name, RTS_IF_NAMEMAX, &msg->ifdsm_devname,
		    &msg->ifdsm_devname_len);
	// Without room for the prefix the message says no destination.
	const rt *r = ifa_dest_route(a);
	if (r != nullptr && !rts_put_prefix(&msg->ifdsm_dest, r->rt_plen, r->rt_key, &m))
		msg->ifdsm_dest = {};
	// The message joins the caller's list only when complete, so the ENOMEM return above leaves
	// the list as it was.
	rtsm_list_append(chain, m);
	return 0;
}

// Returns an errno value on failure, 0 for a change that succeeded and has no reply, and -1 when a
// reply was appended to the list.
int
rts_ifdstmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<ifdest_msg *>(message);
	int op = msg->ifdsm_hdr.rtm_op;
	if (op != RTM_CHANGE && op != RTM_GET && op != RTM_GETNEXT)
		return EOPNOTSUPP;
	if (!rts_msg_name_ok(msg->ifdsm_devname, msg->ifdsm_devname_len, RTS_IF_NAMEMAX))
		return EINVAL;
	// The prefix must hold the bytes its length names.
	const prefix &p = msg->ifdsm_dest;
	if (!rts_msg_prefix_ok(p, IFDEST_MAX_PLEN))
		return EINVAL;
	// The copy rounds up to whole bytes: a 25-bit prefix takes (25 + 7) / 8 = 4. The length check
	// above keeps it within the 16-byte buffer, and bytes past the prefix stay zero.
	uint8_t key[IFDEST_MAX_PLEN / 8] = {};
	if (p.pfx_plen != 0)
		memcpy(key, p.pfx_addr, (p.pfx_plen + 7u) / 8u);
	const char *name = reinterpret_cast<const char *>(msg->ifdsm_devname);
	// strlen needs a terminated name, so it runs after the name check; an absent name is not read
	// and counts as length 0.
	int namelen = msg->ifdsm_devname_len != 0 ? int(strlen(name)) : 0;
	rts_request_scope scope(cb, RTS_IFDEST_TYPE, op, false);
	ifa *a = nullptr;
	int error = rt_ifdest_request(op, msg->ifdsm_ifl_idx.iflx_index, msg->ifdsm_devindex,
	    name, namelen, msg->ifdsm_unit, msg->ifdsm_family, msg->ifdsm_dest_state,
	    p.pfx_plen, key, &a);
	// Only the two get operations go on, because they need the address found to build a reply.
	if (error != 0 || op == RTM_CHANGE)
		return error;
	error = rts_ifdstmput(op, msg->ifdsm_hdr.rtm_seq, a, reply);
	if (error != 0) {
		printf("\n In %s, rts_ifdstmput returned error code %d", "rts_ifdstmproc", error);
		return error;
	}
	return -1;
}

} // namespace kernel
