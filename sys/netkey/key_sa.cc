// TCP segment authentication's view of the PF_KEY database: TCP-signature
// SAs (protocol 6) found by address family, the peer's address, the
// listening side's port as SPI and the route table's name as SA name. The
// net.key.tcp_sa records add, replace and delete such SAs as PF_KEY does.
// A replaced or deleted SA that is still held stays, dead (no lookup finds
// it), until its last holder lets it go: a connection keeps the SA it
// started with.

#include "netkey/key.h"
#include "netkey/key_db.h"
#include "netkey/key_handlers.h"
#include "netkey/key_var.h"
#include "netinet/tcp/tcp.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

mtx key_mtx;
mtx key_db_mtx;
bool key_db_ready;

// Once: start-up runs it, and so may every test program that needs it.
void
key_init(void *)
{
	static bool done;
	if (done)
		return;
	done = true;
	mtx_init(&key_mtx, "key", nullptr, MTX_DEF);
	mtx_init(&key_db_mtx, "keydb", nullptr, MTX_DEF);
}
SYSINIT(key_store, SI_SUB_LOCK, SI_ORDER_ANY, key_init, nullptr);

namespace {

// The handle TCP holds is the database's SA.
keydb::secasvar *
db(secasvar *s)
{
	return reinterpret_cast<keydb::secasvar *>(s);
}

const keydb::secasvar *
db(const secasvar *s)
{
	return reinterpret_cast<const keydb::secasvar *>(s);
}

const char *
table_or_default(const char *name)
{
	return name == nullptr || name[0] == '\0' ? "default" : name;
}

// A socket address of the family with port 0.
void
sockaddr_of(uint8_t *sa, int family, const uint8_t *addr)
{
	memset(sa, 0, keydb::KEY_SOCKADDR_MAX);
	if (family == AF_INET6) {
		sa[0] = 28;
		sa[1] = AF_INET6;
		memcpy(sa + 8, addr, 16);
	} else {
		sa[0] = 16;
		sa[1] = AF_INET;
		memcpy(sa + 4, addr, 4);
	}
}

// The TCP SAs of the database in every state, held dead ones too.
int
tcp_sa_count()
{
	int n = 0;
	keydb::key_foreach_sah(
	    [](keydb::secashead *h, void *p) {
		    if (h->saidx.proto == IPPROTO_TCP)
			    for (keydb::secasvar *l : h->savtree)
				    for (keydb::secasvar *s = l; s != nullptr; s = s->state_next)
					    ++*static_cast<int *>(p);
		    return true;
	    },
	    &n);
	return n;
}

// The live SA a record names, and its head.
keydb::secasvar *
sa_of(const key_tcp_sa_msg *m, keydb::secasindex *x, keydb::secashead **sah)
{
	memset(x, 0, sizeof *x);
	x->proto = IPPROTO_TCP;
	sockaddr_of(x->src, m->ksm_family, m->ksm_src);
	sockaddr_of(x->dst, m->ksm_family, m->ksm_dst);
	strlcpy(x->name, table_or_default(m->ksm_table), sizeof x->name);
	*sah = keydb::key_getsah(x);
	return *sah != nullptr ? keydb::key_getsavbyspi(*sah, be32(m->ksm_spi)) : nullptr;
}

void
kill_sa(keydb::secasvar *sav)
{
	keydb::key_sa_chgstate(sav, keydb::SADB_SASTATE_DEAD);
	keydb::key_freesav(sav);
}

} // namespace

secasvar *
key_allocsa(int family, const uint8_t *src, const uint8_t *dst, int proto, uint32_t spi,
    const char *table_name)
{
	if (proto != IPPROTO_TCP || (family != AF_INET && family != AF_INET6) ||
	    src == nullptr || dst == nullptr)
		return nullptr;
	mtx_guard d(&key_db_mtx);
	mtx_guard g(&key_mtx);
	return reinterpret_cast<secasvar *>(keydb::key_allocsa(family, src, dst, IPPROTO_TCP,
	    be32(spi), table_or_default(table_name)));
}

void
key_freesav(secasvar *sav)
{
	if (sav == nullptr)
		return;
	mtx_guard d(&key_db_mtx);
	mtx_guard g(&key_mtx);
	keydb::key_freesav(db(sav));
}

uint8_t key_sa_alg(const secasvar *sav) { return db(sav)->auth; }

uint8_t
key_sa_kind(const secasvar *sav)
{
	return db(sav)->authkeytype == SADB_SAKIND_KEYCHAIN ? SADB_SAKIND_KEYCHAIN
							      : SADB_SAKIND_PLAIN;
}

namespace {

// The bytes of the authentication key extension: key or chain name.
const uint8_t *
auth_bytes(const secasvar *sav, int *len)
{
	const keydb::secasvar *s = db(sav);
	*len = 0;
	if (s->key_auth == nullptr || s->key_auth_len < 8)
		return nullptr;
	uint16_t bits;
	memcpy(&bits, s->key_auth + 4, 2);
	*len = bits / 8 < s->key_auth_len - 8 ? bits / 8 : s->key_auth_len - 8;
	return s->key_auth + 8;
}

} // namespace

const uint8_t *
key_sa_key(const secasvar *sav, int *len)
{
	if (key_sa_kind(sav) == SADB_SAKIND_KEYCHAIN) {
		*len = 0;
		return nullptr;
	}
	return auth_bytes(sav, len);
}

const char *
key_sa_chain(const secasvar *sav, int *len)
{
	if (key_sa_kind(sav) != SADB_SAKIND_KEYCHAIN) {
		*len = 0;
		return nullptr;
	}
	return reinterpret_cast<const char *>(auth_bytes(sav, len));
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

namespace {

// Records may name the MD5 signature 1, as the first layout did.
constexpr uint8_t RECORD_TCP_MD5 = 1;

uint8_t
alg_of(const key_tcp_sa_msg *m)
{
	return m->ksm_alg == RECORD_TCP_MD5 ? uint8_t(SADB_AALG_TCP_MD5) : m->ksm_alg;
}

int
sa_msg_check(const key_tcp_sa_msg *m)
{
	if (m->ksm_family != AF_INET && m->ksm_family != AF_INET6)
		return EINVAL;
	if (strnlen(m->ksm_table, sizeof m->ksm_table) == sizeof m->ksm_table)
		return EINVAL;
	if (m->ksm_op == KEY_SA_DELETE)
		return 0;
	if (m->ksm_kind == SADB_SAKIND_KEYCHAIN) {
		if (alg_of(m) != SADB_AALG_SHA1HMAC && alg_of(m) != SADB_AALG_AES_CMAC)
			return EINVAL;
		if (m->ksm_keylen == 0 || m->ksm_keylen > KEYCHAIN_NAMELEN)
			return EINVAL;
	} else {
		if (m->ksm_kind != SADB_SAKIND_PLAIN || alg_of(m) != SADB_AALG_TCP_MD5)
			return EINVAL;
		if (m->ksm_keylen == 0 || m->ksm_keylen > KEY_MAXKEYLEN)
			return EINVAL;
	}
	return 0;
}

// A new mature SA of the record under sah: 0 or an errno, nothing kept
// on error.
int
add_sa(const key_tcp_sa_msg *m, keydb::secashead *sah, const char *name)
{
	keydb::secasvar *sav;
	if (int e = keydb::key_newsav(SADB_ADD, be32(m->ksm_spi), 0, 0, m->ksm_kind, sah,
	    uint64_t(time_uptime), &sav); e != 0)
		return e;
	sav->auth = alg_of(m);
	strlcpy(sav->name, name, sizeof sav->name);
	uint8_t ext[8 + KEY_MAXKEYLEN + 8] = {};
	const uint16_t len = uint16_t(8 + ((m->ksm_keylen + 7) & ~7));
	sadb_key k = {uint16_t(len / 8), SADB_EXT_KEY_AUTH, uint16_t(m->ksm_keylen * 8), 0};
	memcpy(ext, &k, sizeof k);
	memcpy(ext + 8, m->ksm_key, m->ksm_keylen);
	int e = keydb::key_setkey(sav, true, ext, len);
	key_wipe(ext, sizeof ext);
	if (e == 0)
		e = keydb::key_mature(sav);
	if (e != 0)
		kill_sa(sav);
	return e;
}

} // namespace

int
key_tcp_sa_apply(const key_tcp_sa_msg *m)
{
	if (m->ksm_op == KEY_SA_FLUSH) {
		mtx_guard d(&key_db_mtx);
		mtx_guard g(&key_mtx);
		keydb::key_flush_sa(IPPROTO_TCP);
		return 0;
	}
	if (m->ksm_op != KEY_SA_ADD && m->ksm_op != KEY_SA_DELETE)
		return EINVAL;
	if (int e = sa_msg_check(m); e != 0)
		return e;
	mtx_guard d(&key_db_mtx);
	mtx_guard g(&key_mtx);
	keydb::secasindex x;
	keydb::secashead *sah;
	keydb::secasvar *old = sa_of(m, &x, &sah);
	if (m->ksm_op == KEY_SA_DELETE) {
		if (old == nullptr)
			return ENOENT;
		kill_sa(old);
		return 0;
	}
	// A replaced SA nothing else holds makes room for its successor; a
	// held one needs room of its own.
	if (tcp_sa_count() >= KEY_MAXSA && (old == nullptr || old->refcnt > 1))
		return ENOSPC;
	bool made = false;
	if (sah == nullptr) {
		if ((sah = keydb::key_newsah(&x)) == nullptr)
			return ENOBUFS;
		made = true;
	}
	if (int e = add_sa(m, sah, x.name); e != 0) {
		if (made)
			(void)keydb::key_delsah(sah);
		return e;
	}
	if (old != nullptr)
		kill_sa(old);
	return 0;
}

} // namespace kernel
