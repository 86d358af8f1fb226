// The local TTP socket: the one raw TNP socket of protocol 5, connected at
// attach to the master routing engine, through which a daemon sends TTP
// packets and receives those the kernel delivers locally. Also the two
// hooks with which the TTP output moves a locally sent packet's
// forwarding-engine tag into the TTP data.

#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

socket *localttp_socket;
int ttp_l3_offset_debug;

SYSCTL_DECL(_net_tnp);
SYSCTL_NODE(_net_tnp, 5, ttp, CTLFLAG_RW, nullptr, "TTP");
SYSCTL_INT(_net_tnp_ttp, OID_AUTO, l3_offset_debug, CTLFLAG_RW, &ttp_l3_offset_debug, 0,
    "log the layer-3 offset of every forwarding-engine tag copied into TTP data");

namespace {

// The forwarding-engine tag (cookie 0, type 36) and the fields of its
// data used here: the magic at 0, the variable length (u16) at 4, the
// incoming and outgoing logical-interface indexes at 8 and 12, the
// layer-3 length at 32.
constexpr int MTAG_PFE = 36;
constexpr uint32_t PFE_TAG_MAGIC_OUT = 0x9110114;
constexpr int PFE_TAG_FIXED = 36;

uint32_t
tag32(const m_tag *t, int off)
{
	uint32_t v;
	memcpy(&v, reinterpret_cast<const uint8_t *>(t + 1) + off, 4);
	return v;
}

uint16_t
tag16(const m_tag *t, int off)
{
	uint16_t v;
	memcpy(&v, reinterpret_cast<const uint8_t *>(t + 1) + off, 2);
	return v;
}

} // namespace

int
ttp_tcb_connect(tcb *cb)
{
	uint32_t c = tnp_cluster.cluster;
	uint32_t master = c != 0 ? (c << 20) | 0x0F000001u : TNP_ADDR_MASTER;
	cb->tcb_raddr = {8, AF_TNP, 0, master};
	soisconnected(cb->tcb_socket);
	return 0;
}

int
ttp_tcb_attach(socket *so, int proto)
{
	if (so->so_type != SOCK_RAW)
		return EINVAL;
	if (localttp_socket != nullptr)
		return EBUSY;
	if (int error = tcb_attach(so, proto))
		return error;
	(void)ttp_tcb_connect(sototcb(so));
	localttp_socket = so;
	return 0;
}

int
ttp_usr_attach(socket *so, int proto, thread *td)
{
	if (sototcb(so) != nullptr)
		return EINVAL;
	if (so->so_type == SOCK_RAW && td != nullptr) {
		if (int error = suser(td))
			return error;
	}
	return ttp_tcb_attach(so, proto);
}

int
ttp_usr_detach(socket *so)
{
	int error = tnp_usr_detach(so);
	if (so == localttp_socket)
		localttp_socket = nullptr;
	return error;
}

int
ttp_appendrcvbuf(mbuf *m)
{
	socket *so = localttp_socket;
	if (so == nullptr)
		return EHOSTUNREACH;
	// A packet the buffer cannot hold is not taken, like one without a
	// socket: the caller releases it.
	if (sbspace(&so->so_rcv) < m_pkthdr(m).len)
		return ENOBUFS;
	sbappendrecord(&so->so_rcv, m);
	sorwakeup(so);
	return 0;
}

m_tag *
usp_find_pfe_tag_in_mbuf(mbuf *m, int, int *len)
{
	m_tag *t = m_tag_locate(m, 0, MTAG_PFE, nullptr);
	if (t != nullptr && t->len >= PFE_TAG_FIXED && tag32(t, 0) == PFE_TAG_MAGIC_OUT) {
		// The output reserves what the tag says it holds: a tag that
		// says more than it holds is not one to copy.
		int want = PFE_TAG_FIXED + tag16(t, 4);
		if (want > t->len)
			return nullptr;
		*len = want;
	}
	return t;
}

int
usp_copy_pfe_tag_to_ttp_data(mbuf *m, uint8_t *dst, m_tag *t, int taglen, int, int ttp_len)
{
	if (t == nullptr)
		return 0;
	auto *data = reinterpret_cast<uint8_t *>(t + 1);
	// The destination has room for taglen bytes. A length the tag does not
	// hold, or a layer-3 offset that would fall before the TTP data, copies
	// nothing of the tag and leaves the room zeroed, never stale.
	if (taglen < PFE_TAG_FIXED || taglen > t->len || ttp_len < 0 ||
	    uint64_t(tag32(t, 32)) + uint64_t(taglen) > uint64_t(ttp_len)) {
		if (taglen > 0)
			memset(dst, 0, size_t(taglen));
		return 0;
	}
	uint32_t l3len = tag32(t, 32);
	uint32_t off = uint32_t(ttp_len) - (l3len + uint32_t(taglen));
	if (ttp_l3_offset_debug)
		kern_log(LOG_DEBUG, "L3 offset for mbuf_ptr:%p is ttp_len:%u- (ip_len:%u + "
		    "pfe_tag_len:%u = %u, in_ifl: 0x%x, out_ifl:0x%x \n", static_cast<void *>(m),
		    unsigned(ttp_len), unsigned(l3len), unsigned(taglen), unsigned(off),
		    unsigned(tag32(t, 8)), unsigned(tag32(t, 12)));
	memcpy(data + 32, &off, 4);
	memcpy(dst, data, size_t(taglen));
	m_tag_delete(m, t);
	return 1;
}

} // namespace kernel
