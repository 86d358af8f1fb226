// Route-table messages in their least form: the builder of type-1
// messages (identity, family, flags, filters and names) and the deletion
// message, as reports and ifstate records carry them.

#include "idl/rtb_idl.h"
#include "net/route.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/errno.h"
#include "sys/libkern.h"

namespace kernel {

constexpr uint16_t RTB_MSG_LEN = 164;

static rtb_msg *
rts_rtb_msg_alloc(mbuf **m, int op, uint32_t seq)
{
	auto *msg = static_cast<rtb_msg *>(rtsm_mbuf_alloc(m, sizeof(rtb_msg), RTSM_PKTHDR));
	if (msg == nullptr)
		return nullptr;
	msg->rtbm_hdr.rtm_version = rts_versions[1 + RTM_TYPE_RTB];
	msg->rtbm_hdr.rtm_type = RTM_TYPE_RTB;
	msg->rtbm_hdr.rtm_op = uint8_t(op);
	msg->rtbm_hdr.rtm_seq = seq;
	msg->rtbm_hdr.rtm_fixlen = RTB_MSG_LEN;
	return msg;
}

// A name with its terminating zero, carved from the message's chain;
// failure leaves the part empty.
static void
rts_put_name(mbuf **m, const char *name, uint8_t **out, uint32_t *len)
{
	if (name == nullptr)
		return;
	uint32_t n = 0;
	while (n < RTB_NAMELEN - 1 && name[n] != '\0')
		n++;
	n++;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(m, int(n), 0));
	if (p == nullptr)
		return;
	__builtin_memcpy(p, name, n - 1);
	p[n - 1] = 0;
	*out = p;
	*len = n;
}

int
rts_rtbmput(int op, uint32_t seq, rtb *t, int, mbuf **chain)
{
	mbuf *m = nullptr;
	rtb_msg *msg = rts_rtb_msg_alloc(&m, op, seq);
	if (msg == nullptr)
		return ENOBUFS;
	msg->rtbm_hdr.rtm_origin = t->rtb_ifstate != nullptr ? t->rtb_ifstate->ifs_ident.rtsid : 0;
	msg->rtbm_table_idx = t->rtb_index;
	msg->rtbm_family = t->rtb_af;
	msg->rtbm_flags = t->rtb_flags;
	msg->rtbm_family_flags = t->rtb_options;
	msg->rtbm_refcount = t->rtb_refs;
	msg->rtbm_lr_idx = t->rtb_lrid;
	msg->rtbm_filter1 = t->rtb_filters[0];
	msg->rtbm_filter2 = t->rtb_filters[1];
	msg->rtbm_filter3 = t->rtb_filters[2];
	msg->rtbm_filter4 = t->rtb_filters[3];
	rts_put_name(&m, t->rtb_name, &msg->rtbm_name, &msg->rtbm_name_len);
	rts_put_name(&m, t->rtb_lrname, &msg->rtbm_lr_name, &msg->rtbm_lr_name_len);
	rtsm_list_append(chain, m);
	return 0;
}

int
rts_rtbdelmput(rts_ifstate *record, mbuf **chain)
{
	rts_rtb_del_ident *id = reinterpret_cast<rts_rtb_ifstate *>(record)->del;
	if (id == nullptr)
		return EINVAL;
	mbuf *m = nullptr;
	rtb_msg *msg = rts_rtb_msg_alloc(&m, RTM_DELETE, 0);
	if (msg == nullptr)
		return ENOBUFS;
	msg->rtbm_table_idx = id->index;
	msg->rtbm_family = id->af;
	msg->rtbm_flags = id->flags;
	msg->rtbm_family_flags = id->flags2;
	msg->rtbm_lr_idx = uint8_t(id->lrid);
	rts_put_name(&m, id->name, &msg->rtbm_name, &msg->rtbm_name_len);
	if (id->lrname[0] != '\0')
		rts_put_name(&m, id->lrname, &msg->rtbm_lr_name, &msg->rtbm_lr_name_len);
	rtsm_list_append(chain, m);
	return 0;
}

} // namespace kernel
