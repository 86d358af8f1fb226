// Packet tags: typed, owner-spaced blocks of data that travel with a
// packet on its header's tag list.

#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_PACKET_TAGS, "mbuf_tag", "Packet-attached information");

namespace {

// Tags whose release routine lets go of something they hold, and how a
// copy takes a hold of its own.
struct m_tag_copy_rule {
	void (*free)(m_tag *);
	void (*hold)(m_tag *copy);
};
constexpr int M_TAG_COPY_RULES = 4;
m_tag_copy_rule m_tag_copy_rules[M_TAG_COPY_RULES];

const m_tag_copy_rule *
copy_rule(void (*free)(m_tag *))
{
	for (const m_tag_copy_rule &r : m_tag_copy_rules)
		if (r.free == free)
			return &r;
	return nullptr;
}

} // namespace

void
m_tag_set_copy_rule(void (*free)(m_tag *), void (*hold)(m_tag *copy))
{
	if (copy_rule(free) != nullptr)
		return;
	for (m_tag_copy_rule &r : m_tag_copy_rules) {
		if (r.free == nullptr) {
			r = {free, hold};
			return;
		}
	}
	panic("m_tag_set_copy_rule: no room");
}

void
m_tag_free_default(m_tag *t)
{
	free(t, M_PACKET_TAGS);
}

m_tag *
m_tag_alloc(uint32_t cookie, int type, int len, int wait)
{
	if (len < 0 || len > 0xffff)
		return nullptr;
	auto *t = static_cast<m_tag *>(malloc(len + sizeof(m_tag), M_PACKET_TAGS,
	    wait == M_DONTWAIT ? M_NOWAIT : M_WAITOK));
	if (t == nullptr)
		return nullptr;
	t->next = nullptr;
	t->type = static_cast<uint16_t>(type);
	t->len = static_cast<uint16_t>(len);
	t->cookie = cookie;
	t->free = m_tag_free_default;
	return t;
}

void
m_tag_delete(mbuf *m, m_tag *t)
{
	for (m_tag **p = &m_pkthdr(m).tags; *p != nullptr; p = &(*p)->next) {
		if (*p == t) {
			*p = t->next;
			m_tag_free(t);
			return;
		}
	}
}

void
m_tag_delete_chain(mbuf *m, m_tag *t)
{
	m_tag *p = t != nullptr ? t : m_pkthdr(m).tags;
	if (p == nullptr)
		return;
	while (m_tag *q = p->next)
		m_tag_delete(m, q);
	m_tag_delete(m, p);
}

void
m_tag_delete_nonpersistent(mbuf *m)
{
	m_tag *t = m_pkthdr(m).tags;
	while (t != nullptr) {
		m_tag *next = t->next;
		if (!(t->type & MTAG_PERSISTENT))
			m_tag_delete(m, t);
		t = next;
	}
}

m_tag *
m_tag_locate(mbuf *m, uint32_t cookie, int type, m_tag *t)
{
	for (m_tag *p = t != nullptr ? t->next : m_pkthdr(m).tags; p != nullptr; p = p->next)
		if (p->cookie == cookie && p->type == type)
			return p;
	return nullptr;
}

m_tag *
m_tag_copy(m_tag *t, int how)
{
	// A tag that holds something is copied only with its own hold.
	const m_tag_copy_rule *rule = nullptr;
	if (t->free != m_tag_free_default && (rule = copy_rule(t->free)) == nullptr)
		return nullptr;
	m_tag *p = m_tag_alloc(t->cookie, t->type, t->len, how);
	if (p == nullptr)
		return nullptr;
	bcopy(t + 1, p + 1, t->len);
	if (rule != nullptr) {
		rule->hold(p);
		p->free = t->free;
	}
	return p;
}

int
m_tag_copy_chain(mbuf *to, mbuf *from, int how)
{
	m_tag_delete_chain(to, nullptr);
	m_tag **tail = &m_pkthdr(to).tags;
	for (m_tag *p = m_pkthdr(from).tags; p != nullptr; p = p->next) {
		m_tag *t = m_tag_copy(p, how);
		if (t == nullptr) {
			m_tag_delete_chain(to, nullptr);
			return 0;
		}
		*tail = t;
		tail = &t->next;
	}
	return 1;
}

} // namespace kernel
