// The MPLS domain: its one protocol switch entry, whose sockets can never
// be made, the statistics, the net.tag settings, and the family's
// start-up.

#include "nettag/tag_icmp.h"
#include "nettag/tag_inet6.h"
#include "nettag/tag_iso.h"
#include "nettag/tag_input.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_sppp.h"
#include "nettag/tag_var.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/ip/ip_output.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/raw_cb.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

tagstat_t tagstat;
int tag_icmpreply = 1;
int tag_decrement_ttl = 1;
int tag_icmp_label_switch = 0;
int tag_mpls_ttl_checksum = 1;
int tag_b2_mode = 0;
int tag_max_intr_pkts = 50;

SYSCTL_NODE(_net, 37, tag, CTLFLAG_RW, nullptr, "TAG Protocol Family");
// The queues: frag_Q_maxlen, frag_Q_drops, ttl_Q_maxlen, ttl_Q_drops,
// intr_Q_maxlen and intr_Q_drops.
SYSCTL_IFQ(_net_tag, 1, 2, frag, tagfragQ);
SYSCTL_IFQ(_net_tag, 3, 4, ttl, tagttlQ);
SYSCTL_IFQ(_net_tag, 5, 6, intr, tagintrQ);
SYSCTL_INT(_net_tag, 7, icmpreply, CTLFLAG_RW, &tag_icmpreply, 0, "");
SYSCTL_INT(_net_tag, 8, decrement_ttl, CTLFLAG_RW, &tag_decrement_ttl, 0, "");
SYSCTL_INT(_net_tag, 9, icmp_label_switch, CTLFLAG_RW, &tag_icmp_label_switch, 0, "");
SYSCTL_INT(_net_tag, OID_AUTO, mpls_ttl_checksum, CTLFLAG_RW, &tag_mpls_ttl_checksum, 0, "");
SYSCTL_INT(_net_tag, OID_AUTO, b2_mode, CTLFLAG_RW, &tag_b2_mode, 0, "");
SYSCTL_UINT(_net_tag, OID_AUTO, rnh_tree_replace, CTLFLAG_RD, &tag_rnh_tree_replace, 0, "");
SYSCTL_INT(_net_tag, OID_AUTO, tag_max_intr_pkts, CTLFLAG_RW, &tag_max_intr_pkts, 0, "");

namespace {

rawcb *
rcb(socket *so)
{
	return static_cast<rawcb *>(so->so_pcb);
}

bool
privileged(const socket *so)
{
	return so->so_cred != nullptr && so->so_cred->cr_uid == 0;
}

int
tag_usr_abort(socket *so)
{
	if (!privileged(so))
		return EACCES;
	rawcb *rp = rcb(so);
	if (rp == nullptr)
		return EINVAL;
	soisdisconnected(so);
	raw_detach(rp);
	return 0;
}

int tag_usr_accept(socket *, sockaddr **) { return EOPNOTSUPP; }

// No socket of the family can be made.
int
tag_usr_attach(socket *so, int, thread *)
{
	return privileged(so) ? EOPNOTSUPP : EACCES;
}

int tag_usr_bind(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }
int tag_usr_connect(socket *, sockaddr *, thread *) { return EOPNOTSUPP; }

int
tag_usr_control(socket *, u_long, caddr_t, void *, thread *)
{
	return tag_control();
}

int
tag_usr_detach(socket *so)
{
	if (!privileged(so))
		return EACCES;
	rawcb *rp = rcb(so);
	if (rp == nullptr)
		return EINVAL;
	raw_detach(rp);
	return 0;
}

int tag_usr_disconnect(socket *) { return EOPNOTSUPP; }
int tag_usr_listen(socket *, thread *) { return EOPNOTSUPP; }
int tag_usr_peeraddr(socket *, sockaddr **) { return EOPNOTSUPP; }
int tag_usr_rcvd(socket *, int) { return EOPNOTSUPP; }
int tag_usr_rcvoob(socket *, mbuf *, int) { return EOPNOTSUPP; }

int
tag_usr_send(socket *so, int, mbuf *m, sockaddr *nam, mbuf *control, thread *)
{
	if (control != nullptr)
		m_freem(control);
	int error = 0;
	if (!privileged(so))
		error = EACCES;
	else if (rcb(so) == nullptr || nam == nullptr)
		error = EINVAL;
	else
		return tag_ctl_output(m);
	if (m != nullptr)
		m_freem(m);
	return error;
}

int
tag_usr_sense(socket *so, stat *)
{
	if (!privileged(so))
		return EACCES;
	return rcb(so) == nullptr ? EINVAL : 0;
}

int
tag_usr_shutdown(socket *so)
{
	if (!privileged(so))
		return EACCES;
	if (rcb(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int tag_usr_sockaddr(socket *, sockaddr **) { return EOPNOTSUPP; }

void tag_ctlinput(int, sockaddr *, void *) {}

int
tag_ctloutput(socket *, sockopt *)
{
	panic("tag_ctloutput");
}

void tag_slowtimo() {}

pr_usrreqs tag_usrreqs = {
	{nullptr, nullptr},
	tag_usr_abort,
	tag_usr_accept,
	tag_usr_attach,
	tag_usr_bind,
	tag_usr_connect,
	pru_connect2_notsupp,
	tag_usr_control,
	tag_usr_detach,
	tag_usr_disconnect,
	tag_usr_listen,
	tag_usr_peeraddr,
	tag_usr_rcvd,
	tag_usr_rcvoob,
	tag_usr_send,
	tag_usr_sense,
	tag_usr_shutdown,
	tag_usr_sockaddr,
	sosend,
	soreceive,
	sopoll,
	pru_sosetlabel_null,
};

// The fast-timeout slot takes the family's timer, which has nothing to do.
protosw tagsw[1] = {
	{SOCK_RAW, &tagdomain, 0, PR_ATOMIC | PR_ADDR, nullptr, nullptr, tag_ctlinput,
	    tag_ctloutput, nullptr, nullptr, tag_slowtimo, nullptr, nullptr, &tag_usrreqs},
};

const rtb_request tag_default_rtb = {.index = 0, .af = AF_TAG_RT, .keyoff = -2,
    .defrt_nhtype = RNH_DISCARD, .lrid = 0, .name = "default", .namelen = sizeof("default"),
    .lrname = "null", .lrnamelen = 4};

const icmp_label_ops tag_icmp_ops = {tag_icmp_route, tag_icmp_send};

} // namespace

const rnh_derived_hooks tag_derived = {.detach = tag_rnh_detach, .resolve = tag_rnh_resolve,
    .find = tag_twin_find, .insert = tag_twin_insert, .forget = tag_nh_forget,
    .walk = tag_rnh_walker, .pe_ce = tag_twin_pe_ce, .output = tag_output,
    .p2p = tag_p2p_nhalloc, .inet_pe_ce_request = tag_inet_pe_ce_nhrequest,
    .inet_pe_ce_resolve = tag_inet_pe_ce_nhresolve, .parent_getrewrite = tag_parent_getrewrite,
    .retype = tag_twins_retype, .inet6_request = tag_if_nhrequest_v6,
    .inet6_resolve = tag_if_nhresolve_v6, .iso_request = tag_if_nhrequest_iso};

domain tagdomain = {AF_TAG, "tag-domain", tag_init, nullptr, nullptr, tagsw, &tagsw[1],
    nullptr, nullptr, 48, 29};
DOMAIN_SET(tag);

void
tag_init()
{
	tag_nhinit();
	rnh_derived = &tag_derived;
	icmp_label = &tag_icmp_ops;
	ip_label_raw_output = tag_socket_output;
	rt_table_register(AF_TAG_RT, rt_table_alloc, tag_rttable_op, nullptr, nullptr);
	rtb *t = nullptr;
	if (int error = rt_table_request(1, &tag_default_rtb, &t, nullptr); error != 0)
		panic("%s() rt_table_request failed, err=%u\n", "tag_init", unsigned(error));
	tag_queues_init();
}

} // namespace kernel
