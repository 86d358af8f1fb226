#pragma once
// Protocol domains: one record per address family with its protocol
// switches, kept on a list that only ever grows at the head.

#include "sys/types.h"
#include "sys/kernel.h"
#include "sys/malloc.h"

namespace kernel {

struct mbuf;
struct protosw;

// Protocol control blocks of every domain.
MALLOC_DECLARE(M_PCB);

struct domain {
	int dom_family;
	const char *dom_name;
	void (*dom_init)();
	int (*dom_externalize)(mbuf *rights, mbuf **control);
	void (*dom_dispose)(mbuf *rights);
	protosw *dom_protosw;
	protosw *dom_protoswNPROTOSW;
	domain *dom_next;
	int (*dom_rtattach)(void **head, int off);
	int dom_rtoffset;	// bit offset of the route key
	int dom_maxrtkey;	// largest route key in bytes
};
static_assert(offsetof(domain, dom_next) == 28);
static_assert(sizeof(domain) == 44);

extern domain *domains;
extern int domain_init_status;	// 0 before, 1 after domaininit, 2 finalized

void net_add_domain(void *dp);
void net_init_domain(domain *dp);
void domaininit(void *);
void domainfinalize(void *);
void pfslowtimo(void *);
void pffasttimo(void *);

// Registers a domain at start-up, after the domain list is set up.
#define DOMAIN_SET(name)                                                      \
	SYSINIT(domain_##name, ::kernel::SI_SUB_PROTO_DOMAIN,                 \
	    ::kernel::SI_ORDER_SECOND, ::kernel::net_add_domain, &name##domain)

} // namespace kernel
