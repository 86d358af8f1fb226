// The packet-options record: initialisation, release of one part or all,
// duplication, the sticky record of a PCB and the reading of its options.

#include "netinet6/ip6_pktopts.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// Manages the heap records that hold a socket's outgoing IPv6 options. A record starts in
// ip6_initpktopts, which puts it in the state the clear and copy code relies on: null pointers and
// -1 for unset integers. Copying duplicates each block a pointer names, so two records never share
// memory and either can be cleared alone. Clearing empties a record but leaves its own memory
// allocated; ip6_freepcbopts does both. Setting a sticky option creates the record on first use,
// and reading accepts a null record and answers with defaults.
MALLOC_DEFINE(M_IP6OPT, "ip6opt", "IPv6 packet options");

namespace {

template <typename T>
void
release(T *&p)
{
	// Taking the pointer by reference lets the field itself be nulled, so clearing the same option
	// twice frees it once.
	if (p != nullptr)
		free(p, M_IP6OPT);
	p = nullptr;
}

// A copy of len bytes (null when len is 0 or nothing could be had).
void *
dup_bytes(const void *src, int len, int canwait)
{
	if (src == nullptr || len <= 0)
		return nullptr;
	void *p = malloc(unsigned(len), M_IP6OPT, canwait ? M_WAITOK : M_NOWAIT);
	if (p != nullptr)
		memcpy(p, src, size_t(len));
	return p;
}

int nexthop_len(const uint8_t *sa) { return sa[0]; }

// Duplicates one pointer field: false when it was set and could not be.
template <typename T>
bool
dup_field(T *&dst, const T *src, int len, int canwait)
{
	// An unset source leaves dst untouched, so dst must already be null or its old block would
	// survive the copy.
	if (src == nullptr)
		return true;
	dst = static_cast<T *>(dup_bytes(src, len, canwait));
	return dst != nullptr;
}

// Gives back len bytes of the value at p (or nothing) into buf.
void
give(const void *p, int size, uint8_t *buf, int *len)
{
	// The value is cut to the caller's room: a 20-byte value into 8 bytes gives 8 and *len 8, into
	// 64 bytes gives 20 and *len 20.
	int n = p == nullptr ? 0 : size < *len ? size : *len;
	if (n > 0)
		memcpy(buf, p, size_t(n));
	*len = n;
}

void
give_int(int32_t v, uint8_t *buf, int *len)
{
	give(&v, int(sizeof v), buf, len);
}

} // namespace

void
ip6_initpktopts(ip6_pktopts *opt)
{
	// Zeroing nulls the pointers, but 0 is a real value for the integers below, so these need -1
	// to read as unset.
	memset(opt, 0, sizeof *opt);
	opt->ip6po_hlim = -1;
	opt->ip6po_tclass = -1;
	opt->ip6po_minmtu = -1;
	opt->ip6po_prefer_tempaddr = -1;
}

void
ip6_clearpktopts(ip6_pktopts *opt, int optname)
{
	if (opt == nullptr)
		return;
	bool all = optname == -1;
	if (all || optname == IPV6_PKTINFO)
		release(opt->ip6po_pktinfo);
	if (all || optname == IPV6_HOPLIMIT)
		opt->ip6po_hlim = -1;
	if (all || optname == IPV6_TCLASS)
		opt->ip6po_tclass = -1;
	if (all || optname == IPV6_NEXTHOP)
		release(opt->ip6po_nexthop);
	if (all || optname == IPV6_HOPOPTS)
		release(opt->ip6po_hbh);
	if (all || optname == IPV6_RTHDRDSTOPTS)
		release(opt->ip6po_dest1);
	if (all || optname == IPV6_RTHDR)
		release(opt->ip6po_rthdr);
	if (all || optname == IPV6_DSTOPTS)
		release(opt->ip6po_dest2);
	if (all) {
		opt->ip6po_minmtu = -1;
		opt->ip6po_prefer_tempaddr = -1;
		opt->ip6po_flags = 0;
	}
}

int
copypktopts(ip6_pktopts *dst, const ip6_pktopts *src, int canwait)
{
	if (dst == nullptr || src == nullptr) {
		printf("ip6_clearpktopts: invalid argument\n");
		return EINVAL;
	}
	dst->ip6po_hlim = src->ip6po_hlim;
	dst->ip6po_tclass = src->ip6po_tclass;
	dst->ip6po_flags = src->ip6po_flags;
	// Once one copy fails, ok stays false and the later fields are skipped, keeping whatever dst
	// held, which must be null.
	bool ok = dup_field(dst->ip6po_pktinfo, src->ip6po_pktinfo, int(sizeof(in6_pktinfo)),
	    canwait);
	ok = ok && dup_field(dst->ip6po_nexthop, src->ip6po_nexthop,
	    src->ip6po_nexthop != nullptr ? nexthop_len(src->ip6po_nexthop) : 0, canwait);
	static constexpr uint8_t *ip6_pktopts::*hdrs[] = {&ip6_pktopts::ip6po_hbh,
	    &ip6_pktopts::ip6po_dest1, &ip6_pktopts::ip6po_rthdr, &ip6_pktopts::ip6po_dest2};
	for (auto h : hdrs) {
		const uint8_t *s = src->*h;
		// The size comes from the header itself: a length byte of 2 means (2 + 1) * 8 = 24 bytes.
		ok = ok && dup_field(dst->*h, s, s != nullptr ? ip6_ext_len(s) : 0, canwait);
	}
	if (!ok) {
		// Frees the fields copied before the failure and resets the integers already assigned.
		ip6_clearpktopts(dst, -1);
		return ENOBUFS;
	}
	return 0;
}

ip6_pktopts *
ip6_copypktopts(const ip6_pktopts *src, int canwait)
{
	auto *dst = static_cast<ip6_pktopts *>(
	    malloc(sizeof(ip6_pktopts), M_IP6OPT, canwait ? M_WAITOK : M_NOWAIT));
	if (dst == nullptr)
		return nullptr;
	// Must come before the copy: a failed copy clears dst, which would otherwise free
	// uninitialised pointers.
	ip6_initpktopts(dst);
	if (copypktopts(dst, src, canwait) != 0) {
		free(dst, M_IP6OPT);
		return nullptr;
	}
	return dst;
}

void
ip6_freepcbopts(ip6_pktopts *opt)
{
	if (opt == nullptr)
		return;
	// The parts go first, since their pointers live in the record freed next.
	ip6_clearpktopts(opt, -1);
	free(opt, M_IP6OPT);
}

int
ip6_pcbopt(int optname, const uint8_t *buf, int len, ip6_pktopts **pktopt, int priv, int proto,
    inpcb *pcb)
{
	if (*pktopt == nullptr) {
		// M_WAITOK may sleep but does not return null, hence no check. The new record stays
		// attached even when setting the option then fails.
		auto *opt = static_cast<ip6_pktopts *>(
		    malloc(sizeof(ip6_pktopts), M_IP6OPT, M_WAITOK));
		ip6_initpktopts(opt);
		*pktopt = opt;
	}
	return ip6_setpktopt(optname, buf, len, *pktopt, priv, 1, 0, proto, pcb, nullptr);
}

int
ip6_getpcbopt(const ip6_pktopts *opt, int optname, uint8_t *buf, int *len)
{
	switch (optname) {
	case IPV6_RTHDRDSTOPTS:
	case IPV6_HOPOPTS:
	case IPV6_DSTOPTS:
	case IPV6_RTHDR: {
		const uint8_t *h = nullptr;
		if (opt != nullptr)
			h = optname == IPV6_RTHDRDSTOPTS ? opt->ip6po_dest1 :
			    optname == IPV6_HOPOPTS    ? opt->ip6po_hbh :
			    optname == IPV6_DSTOPTS    ? opt->ip6po_dest2 :
							 opt->ip6po_rthdr;
		// An absent header is reported as success with *len 0, not as an error.
		give(h, h != nullptr ? ip6_ext_len(h) : 0, buf, len);
		return 0;
	}
	case IPV6_PKTINFO: {
		// Unset packet information reads as 20 zero bytes, unlike the headers and next hop, which
		// read as empty.
		static const in6_pktinfo none = {};
		give(opt != nullptr && opt->ip6po_pktinfo != nullptr ? opt->ip6po_pktinfo : &none,
		    int(sizeof(in6_pktinfo)), buf, len);
		return 0;
	}
	case IPV6_NEXTHOP: {
		const uint8_t *sa = opt != nullptr ? opt->ip6po_nexthop : nullptr;
		give(sa, sa != nullptr ? nexthop_len(sa) : 0, buf, len);
		return 0;
	}
	case IPV6_USE_MIN_MTU:
		give_int(opt != nullptr ? opt->ip6po_minmtu : -1, buf, len);
		return 0;
	case IPV6_TCLASS:
		// An unset traffic class reads as 0, while the minimum-MTU and temporary-address options
		// show their -1.
		give_int(opt != nullptr && opt->ip6po_tclass != -1 ? opt->ip6po_tclass : 0, buf, len);
		return 0;
	case IPV6_DONTFRAG:
		give_int(opt != nullptr && (opt->ip6po_flags & IP6PO_DONTFRAG) ? 1 : 0, buf, len);
		return 0;
	case IPV6_PREFER_TEMPADDR:
		give_int(opt != nullptr ? opt->ip6po_prefer_tempaddr : -1, buf, len);
		return 0;
	default:
		return ENOPROTOOPT;
	}
}

} // namespace kernel
