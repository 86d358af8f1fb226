// Record cookies: one node per named record, chained twice, by record and
// by cookie, so that both the send and the acknowledgement find it.

#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/malloc.h"

namespace kernel {

// Apart from the records: a record is named when it is first sent, so the
// records' own count tells records, whatever has been sent.
MALLOC_DEFINE(M_IFSCOOKIE, "ifscookie", "ifstate record cookies");

namespace {

constexpr uint32_t COOKIE_BUCKETS = 1024;	// a power of two

struct cookie_node {
	rts_ifstate *record;
	uint32_t cookie;
	cookie_node *next_by_record;
	cookie_node *next_by_cookie;
};

cookie_node *by_record[COOKIE_BUCKETS];
cookie_node *by_cookie[COOKIE_BUCKETS];
uint32_t last_cookie;
uint32_t named;

uint32_t
record_bucket(const rts_ifstate *record)
{
	uint32_t v = uint32_t(uintptr_t(record) >> 2);
	return (v * 0x9e3779b1u) >> 22;
}

uint32_t
cookie_bucket(uint32_t cookie)
{
	return cookie & (COOKIE_BUCKETS - 1);
}

cookie_node *
node_of(const rts_ifstate *record)
{
	for (cookie_node *n = by_record[record_bucket(record)]; n != nullptr; n = n->next_by_record)
		if (n->record == record)
			return n;
	return nullptr;
}

cookie_node *
node_named(uint32_t cookie)
{
	for (cookie_node *n = by_cookie[cookie_bucket(cookie)]; n != nullptr; n = n->next_by_cookie)
		if (n->cookie == cookie)
			return n;
	return nullptr;
}

// The next cookie no record holds: the counter passes 0 and cookies still
// in use when it wraps.
uint32_t
next_cookie()
{
	do
		last_cookie++;
	while (last_cookie == 0 || node_named(last_cookie) != nullptr);
	return last_cookie;
}

} // namespace

uint32_t
rts_ifstate_cookie(rts_ifstate *record)
{
	if (record == nullptr)
		return 0;
	if (cookie_node *n = node_of(record))
		return n->cookie;
	auto *n = static_cast<cookie_node *>(malloc(sizeof(cookie_node), M_IFSCOOKIE, M_NOWAIT));
	if (n == nullptr)
		return 0;
	n->record = record;
	n->cookie = next_cookie();
	cookie_node *&r = by_record[record_bucket(record)];
	n->next_by_record = r;
	r = n;
	cookie_node *&c = by_cookie[cookie_bucket(n->cookie)];
	n->next_by_cookie = c;
	c = n;
	named++;
	return n->cookie;
}

rts_ifstate *
rts_ifstate_cookie_lookup(uint32_t cookie)
{
	if (cookie == 0)
		return nullptr;
	cookie_node *n = node_named(cookie);
	return n != nullptr ? n->record : nullptr;
}

void
rts_ifstate_cookie_forget(rts_ifstate *record)
{
	cookie_node **p = &by_record[record_bucket(record)];
	while (*p != nullptr && (*p)->record != record)
		p = &(*p)->next_by_record;
	cookie_node *n = *p;
	if (n == nullptr)
		return;
	*p = n->next_by_record;
	cookie_node **q = &by_cookie[cookie_bucket(n->cookie)];
	while (*q != n)
		q = &(*q)->next_by_cookie;
	*q = n->next_by_cookie;
	free(n, M_IFSCOOKIE);
	named--;
}

uint32_t
rts_ifstate_cookie_count()
{
	return named;
}

} // namespace kernel
