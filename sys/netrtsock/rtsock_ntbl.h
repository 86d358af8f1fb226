#pragma once
// Name tables: four tables that map short names to small indexes the
// forwarding engines use in their place, the name-table messages (type 28)
// that daemons read and change them with, and the ifstate records (type 8)
// that publish every entry. An index goes back to its table only when
// every ifstate client has passed the deletion of its entry.

#include "idl/ntbl_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/mbuf.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct index_bucket;
struct rtcb;

constexpr uint8_t RTS_NTBL_TYPE = 28;
constexpr uint8_t RTS_NTBL_VERSION = 89;
constexpr int IFS_TYPE_NTBL = 8;

constexpr int NTBL_MAX_TABLES = 4;
// A name with its NUL.
constexpr uint32_t NTBL_NAME_MAX = 254;

// One entry; the opaque data given at add time follows it. The index is
// kept big-endian, as the index tree's key, so that the tree walks in
// numeric order: read it with ntbl_entry_index.
struct ntbl_entry {
	patnode ne_name_node;	// keyed by the name and its NUL
	char *ne_name;
	patnode ne_index_node;	// keyed by the two bytes of ne_index
	uint16_t ne_index;
	uint16_t ne_datalen;
	rts_ifstate *ne_ifstate;
	uint8_t ne_data[];
};
static_assert(sizeof(ntbl_entry) == 36);
static_assert(offsetof(ntbl_entry, ne_name) == 12 && offsetof(ntbl_entry, ne_index) == 28);
static_assert(offsetof(ntbl_entry, ne_ifstate) == 32);

struct ntbl_head {
	index_bucket *nh_bucket;	// null until the table's first add
	patroot nh_names;
	patroot nh_indexes;
};

extern ntbl_head ntbl_tables[NTBL_MAX_TABLES];

inline uint16_t
ntbl_entry_index(const ntbl_entry *e)
{
	return uint16_t(e->ne_index >> 8 | e->ne_index << 8);
}

ntbl_entry *ntbl_entry_from_node_index(patnode *node);

// op 1 add, 2 change, 3 delete, 4 get, 5 get-next. The name length is
// the name's without its NUL. Get and get-next return the entry's index,
// name, name length, data and data length through the pointers; what they
// point at stays valid until the next change of the table.
[[nodiscard]] int ntbl_request(int op, int tableid, uint16_t *index, uint32_t *namelen,
    const char **name, uint32_t *datalen, const void **data);
rts_ifstate *ntbl_get_ifstate(int tableid, uint16_t index);
void ntbl_attach(int tableid, ntbl_entry *e);
void ntbl_detach(ntbl_head *head, int tableid, ntbl_entry *e);
void ntbl_bucket_index_return(int tableid, uint16_t index, const char *name);

// The handler of type 28, and the builders: 0, or 55 leaving the list as
// it was.
int rts_ntblmproc(void *message, mbuf **reply, rtcb *cb);
int rts_ntblmput(int op, uint32_t seq, int tableid, uint16_t index, const char *name,
    uint32_t datalen, const void *data, mbuf **list);
int rts_ntbldelmput(rts_ifstate *record, mbuf **list);
int rts_ntblasyncdelmsg(rts_ifstate *record, rtcb *cb);

// The route-class reporter: told of every add (1) and delete (3).
void rts_rtclass_reporter(void *list, int op, uint8_t tableid, void *entry);

// The ifstate type.
void rts_ntbl_ifstate_attach(int tableid, ntbl_entry *e);
void rts_ntbl_ifstate_detach(ntbl_entry *e);
void rts_ntbl_ifstate_init(void *);


} // namespace kernel
