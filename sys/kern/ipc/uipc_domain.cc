// The list of protocol domains: registration, lookup of protocol switches,
// run-time protocol slots, control-input broadcast and the protocol timers.

#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Domains sit on a singly linked list, each with an array of protocol switch entries, and almost
// everything here is a walk over that list and those arrays. net_add_domain links a domain in and
// initialises its protocols, filling empty request handlers with defaults. domaininit has to run
// before domains are added, and domainfinalize then starts the two timers, which keep rearming
// themselves. Run-time registration does not grow an array: it takes over a spacer entry, and
// unregistering turns the entry back into a spacer.
MALLOC_DEFINE(M_PCB, "pcb", "protocol control blocks");

SYSCTL_NODE(_kern, KERN_IPC, ipc, CTLFLAG_RW, nullptr, "IPC");

// New domains go in at the head and none is ever removed, so a domain found here stays valid.
domain *domains;
// 0 before domaininit, 1 after it, 2 once domainfinalize has run.
int domain_init_status;
static mtx dom_mtx;
static callout pffast_callout, pfslow_callout;

int max_linkhdr, max_protohdr, max_hdr, max_datalen;
SYSCTL_INT(_kern_ipc, KIPC_MAX_LINKHDR, max_linkhdr, CTLFLAG_RD, &max_linkhdr, 0, "");
SYSCTL_INT(_kern_ipc, KIPC_MAX_PROTOHDR, max_protohdr, CTLFLAG_RD, &max_protohdr, 0, "");
SYSCTL_INT(_kern_ipc, KIPC_MAX_HDR, max_hdr, CTLFLAG_RD, &max_hdr, 0, "");
SYSCTL_INT(_kern_ipc, KIPC_MAX_DATALEN, max_datalen, CTLFLAG_RD, &max_datalen, 0, "");

// The debug.mpsafenet switch: the network stack runs under Giant unless set.
int debug_mpsafenet;

// Domains may register before domaininit (the warning case), so the list
// lock comes up on first use; start-up is single-threaded.
static mtx *
domain_list_lock()
{
	if (!(dom_mtx.mtx_object.lo_flags & LO_INITIALIZED))
		mtx_init(&dom_mtx, "domain list", nullptr, MTX_DEF);
	return &dom_mtx;
}

// Prepares one entry for use. The defaults are written into the pr_usrreqs table itself, so
// protocols sharing a table share them, and filling it a second time changes nothing. pr_init runs
// last, when the table is complete.
void
protosw_init(protosw *pr)
{
	pr_usrreqs *pu = pr->pr_usrreqs;
	if (pu == nullptr)
		panic("protosw_init: %ssw[%d] has no usrreqs!", pr->pr_domain->dom_name,
		    int(pr - pr->pr_domain->dom_protosw));
	auto fill = [](auto &slot, auto dflt) {
		if (slot == nullptr)
			slot = dflt;
	};
	fill(pu->pru_accept, pru_accept_notsupp);
	fill(pu->pru_connect, pru_connect_notsupp);
	fill(pu->pru_connect2, pru_connect2_notsupp);
	fill(pu->pru_control, pru_control_notsupp);
	fill(pu->pru_listen, pru_listen_notsupp);
	fill(pu->pru_rcvd, pru_rcvd_notsupp);
	fill(pu->pru_rcvoob, pru_rcvoob_notsupp);
	fill(pu->pru_sense, pru_sense_null);
	fill(pu->pru_sosend, sosend);
	fill(pu->pru_soreceive, soreceive);
	fill(pu->pru_sopoll, sopoll);
	fill(pu->pru_sosetlabel, pru_sosetlabel_null);
	if (pr->pr_init != nullptr)
		pr->pr_init();
}

void
net_init_domain(domain *dp)
{
	if (dp->dom_init != nullptr)
		dp->dom_init();
	for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
		protosw_init(pr);
	// Worked out again for each domain, since an init routine may have raised either maximum. With
	// a link header of 16 and a protocol header of 40, max_hdr is 56 and max_datalen is MHLEN less
	// 56. At least one byte of data must still fit behind the headers in an mbuf.
	max_hdr = max_linkhdr + max_protohdr;
	max_datalen = MHLEN - max_hdr;
	if (max_datalen < 1)
		panic("%s: max_datalen < 1", "net_init_domain");
}

void
net_add_domain(void *data)
{
	auto *dp = static_cast<domain *>(data);
	mtx_lock(domain_list_lock());
	dp->dom_next = domains;
	domains = dp;
	bool early = domain_init_status < 1;
	mtx_unlock(&dom_mtx);
	if (early)
		printf("WARNING: attempt to net_add_domain(%s) before domaininit()\n",
		    dp->dom_name);
	// Runs after the list lock is released, so init routines are not called with it held.
	net_init_domain(dp);
}

void
domaininit(void *)
{
	if (max_linkhdr < 16)
		max_linkhdr = 16;
	socket_layer_init();
	// With debug_mpsafenet at 0 the timer handlers run under Giant.
	callout_init(&pffast_callout, debug_mpsafenet);
	callout_init(&pfslow_callout, debug_mpsafenet);
	mtx_lock(domain_list_lock());
	domain_init_status = 1;
	mtx_unlock(&dom_mtx);
}
SYSINIT(domain, SI_SUB_PROTO_DOMAIN, SI_ORDER_FIRST, domaininit, nullptr);

void
domainfinalize(void *)
{
	// The lock is used directly because domaininit has already set it up.
	mtx_lock(&dom_mtx);
	domain_init_status = 2;
	mtx_unlock(&dom_mtx);
	// Both timers first fire one tick from now; after that each handler sets its own interval.
	callout_reset(&pffast_callout, 1, pffasttimo, nullptr);
	callout_reset(&pfslow_callout, 1, pfslowtimo, nullptr);
}
SYSINIT(domainfin, SI_SUB_PROTO_END, SI_ORDER_FIRST, domainfinalize, nullptr);

protosw *
pffindtype(int family, int type)
{
	domain *dp = domains;
	while (dp != nullptr && dp->dom_family != family)
		dp = dp->dom_next;
	if (dp == nullptr)
		return nullptr;
	// Entries with type 0 are skipped, so a request for type 0 finds nothing.
	for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
		if (pr->pr_type && pr->pr_type == type)
			return pr;
	return nullptr;
}

// An exact match on protocol and type wins wherever it stands in the array. Otherwise the first
// suitable entry with protocol 0 is returned: a SOCK_RAW request for protocol 200 with no entry of
// its own gets the domain's raw wildcard entry.
protosw *
pffindproto(int family, int protocol, int type)
{
	if (family == 0)
		return nullptr;
	domain *dp = domains;
	while (dp != nullptr && dp->dom_family != family)
		dp = dp->dom_next;
	if (dp == nullptr)
		return nullptr;
	protosw *maybe = nullptr;
	for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
		if (pr->pr_protocol == protocol && pr->pr_type == type)
			return pr;
		// The routing domain answers any request with its one socket.
		if (maybe == nullptr && pr->pr_protocol == 0 &&
		    (family == PF_ROUTE || (type == SOCK_RAW && pr->pr_type == SOCK_RAW)))
			maybe = pr;
	}
	return maybe;
}

namespace {

domain *
find_domain(int family)
{
	for (domain *dp = domains; dp != nullptr; dp = dp->dom_next)
		if (dp->dom_family == family)
			return dp;
	return nullptr;
}

} // namespace

// Copies npr into a free spacer entry of an existing domain. The caller may discard npr
// afterwards, but the pr_usrreqs table it points to stays in use and must remain.
int
pf_proto_register(int family, protosw *npr)
{
	if (family == 0)
		return EPFNOSUPPORT;
	if (npr->pr_type == 0)
		return EPROTOTYPE;
	if (npr->pr_protocol == 0)
		return EPROTONOSUPPORT;
	if (npr->pr_usrreqs == nullptr)
		return ENXIO;
	domain *dp = find_domain(family);
	if (dp == nullptr)
		return EPFNOSUPPORT;
	npr->pr_domain = dp;
	protosw *fpr = nullptr;
	mtx_lock(&Giant);
	// The scan goes on after a spacer is found, because a duplicate may stand further along.
	for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
		if (pr->pr_type == npr->pr_type && pr->pr_protocol == npr->pr_protocol) {
			mtx_unlock(&Giant);
			return EEXIST;
		}
		if (fpr == nullptr && pr->pr_protocol == PROTO_SPACER)
			fpr = pr;
	}
	// The array has a fixed size, so a domain without a spare spacer cannot take another protocol.
	if (fpr == nullptr) {
		mtx_unlock(&Giant);
		return ENOMEM;
	}
	*fpr = *npr;
	mtx_unlock(&Giant);
	// Initialises the entry in the array, not npr, because that is the one lookups return.
	protosw_init(fpr);
	return 0;
}

int
pf_proto_unregister(int family, int protocol, int type)
{
	if (family == 0)
		return EPFNOSUPPORT;
	if (protocol == 0)
		return EPROTONOSUPPORT;
	if (type == 0)
		return EPROTOTYPE;
	domain *dp = find_domain(family);
	if (dp == nullptr)
		return EPFNOSUPPORT;
	protosw *dpr = nullptr;
	mtx_lock(&Giant);
	for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++) {
		if (pr->pr_type == type && pr->pr_protocol == protocol) {
			// The whole array is searched before anything changes, so an ambiguous request leaves
			// both entries alone.
			if (dpr != nullptr) {
				mtx_unlock(&Giant);
				return EMLINK;	// the same protocol twice
			}
			dpr = pr;
		}
	}
	if (dpr == nullptr) {
		mtx_unlock(&Giant);
		return EPROTONOSUPPORT;
	}
	*dpr = protosw{};
	// The cleared entry has no timer, drain or control hooks, so the walks below pass over it. It
	// keeps a domain and a request table, and the spacer mark lets pf_proto_register use it again.
	dpr->pr_domain = dp;
	dpr->pr_protocol = PROTO_SPACER;
	dpr->pr_usrreqs = &nousrreqs;
	mtx_unlock(&Giant);
	return 0;
}

// Tells every protocol in every domain, whatever the family of sa, and passes no extra parameter.
void
pfctlinput(int cmd, sockaddr *sa)
{
	for (domain *dp = domains; dp != nullptr; dp = dp->dom_next)
		for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_ctlinput != nullptr)
				pr->pr_ctlinput(cmd, sa, nullptr);
}

// Unlike pfctlinput, reaches only domains of the address's own family.
void
pfctlinput2(int cmd, sockaddr *sa, void *ctlparam)
{
	if (sa == nullptr)
		return;
	// The address family is the second byte of every socket address.
	int family = reinterpret_cast<const uint8_t *>(sa)[1];
	for (domain *dp = domains; dp != nullptr; dp = dp->dom_next) {
		if (dp->dom_family != family)
			continue;
		for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_ctlinput != nullptr)
				pr->pr_ctlinput(cmd, sa, ctlparam);
	}
}

void
pfslowtimo(void *)
{
	for (domain *dp = domains; dp != nullptr; dp = dp->dom_next)
		for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_slowtimo != nullptr)
				pr->pr_slowtimo();
	// Rearmed after the handlers have run, so the half second counts from their end. With hz at
	// 1000 this is 500 ticks.
	callout_reset(&pfslow_callout, hz / 2, pfslowtimo, nullptr);
}

void
pffasttimo(void *)
{
	for (domain *dp = domains; dp != nullptr; dp = dp->dom_next)
		for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_fasttimo != nullptr)
				pr->pr_fasttimo();
	// Five times a second, or every 200 ticks with hz at 1000.
	callout_reset(&pffast_callout, hz / 5, pffasttimo, nullptr);
}

// Low memory: every protocol gives back what it can.
void
mb_reclaim(void *)
{
	mbstat.m_drain++;
	for (domain *dp = domains; dp != nullptr; dp = dp->dom_next)
		for (protosw *pr = dp->dom_protosw; pr < dp->dom_protoswNPROTOSW; pr++)
			if (pr->pr_drain != nullptr)
				pr->pr_drain();
}

} // namespace kernel
