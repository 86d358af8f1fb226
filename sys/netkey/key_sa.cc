// The association store of TCP segment authentication: fixed slots with
// reference counts. A replaced or deleted association that is still held
// stays in its slot, dead (no lookup finds it), until its last holder lets
// it go: a connection keeps the association it started with.

#include "netkey/key.h"
#include "netkey/key_var.h"
#include "netinet/tcp/tcp.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

struct secasvar {
	uint32_t refcnt;	// holders; the store's own entry counts one
	uint8_t used;
	uint8_t family;
	uint8_t alg;
	uint8_t kind;
	uint16_t spi;
	uint16_t keylen;	// bytes of key
	uint8_t src[16];
	uint8_t dst[16];
	char table[KEY_TABLE_NAMELEN];
	uint8_t key[KEY_MAXKEYLEN];
	uint8_t live;		// found by lookups
};

mtx key_mtx;
static secasvar key_sav[KEY_MAXSA];

// Once: start-up runs it, and so may every test program that needs it.
void
key_init(void *)
{
	static bool done;
	if (done)
		return;
	done = true;
	mtx_init(&key_mtx, "key", nullptr, MTX_DEF);
}
SYSINIT(key_store, SI_SUB_LOCK, SI_ORDER_ANY, key_init, nullptr);

static int
addr_len(int family)
{
	return family == AF_INET6 ? 16 : 4;
}

static const char *
table_or_default(const char *name)
{
	return name == nullptr || name[0] == '\0' ? "default" : name;
}

// Clears a slot whose last reference went; the key bytes go with it.
static void
sav_release_locked(secasvar *sav)
{
	if (--sav->refcnt == 0)
		memset(sav, 0, sizeof *sav);
}

// Takes the store's entry away from an association; holders keep it.
static void
sav_unlink_locked(secasvar *sav)
{
	sav->live = 0;
	sav_release_locked(sav);
}

static secasvar *
sav_find_locked(int family, const uint8_t *src, const uint8_t *dst, uint32_t spi,
    const char *table)
{
	int n = addr_len(family);
	for (secasvar &s : key_sav) {
		if (s.live && s.family == family && s.spi == spi && memcmp(s.src, src, n) == 0 &&
		    memcmp(s.dst, dst, n) == 0 && strncmp(s.table, table, sizeof s.table) == 0)
			return &s;
	}
	return nullptr;
}

secasvar *
key_allocsa(int family, const uint8_t *src, const uint8_t *dst, int proto, uint32_t spi,
    const char *table_name)
{
	if (proto != IPPROTO_TCP || (family != AF_INET && family != AF_INET6) ||
	    src == nullptr || dst == nullptr)
		return nullptr;
	mtx_guard g(&key_mtx);
	secasvar *sav = sav_find_locked(family, src, dst, spi, table_or_default(table_name));
	if (sav != nullptr)
		sav->refcnt++;
	return sav;
}

void
key_freesav(secasvar *sav)
{
	if (sav == nullptr)
		return;
	mtx_guard g(&key_mtx);
	sav_release_locked(sav);
}

uint8_t key_sa_alg(const secasvar *sav) { return sav->alg; }
uint8_t key_sa_kind(const secasvar *sav) { return sav->kind; }

const uint8_t *
key_sa_key(const secasvar *sav, int *len)
{
	if (sav->kind == SADB_SAKIND_KEYCHAIN) {
		*len = 0;
		return nullptr;
	}
	*len = sav->keylen;
	return sav->key;
}

const char *
key_sa_chain(const secasvar *sav, int *len)
{
	if (sav->kind != SADB_SAKIND_KEYCHAIN) {
		*len = 0;
		return nullptr;
	}
	*len = sav->keylen;
	return reinterpret_cast<const char *>(sav->key);
}

int
key_digestlen(uint8_t alg)
{
	switch (alg) {
	case SADB_AALG_SHA1HMAC:
	case SADB_AALG_AES_CMAC:
		return 12;
	case SADB_AALG_TCP_MD5:
		return 16;
	default:
		return 0;
	}
}

static int
sa_msg_check(const key_tcp_sa_msg *m)
{
	if (m->ksm_family != AF_INET && m->ksm_family != AF_INET6)
		return EINVAL;
	if (strnlen(m->ksm_table, sizeof m->ksm_table) == sizeof m->ksm_table)
		return EINVAL;
	if (m->ksm_op == KEY_SA_DELETE)
		return 0;
	if (m->ksm_kind == SADB_SAKIND_KEYCHAIN) {
		if (m->ksm_alg != SADB_AALG_SHA1HMAC && m->ksm_alg != SADB_AALG_AES_CMAC)
			return EINVAL;
		if (m->ksm_keylen == 0 || m->ksm_keylen > KEYCHAIN_NAMELEN)
			return EINVAL;
	} else {
		if (m->ksm_kind != SADB_SAKIND_PLAIN || m->ksm_alg != SADB_AALG_TCP_MD5)
			return EINVAL;
		if (m->ksm_keylen == 0 || m->ksm_keylen > KEY_MAXKEYLEN)
			return EINVAL;
	}
	return 0;
}

int
key_tcp_sa_apply(const key_tcp_sa_msg *m)
{
	if (m->ksm_op == KEY_SA_FLUSH) {
		mtx_guard g(&key_mtx);
		for (secasvar &s : key_sav)
			if (s.live)
				sav_unlink_locked(&s);
		return 0;
	}
	if (m->ksm_op != KEY_SA_ADD && m->ksm_op != KEY_SA_DELETE)
		return EINVAL;
	if (int e = sa_msg_check(m); e != 0)
		return e;
	const char *table = table_or_default(m->ksm_table);
	mtx_guard g(&key_mtx);
	secasvar *old = sav_find_locked(m->ksm_family, m->ksm_src, m->ksm_dst, m->ksm_spi, table);
	if (m->ksm_op == KEY_SA_DELETE) {
		if (old == nullptr)
			return ENOENT;
		sav_unlink_locked(old);
		return 0;
	}
	secasvar *s = nullptr;
	if (old != nullptr && old->refcnt == 1) {
		// Nothing but the store holds the replaced one: its slot takes
		// the new association, so a full store can still change a key.
		sav_unlink_locked(old);
		s = old;
	} else {
		for (secasvar &c : key_sav) {
			if (!c.used) {
				s = &c;
				break;
			}
		}
		if (s == nullptr)
			return ENOSPC;
		if (old != nullptr)
			sav_unlink_locked(old);
	}
	int n = addr_len(m->ksm_family);
	s->used = 1;
	s->live = 1;
	s->refcnt = 1;
	s->family = m->ksm_family;
	s->alg = m->ksm_alg;
	s->kind = m->ksm_kind;
	s->spi = m->ksm_spi;
	s->keylen = m->ksm_keylen;
	memcpy(s->src, m->ksm_src, n);
	memcpy(s->dst, m->ksm_dst, n);
	strlcpy(s->table, table, sizeof s->table);
	memcpy(s->key, m->ksm_key, m->ksm_keylen);
	return 0;
}

} // namespace kernel
