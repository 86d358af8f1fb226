// Per-route-table MSS settings of listeners, and the MSS of one
// connection. The settings are few (a daemon's peers), so nodes and
// entries are kept in plain lists; a bound on the entries keeps a daemon
// from growing kernel memory without end.

#include "netinet/tcp/tcp_mss_table.h"

#include "net/route/route.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_TCPMSS, "tcpmss", "per-table TCP MSS settings");

tcpmss_root *tcpmss_rtb_aux_root;

namespace {

uint16_t
clamp_mss(uint16_t mss)
{
	return mss < TCPMSS_MSS_MIN ? TCPMSS_MSS_MIN : mss > TCPMSS_MSS_MAX ? TCPMSS_MSS_MAX : mss;
}

// The node key; its length, or 0 for a name too long for a node.
int
make_key(uint8_t *key, uint8_t lr_index, uint16_t local_port, int family, const char *name)
{
	size_t n = strnlen(name, TCPMSS_NAME_MAX);
	if (n >= size_t(TCPMSS_NAME_MAX))
		return 0;
	memset(key, 0, TCPMSS_KEY_MAX);
	uint16_t lr = lr_index;
	memcpy(key, &lr, 2);
	key[2] = uint8_t(family);
	memcpy(key + 4, &local_port, 2);
	memcpy(key + 6, name, n);
	return int(n) + 7;
}

// The 16-byte peer key: an IPv4 address in the first 4 bytes.
void
peer_key(uint8_t *key, int family, const uint8_t *addr)
{
	memset(key, 0, 16);
	memcpy(key, addr, family == AF_INET6 ? 16 : 4);
}

void
free_node(tcpmss_rtb_aux *node)
{
	while (tcpmss_entry *e = node->tma_entries) {
		node->tma_entries = e->tme_next;
		tcpmss_rtb_aux_root->tmr_entries--;
		free(e, M_TCPMSS);
	}
	free(node, M_TCPMSS);
}

void
unlink_node(tcpmss_rtb_aux *node)
{
	for (tcpmss_rtb_aux **p = &tcpmss_rtb_aux_root->tmr_nodes; *p != nullptr;
	    p = &(*p)->tma_next) {
		if (*p == node) {
			*p = node->tma_next;
			return;
		}
	}
}

void
delete_root_if_empty()
{
	if (tcpmss_rtb_aux_root != nullptr && tcpmss_rtb_aux_root->tmr_nodes == nullptr) {
		free(tcpmss_rtb_aux_root, M_TCPMSS);
		tcpmss_rtb_aux_root = nullptr;
	}
}

// Some node of the listener (any table) remains.
bool
listener_has_settings(uint8_t lr_index, uint16_t local_port, int family)
{
	if (tcpmss_rtb_aux_root == nullptr)
		return false;
	uint8_t key[TCPMSS_KEY_MAX];
	(void)make_key(key, lr_index, local_port, family, "");
	for (tcpmss_rtb_aux *n = tcpmss_rtb_aux_root->tmr_nodes; n != nullptr; n = n->tma_next)
		if (memcmp(n->tma_key, key, 6) == 0)
			return true;
	return false;
}

tcpmss_rtb_aux *
find_by_key(const uint8_t *key, int keylen)
{
	for (tcpmss_rtb_aux *n = tcpmss_rtb_aux_root->tmr_nodes; n != nullptr; n = n->tma_next)
		if (n->tma_keylen == keylen && memcmp(n->tma_key, key, size_t(keylen)) == 0)
			return n;
	return nullptr;
}

int
table_add(tcpcb *tp, const tcp_mss_record *rec, const uint8_t *key, int keylen,
    const uint8_t *peer)
{
	bool made_root = false;
	if (tcpmss_rtb_aux_root == nullptr) {
		if (tcpmss_rtb_aux_init() != 0)
			return ENOMEM;
		made_root = true;
	}
	uint16_t mss = clamp_mss(rec->tmr_mss);
	tcpmss_rtb_aux *node = find_by_key(key, keylen);
	if (node != nullptr) {
		if (tcpmss_entry *e = tcpmss_find_mssinfo_node(node, peer)) {
			if (e->tme_mss != mss) {
				e->tme_mss = mss;
			} else {
				if (e->tme_refcnt == UINT8_MAX)
					return ENOBUFS;
				e->tme_refcnt++;
			}
			tp->mss_config = TCPMSS_FOLLOW_TABLE;
			return 0;
		}
	}
	if (tcpmss_rtb_aux_root->tmr_entries >= TCPMSS_MAX_ENTRIES) {
		if (made_root)
			delete_root_if_empty();
		return ENOBUFS;
	}
	bool made_node = false;
	if (node == nullptr) {
		node = static_cast<tcpmss_rtb_aux *>(malloc(sizeof *node, M_TCPMSS, M_NOWAIT | M_ZERO));
		if (node == nullptr) {
			if (made_root)
				delete_root_if_empty();
			return ENOMEM;
		}
		memcpy(node->tma_key, key, size_t(keylen));
		node->tma_keylen = keylen;
		made_node = true;
	}
	tcpmss_entry *e;
	if (tcpmss_init_mssinfo_node(&e, rec) != 0) {
		if (made_node)
			free(node, M_TCPMSS);
		if (made_root)
			delete_root_if_empty();
		return ENOMEM;
	}
	memcpy(e->tme_key, peer, 16);
	e->tme_next = node->tma_entries;
	node->tma_entries = e;
	tcpmss_rtb_aux_root->tmr_entries++;
	if (made_node) {
		node->tma_next = tcpmss_rtb_aux_root->tmr_nodes;
		tcpmss_rtb_aux_root->tmr_nodes = node;
	}
	tp->mss_config = TCPMSS_FOLLOW_TABLE;
	return 0;
}

void
table_delete(tcpcb *tp, const tcp_mss_record *rec, const uint8_t *key, int keylen,
    const uint8_t *peer, uint8_t lr, uint16_t lport, int family)
{
	if (tcpmss_rtb_aux_root == nullptr)
		return;
	tcpmss_rtb_aux *node = find_by_key(key, keylen);
	tcpmss_entry *e = node != nullptr ? tcpmss_find_mssinfo_node(node, peer) : nullptr;
	if (e == nullptr || e->tme_mss != clamp_mss(rec->tmr_mss))
		return;
	if (--e->tme_refcnt != 0)
		return;
	tcpmss_delete_mssinfo_node(node, e);
	if (node->tma_entries == nullptr) {
		unlink_node(node);
		free_node(node);
	}
	if (tcpmss_rtb_aux_root->tmr_nodes == nullptr) {
		delete_root_if_empty();
		tp->mss_config = 0;
	} else if (!listener_has_settings(lr, lport, family)) {
		tp->mss_config = 0;
	}
}

} // namespace

int
tcpmss_rtb_aux_init()
{
	if (tcpmss_rtb_aux_root != nullptr)
		return 0;
	tcpmss_rtb_aux_root = static_cast<tcpmss_root *>(malloc(sizeof(tcpmss_root), M_TCPMSS,
	    M_NOWAIT | M_ZERO));
	return tcpmss_rtb_aux_root != nullptr ? 0 : ENOMEM;
}

int
tcpmss_init_rtb_aux_node(tcpmss_rtb_aux **node, uint8_t lr_index, uint16_t local_port,
    int family, const char *name)
{
	if (node == nullptr || name == nullptr)
		return EINVAL;
	uint8_t key[TCPMSS_KEY_MAX];
	int keylen = make_key(key, lr_index, local_port, family, name);
	if (keylen == 0)
		return EINVAL;
	auto *n = static_cast<tcpmss_rtb_aux *>(malloc(sizeof **node, M_TCPMSS, M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	memcpy(n->tma_key, key, sizeof key);
	n->tma_keylen = keylen;
	*node = n;
	return 0;
}

tcpmss_rtb_aux *
tcpmss_find_rtb_aux_node(uint8_t lr_index, uint16_t local_port, int family, const char *name)
{
	if ((family != AF_INET && family != AF_INET6) || tcpmss_rtb_aux_root == nullptr ||
	    name == nullptr)
		return nullptr;
	char cut[TCPMSS_NAME_MAX];
	strlcpy(cut, name, sizeof cut);
	uint8_t key[TCPMSS_KEY_MAX];
	int keylen = make_key(key, lr_index, local_port, family, cut);
	return find_by_key(key, keylen);
}

int
tcpmss_init_mssinfo_node(tcpmss_entry **entry, const tcp_mss_record *rec)
{
	auto *e = static_cast<tcpmss_entry *>(malloc(sizeof **entry, M_TCPMSS, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	memcpy(e->tme_key, rec->tmr_addr, 16);
	e->tme_mss = clamp_mss(rec->tmr_mss);
	e->tme_refcnt = 1;
	*entry = e;
	return 0;
}

tcpmss_entry *
tcpmss_find_mssinfo_node(tcpmss_rtb_aux *node, const uint8_t *address)
{
	for (tcpmss_entry *e = node->tma_entries; e != nullptr; e = e->tme_next)
		if (memcmp(e->tme_key, address, 16) == 0)
			return e;
	return nullptr;
}

void
tcpmss_delete_mssinfo_node(tcpmss_rtb_aux *node, tcpmss_entry *entry)
{
	for (tcpmss_entry **p = &node->tma_entries; *p != nullptr; p = &(*p)->tme_next) {
		if (*p == entry) {
			*p = entry->tme_next;
			if (tcpmss_rtb_aux_root != nullptr)
				tcpmss_rtb_aux_root->tmr_entries--;
			break;
		}
	}
	free(entry, M_TCPMSS);
}

int
tcpmss_set_mssinfo(tcpcb *tp, const tcp_mss_record *rec, int len)
{
	if (rec == nullptr || len < TCPMSS_REC_CONN_LEN)
		return EINVAL;
	if (rec->tmr_kind == TCPMSS_KIND_CONN) {
		if (len != TCPMSS_REC_CONN_LEN)
			return EINVAL;
		switch (rec->tmr_op) {
		case TCPMSS_OP_ADD:
		case TCPMSS_OP_CHANGE:
			tp->mss_config = rec->tmr_mss == 0 ? 0 : clamp_mss(rec->tmr_mss);
			return 0;
		case TCPMSS_OP_DELETE:
			tp->mss_config = 0;
			return 0;
		default:
			return EINVAL;
		}
	}
	if (rec->tmr_kind != TCPMSS_KIND_TABLE || rec->tmr_op < TCPMSS_OP_ADD ||
	    rec->tmr_op > TCPMSS_OP_CHANGE || len < TCPMSS_REC_TABLE_MIN || len > TCPMSS_REC_TABLE_MAX)
		return EINVAL;
	// The name must end inside the record.
	const char *name = rec->tmr_name;
	size_t room = size_t(len) - offsetof(tcp_mss_record, tmr_name);
	if (strnlen(name, room) >= room)
		return EINVAL;
	inpcb *inp = tp->t_inpcb;
	socket *so = inp->inp_socket;
	// Table settings shape every connection of a listener's table.
	if (so == nullptr || so->so_cred == nullptr || suser_cred(so->so_cred, 0) != 0)
		return EPERM;
	int family = (inp->inp_vflag & INP_IPV6) ? AF_INET6 : AF_INET;
	uint8_t lr = uint8_t(so->so_rtblindex);
	uint8_t key[TCPMSS_KEY_MAX];
	int keylen = make_key(key, lr, inp->inp_lport, family, name);
	if (keylen == 0)
		return EINVAL;
	uint8_t peer[16];
	peer_key(peer, family, rec->tmr_addr);
	tcp_mss_record r = *rec;
	memcpy(r.tmr_addr, peer, 16);
	switch (rec->tmr_op) {
	case TCPMSS_OP_ADD:
		return table_add(tp, &r, key, keylen, peer);
	case TCPMSS_OP_DELETE:
		table_delete(tp, &r, key, keylen, peer, lr, inp->inp_lport, family);
		return 0;
	default:
		if (tcpmss_rtb_aux *n = tcpmss_find_rtb_aux_node(lr, inp->inp_lport, family, name))
			if (tcpmss_entry *e = tcpmss_find_mssinfo_node(n, peer))
				e->tme_mss = clamp_mss(rec->tmr_mss);
		return 0;
	}
}

int
tcpmss_get_mss_value(int family, const char *table_name, const uint8_t *peer,
    uint16_t local_port, uint8_t lr_index)
{
	if (peer == nullptr)
		return 0;
	tcpmss_rtb_aux *n = tcpmss_find_rtb_aux_node(lr_index, local_port, family, table_name);
	if (n == nullptr)
		return 0;
	uint8_t key[16];
	peer_key(key, family, peer);
	tcpmss_entry *e = tcpmss_find_mssinfo_node(n, key);
	return e != nullptr ? e->tme_mss : 0;
}

int
tcpmss_rtb_aux_delete(rtb *t)
{
	if (t == nullptr || (t->rtb_af != AF_INET && t->rtb_af != AF_INET6) ||
	    tcpmss_rtb_aux_root == nullptr)
		return 0;
	uint8_t prefix[TCPMSS_KEY_MAX];
	(void)make_key(prefix, t->rtb_lrid, 0, t->rtb_af, "");
	for (tcpmss_rtb_aux **p = &tcpmss_rtb_aux_root->tmr_nodes; *p != nullptr;) {
		tcpmss_rtb_aux *n = *p;
		if (memcmp(n->tma_key, prefix, 4) == 0 &&
		    strncmp(reinterpret_cast<const char *>(n->tma_key + 6), t->rtb_name,
		    TCPMSS_NAME_MAX) == 0) {
			*p = n->tma_next;
			free_node(n);
		} else {
			p = &n->tma_next;
		}
	}
	delete_root_if_empty();
	return 0;
}

} // namespace kernel
