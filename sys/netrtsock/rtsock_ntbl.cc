// Name tables: the entries in their two trees, the requests on them, the
// name-table messages and the route-class reporter.

#include "netrtsock/rtsock_ntbl.h"

#include "vlx/vlx_ratelimit.h"
#include "net/if_list.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

ntbl_head ntbl_tables[NTBL_MAX_TABLES];

namespace {

struct ntbl_range {
	uint32_t first;
	uint32_t count;
};
constexpr ntbl_range ntbl_ranges[NTBL_MAX_TABLES] = {
    {129, 126}, {1, 126}, {1, 15}, {1025, 1024}};

ntbl_head *
ntbl_head_of(int tableid)
{
	return &ntbl_tables[tableid - 1];
}

bool
ntbl_exists(const ntbl_head *h)
{
	return h->nh_bucket != nullptr;
}

int
ntbl_create(ntbl_head *h, int tableid)
{
	const ntbl_range &r = ntbl_ranges[tableid - 1];
	h->nh_bucket = index_bucket_init(r.first, r.count);
	if (h->nh_bucket == nullptr)
		return ENOMEM;
	(void)patricia_root_init(&h->nh_names, true, 0, 0);
	(void)patricia_root_init(&h->nh_indexes, false, 2, 0);
	return 0;
}

uint16_t
index_key(uint16_t index)
{
	return uint16_t(index >> 8 | index << 8);
}

ntbl_entry *
ntbl_entry_from_node_name(patnode *node)
{
	return node ? reinterpret_cast<ntbl_entry *>(reinterpret_cast<char *>(node) -
	    offsetof(ntbl_entry, ne_name_node)) : nullptr;
}

ntbl_entry *
find_by_name(ntbl_head *h, const char *name, uint32_t namelen)
{
	return ntbl_entry_from_node_name(patricia_get(&h->nh_names, uint16_t(namelen + 1), name));
}

ntbl_entry *
find_by_index(ntbl_head *h, uint16_t index)
{
	uint16_t key = index_key(index);
	return ntbl_entry_from_node_index(patricia_get(&h->nh_indexes, 2, &key));
}

void
entry_release(ntbl_entry *e)
{
	free(e->ne_name, M_IFLIST);
	free(e, M_IFLIST);
}

int
ntbl_add(int tableid, uint16_t *index, uint32_t namelen, const char *name, uint32_t datalen,
    const void *data)
{
	if (name == nullptr || namelen == 0 || namelen + 1 > NTBL_NAME_MAX || datalen > 0xffff)
		return EINVAL;
	auto *e = static_cast<ntbl_entry *>(malloc(sizeof(ntbl_entry) + datalen, M_IFLIST,
	    M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	e->ne_name = static_cast<char *>(malloc(namelen + 1, M_IFLIST, M_NOWAIT));
	if (e->ne_name == nullptr) {
		free(e, M_IFLIST);
		return ENOMEM;
	}
	memcpy(e->ne_name, name, namelen);
	e->ne_name[namelen] = '\0';
	e->ne_datalen = uint16_t(datalen);
	if (datalen != 0)
		memcpy(e->ne_data, data, datalen);
	ntbl_head *h = ntbl_head_of(tableid);
	int error = ntbl_exists(h) ? 0 : ntbl_create(h, tableid);
	if (error != 0) {
		entry_release(e);
		return error;
	}
	patricia_node_init_length(&e->ne_name_node, uint16_t(namelen + 1));
	if (!patricia_add(&h->nh_names, &e->ne_name_node)) {
		entry_release(e);
		return EEXIST;
	}
	uint32_t got = 0;
	if (*index != 0) {
		error = index_bucket_get_specific(h->nh_bucket, *index);
		got = *index;
	} else if ((got = index_bucket_get(h->nh_bucket)) == 0) {
		error = ENOSPC;
	}
	if (error == 0) {
		e->ne_index = index_key(uint16_t(got));
		patricia_node_init_length(&e->ne_index_node, 2);
		if (!patricia_add(&h->nh_indexes, &e->ne_index_node)) {
			(void)index_bucket_return(h->nh_bucket, got);
			error = EEXIST;
		}
	}
	if (error != 0) {
		(void)patricia_delete(&h->nh_names, &e->ne_name_node);
		entry_release(e);
		return error;
	}
	*index = uint16_t(got);
	ntbl_attach(tableid, e);
	return 0;
}

void
ntbl_delete(ntbl_head *h, int tableid, ntbl_entry *e)
{
	bool named = patricia_delete(&h->nh_names, &e->ne_name_node);
	bool indexed = patricia_delete(&h->nh_indexes, &e->ne_index_node);
	if (!named || !indexed)
		kern_log(LOG_ERR, "name table %d entry for \"%s\" not in patricia tree\n", tableid,
		    e->ne_name);
	ntbl_detach(h, tableid, e);
	entry_release(e);
}

} // namespace

ntbl_entry *
ntbl_entry_from_node_index(patnode *node)
{
	return node ? reinterpret_cast<ntbl_entry *>(reinterpret_cast<char *>(node) -
	    offsetof(ntbl_entry, ne_index_node)) : nullptr;
}

int
ntbl_request(int op, int tableid, uint16_t *index, uint32_t *namelen, const char **name,
    uint32_t *datalen, const void **data)
{
	if (tableid < 1 || tableid > NTBL_MAX_TABLES)
		return EINVAL;
	ntbl_head *h = ntbl_head_of(tableid);
	if (!ntbl_exists(h) && op != RTM_ADD)
		return ENOENT;
	bool by_name = *index == 0 && *name != nullptr && *namelen != 0;
	if (by_name && *namelen + 1 > NTBL_NAME_MAX)
		return EINVAL;
	ntbl_entry *e = nullptr;
	if (op != RTM_ADD && op != RTM_GETNEXT) {
		e = by_name ? find_by_name(h, *name, *namelen) : find_by_index(h, *index);
		if (e == nullptr)
			return ENOENT;
	}
	switch (op) {
	case RTM_ADD:
		return ntbl_add(tableid, index, *namelen, *name, *datalen, *data);
	case RTM_CHANGE:
		return vlx_cap_p->is_state_replica ? 0 : EOPNOTSUPP;
	case RTM_DELETE:
		ntbl_delete(h, tableid, e);
		return 0;
	case RTM_GETNEXT:
		if (by_name) {
			e = ntbl_entry_from_node_name(patricia_getnext(&h->nh_names,
			    uint16_t(*namelen + 1), *name, false));
		} else {
			uint16_t key = index_key(*index);
			e = ntbl_entry_from_node_index(patricia_getnext(&h->nh_indexes, 2, &key,
			    false));
		}
		if (e == nullptr)
			return ENOENT;
		[[fallthrough]];
	case RTM_GET:
		*index = ntbl_entry_index(e);
		*name = e->ne_name;
		*namelen = uint32_t(strlen(e->ne_name));
		*data = e->ne_data;
		*datalen = e->ne_datalen;
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

rts_ifstate *
ntbl_get_ifstate(int tableid, uint16_t index)
{
	if (tableid < 1 || tableid > NTBL_MAX_TABLES || !ntbl_exists(ntbl_head_of(tableid)))
		return nullptr;
	ntbl_entry *e = find_by_index(ntbl_head_of(tableid), index);
	return e ? e->ne_ifstate : nullptr;
}

void
ntbl_attach(int tableid, ntbl_entry *e)
{
	if (rts_rtclass_listeners != 0)
		rts_rtclass_report(RTM_ADD, uint8_t(tableid), e);
	rts_ntbl_ifstate_attach(tableid, e);
}

void
ntbl_detach(ntbl_head *, int tableid, ntbl_entry *e)
{
	if (rts_rtclass_listeners != 0)
		rts_rtclass_report(RTM_DELETE, uint8_t(tableid), e);
	if (e->ne_ifstate != nullptr)
		rts_ntbl_ifstate_detach(e);
	else
		ntbl_bucket_index_return(tableid, ntbl_entry_index(e), e->ne_name);
}

void
ntbl_bucket_index_return(int tableid, uint16_t index, const char *name)
{
	int error = EINVAL;
	if (tableid >= 1 && tableid <= NTBL_MAX_TABLES && ntbl_exists(ntbl_head_of(tableid)))
		error = index_bucket_return(ntbl_head_of(tableid)->nh_bucket, index);
	if (error != 0)
		kern_log(LOG_ERR, "name table %d entry for \"%s\" failed index free %d\n", tableid,
		    name, error);
}

// ----- messages

int
rts_ntblmput(int op, uint32_t seq, int tableid, uint16_t index, const char *name,
    uint32_t datalen, const void *data, mbuf **list)
{
	mbuf *chain = nullptr;
	auto *msg = rtsm_msg_alloc<ntbl_msg>(&chain);
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->ntblm_hdr, RTS_NTBL_VERSION, RTS_NTBL_TYPE, op, seq, sizeof(ntbl_msg));
	msg->ntblm_index = index;
	msg->ntblm_tableid = uint8_t(tableid);
	if (name != nullptr) {
		uint32_t n = uint32_t(strlen(name)) + 1;
		auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(&chain, int(n), 0));
		if (p == nullptr) {
			m_freem(chain);
			return ENOBUFS;
		}
		memcpy(p, name, n);
		msg->ntblm_name = p;
		msg->ntblm_name_len = n;
	}
	if (datalen != 0) {
		auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(&chain, int(datalen), 0));
		if (p == nullptr) {
			m_freem(chain);
			return ENOBUFS;
		}
		memcpy(p, data, datalen);
		msg->ntblm_data = p;
		msg->ntblm_data_len = datalen;
	}
	rtsm_list_append(list, chain);
	return 0;
}

int
rts_ntblmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<ntbl_msg *>(message);
	int op = msg->ntblm_hdr.rtm_op;
	// A name is a string of at most 254 bytes with its NUL, the NUL last.
	uint32_t len = msg->ntblm_name_len;
	if (len != 0 && (!rts_msg_name_ok(msg->ntblm_name, len, NTBL_NAME_MAX) ||
	    msg->ntblm_name[len - 1] != 0 ||
	    strlen(reinterpret_cast<const char *>(msg->ntblm_name)) != len - 1))
		return EINVAL;
	if (msg->ntblm_data_len != 0 && msg->ntblm_data == nullptr)
		return EINVAL;
	int rop = op == RTM_ADD_AND_GET ? RTM_ADD : op == RTM_CHANGE_AND_GET ? RTM_CHANGE : op;
	uint16_t index = msg->ntblm_index;
	uint32_t namelen = len ? len - 1 : 0;
	const char *name = len ? reinterpret_cast<const char *>(msg->ntblm_name) : nullptr;
	uint32_t datalen = msg->ntblm_data_len;
	const void *data = msg->ntblm_data;
	rts_request_scope scope(cb, RTS_NTBL_TYPE, op, false);
	int error = ntbl_request(rop, msg->ntblm_tableid, &index, &namelen, &name, &datalen,
	    &data);
	if (error != 0)
		return error;
	if (op == RTM_GET || op == RTM_GETNEXT || op == RTM_ADD_AND_GET) {
		if (op == RTM_ADD_AND_GET &&
		    (error = ntbl_request(RTM_GET, msg->ntblm_tableid, &index, &namelen, &name,
		    &datalen, &data)) != 0)
			return error;
		(void)rts_ntblmput(op == RTM_GETNEXT ? RTM_GETNEXT : RTM_GET, msg->ntblm_hdr.rtm_seq,
		    msg->ntblm_tableid, index, name, datalen, data, reply);
	}
	return 0;
}

void
rts_rtclass_reporter(void *arg, int op, uint8_t tableid, void *entry)
{
	auto *list = static_cast<rts_list *>(arg);
	auto *e = static_cast<ntbl_entry *>(entry);
	mbuf *msg = nullptr;
	if (rts_ntblmput(op, 0, tableid, ntbl_entry_index(e), e->ne_name, e->ne_datalen,
	    e->ne_data, &msg) != 0) {
		rts_bumpseq(list, 0, RTS_NTBL_TYPE);
		return;
	}
	rts_input_idl(msg, 0, list, LR_ID_UNSPEC, RTS_IFS_NO_FILTER, e);
}

} // namespace kernel
