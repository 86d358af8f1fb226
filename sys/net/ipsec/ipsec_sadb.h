#pragma once
// The IPsec security-association database the key-management daemons fill
// through the routing socket, for the encryption cards and for the routing
// engine's own AH and ESP traffic: entries in an index table, found by
// direction, name and SPI, inbound ones also by SPI and protocol through a
// hash table (the per-packet lookup). An SA binds to its logical
// interface's family only when asked (the family is looked up by the SA's
// interface index each time, never held).
//
// Callers hold Giant: the routing socket's request context and the
// packet paths' global serialisation order every call.

#include "net/if_var.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct rts_ifstate;

constexpr uint32_t SADB_NAME_MAX = 32;		// with its NUL
constexpr uint32_t SADB_DEVNAME_MAX = 32;	// with its NUL
constexpr uint32_t SADB_ADDR_MAX = 128;		// a socket address, its own length first
constexpr uint16_t SADB_NO_CHANNEL = 0xffff;
constexpr uint32_t SADB_HASH_SIZE = 4096;	// inbound SPI buckets
constexpr uint32_t SADB_ENC_KEY_MAX = 24;	// key bytes the cards take
constexpr uint8_t SADB_PROTO_ESP = 50, SADB_PROTO_AH = 51;

enum : uint16_t { SADB_SATYPE_MAN = 1, SADB_SATYPE_DYN = 2, SADB_SATYPE_CHLD = 3,
	SADB_SATYPE_PRV = 4 };
enum : uint16_t { SADB_MODE_TRANSPORT = 1, SADB_MODE_TUNNEL = 2 };
enum : uint16_t { SADB_DIR_IN = 1, SADB_DIR_OUT = 2 };
enum : int { SADB_OP_ADD = 1, SADB_OP_CHANGE = 2, SADB_OP_DELETE = 3, SADB_OP_GET = 4,
	SADB_OP_GET_NEXT = 5 };
// sadb_change kinds.
enum : int { SADB_CHG_UNBIND = 1, SADB_CHG_CHANNEL = 2 };

// The anti-replay state of an SA. On input count is the packets
// recorded; on output the last sequence number sent. Bit k of the window
// (k = 0 for lastseq) lives in byte wsize - 1 - k / 8, bit k % 8.
struct sadb_replay {
	uint32_t count;
	uint32_t wsize;			// window in bytes; 0: no replay protection
	uint32_t seq;			// not used by the packet paths
	uint32_t lastseq;
	uint8_t *bitmap;		// wsize bytes (M_IPSEC_SA)
	int32_t overflow;		// packets refused once count ran out
};

// A block of bytes held by an entry (M_IPSEC_SA); length 0: none.
struct sadb_block {
	uint8_t *data;
	uint16_t len;
};

// One record, two roles: a head per name and direction, in the name tree
// of its direction, listing its children; a child per SPI under a name,
// holding the SA itself (index, keys, hash place) and pointing to its
// head. Only children are SAs: the index table, the SPI buckets and the
// reports see nothing else.
struct ipsec_sadb_entry {
	patnode sadbe_node;		// in its name tree (heads)
	char sadbe_name[SADB_NAME_MAX];	// NUL padded; the tree's key, all bytes compared
	uint16_t sadbe_index;		// in sadb_iftable
	uint16_t sadbe_cookie;		// on the encryption card; SADB_NO_CHANNEL for none
	uint32_t sadbe_ifl_index;
	uint32_t sadbe_info_word;	// stored and returned unchanged
	uint32_t sadbe_subunit;
	uint8_t sadbe_af;
	uint8_t sadbe_ttl;
	uint8_t sadbe_seq_wanted;	// outbound: take the unit's sequence snapshot
	uint8_t sadbe_proto;		// 50 ESP, 51 AH
	uint16_t sadbe_type;
	uint16_t sadbe_mode;
	uint16_t sadbe_dir;
	uint32_t sadbe_spi;		// network byte order
	uint32_t sadbe_aux_spi;		// network byte order
	sadb_replay sadbe_replay;
	// The blocks as the request gave them: {u16, u16 key bits, key},
	// {u32 byte count, bytes}, {u16, u16 key bits, key}.
	sadb_block sadbe_key_auth, sadbe_iv, sadbe_key_enc;
	sadb_block repinfo;		// replication information for the backup
	uint32_t rep_word;
	// The end points as socket-address blobs of either family.
	uint8_t sadbe_src[SADB_ADDR_MAX];
	uint8_t src_len;
	uint8_t sadbe_dst[SADB_ADDR_MAX];
	uint8_t dst_len;
	char sadbe_ifd_name[SADB_DEVNAME_MAX];
	char sadbe_backup_ifd_name[SADB_DEVNAME_MAX];
	bool unbound;			// unbound from its family (the record saw kind 1)
	uint32_t sadbe_seq_snapshot;	// the unit's sequence number when added
	// Place in its head's children, and the head's list (oldest first).
	struct {
		ipsec_sadb_entry *next;
		ipsec_sadb_entry **pprev;
	} sadbe_sibling;
	struct {
		ipsec_sadb_entry *first;
		ipsec_sadb_entry **last;
	} sadbe_children;
	ipsec_sadb_entry *sadbe_head;	// a child's head; null in a head
	rts_ifstate *sadbe_ifstate;	// the SA's record in the ifstate queue
	// Place in its inbound SPI bucket (inbound SAs only).
	struct {
		ipsec_sadb_entry *next;
		ipsec_sadb_entry **pprev;
	} sadbe_hash_link;
	// The database's reference while the SA is in it, and one for each
	// packet record holding it: a deleted SA's keys go at once, the entry
	// with its last reference.
	volatile u_int refcnt;
	// Another database's SA seen as an entry keeps that database's
	// reference rule; null for this database's own.
	const struct sadb_refs *refs;
};

struct sadb_refs {
	void (*hold)(ipsec_sadb_entry *sa);
	void (*release)(ipsec_sadb_entry *sa);
};

// One more reference on the SA, and letting one go (from any context).
void ipsec_sadb_hold(ipsec_sadb_entry *sa);
void ipsec_sadb_release(ipsec_sadb_entry *sa);

// An SA request as the routing socket fills it from a type-41 message.
// Pointers point into the request; lengths without any NUL.
struct ipsec_sadb_req {
	uint16_t sa_index;
	uint32_t ifl_index;
	uint32_t word40;
	uint32_t subunit;
	uint8_t af;
	uint8_t ttl;
	uint8_t seq_wanted;
	uint16_t satype;
	uint16_t mode;
	uint16_t direction;
	uint16_t proto;
	uint32_t spi;			// host byte order
	uint32_t aux_spi;		// host byte order
	uint32_t replay;		// window in bytes
	const uint8_t *auth_key;
	uint16_t auth_len;
	const uint8_t *iv;
	uint16_t iv_len;
	const uint8_t *enc_key;
	uint16_t enc_len;
	const uint8_t *src;
	uint8_t src_len;
	const uint8_t *dst;
	uint8_t dst_len;
	const char *devname;
	uint8_t devname_len;
	const char *backup_devname;
	uint8_t backup_devname_len;
	const uint8_t *repinfo;
	uint16_t repinfo_len;
	uint8_t rep_byte;
};

// Operations 1 add, 2 change, 3 delete, 4 get, 5 get-next of an SA. An
// SA is found by its index when one is given, else by name (name_len
// bytes, no NUL) in the request's direction (inbound 1, outbound anything
// else) and SPI (a request without an SPI, or none, takes the first of
// that name); a get-next without a name walks the index table. Adds take
// the request's SA index, or a free one for index 0. Errors: 22 bad name,
// request or operation, 17 SA, inbound SPI or index taken, 2 no such SA,
// 12 no memory; an add, get or get-next returns the SA in *out. A failed
// request leaves the database as it was.
[[nodiscard]] int ipsec_sadb_request(int op, uint16_t sa_index, uint32_t name_len,
    const char *name, const ipsec_sadb_req *rq, ipsec_sadb_entry **out);

// The inbound SA of an SPI (network order, as the packet carries it) and
// protocol (50, 51); with a destination socket address, an SA that names
// a destination must name that one. Null when none.
ipsec_sadb_entry *ipsec_sadb_inbound_lookup(uint32_t spi, uint8_t proto,
    const uint8_t *dst = nullptr);
ipsec_sadb_entry *ipsec6_sadb_inbound_lookup(uint32_t spi, uint8_t proto);

// The outbound SA a socket binding of this name (NUL padded, at most
// SADB_NAME_MAX bytes) uses: the first of that name not inbound, or null.
ipsec_sadb_entry *ipsec_sadb_outbound(const char *name);

// The SA's debug text (type, mode, direction, index, device, SPIs, key
// presence and lengths, addresses, replay window) through the IPsec log
// gate at debug level; key bytes are never printed.
void ipsec_sadb_dump_sa_entry(const ipsec_sadb_entry *sa);
// The same text of a request, headed by label (the SA's name; "?" for none).
void ipsec_sadb_dump_sa_request(const ipsec_sadb_req *rq, const char *label);

// The SA with the smallest valid index above index, or null.
ipsec_sadb_entry *ipsec_getnext_sadb(uint16_t index);

// The family the SA is bound to: its logical interface's IPv4 family,
// looked up now; null when unbound or the interface is gone.
iff *sadbe_iff(const ipsec_sadb_entry *sa);

// The SA with the given index, or null.
ipsec_sadb_entry *ipsec_sadb_by_index(uint16_t sa_index);

// Unbinds the SA from its family (the family left): a kind-1 change.
void ipsec_sadb_unbind(ipsec_sadb_entry *sa);

// Index table of the SAs; an index stays taken until the SA's ifstate
// record releases it (the routing socket's free method).
extern ift sadb_iftable;
// The heads by name, inbound (direction 1) and the rest.
extern patroot sadb_in_name_tree_root, sadb_out_name_tree_root;

// The routing socket's side, installed at its start-up: the reports to
// listeners and the SA's ifstate record. Absent hooks: the database
// releases an index itself at the delete.
struct sadb_report_hooks {
	void (*report)(ipsec_sadb_entry *sa, int op);
	void (*ifstate_attach)(ipsec_sadb_entry *sa);
	void (*ifstate_detach)(ipsec_sadb_entry *sa);
	void (*ifstate_change)(ipsec_sadb_entry *sa, int kind);
};
extern const sadb_report_hooks *sadb_reports;

void sadb_attach(ipsec_sadb_entry *sa);
void sadb_detach(ipsec_sadb_entry *sa);
void sadb_change(ipsec_sadb_entry *sa, int kind);

// The IPsec services family's next-hop update of an SA (op 1 add, 3
// delete; 0 or an error), installed with the encryption-services module;
// null: no SA is bound to such a family.
extern int (*sadb_family_op)(ipsec_sadb_entry *sa, int op);

// The IPsec services units' side of an SA, installed with the
// encryption-services module; null: there is none. seq_snapshot gives a
// unit's carried-over sequence number (the unit, or null to find it by its
// logical-interface index; 0 for none); set_backup_devname stores the
// name of a services device's backup device on it.
struct sadb_services_hooks {
	uint32_t (*seq_snapshot)(ifl *l, uint32_t ifl_index);
	void (*set_backup_devname)(ifd *d, const char *name);
};
extern const sadb_services_hooks *sadb_services;

// Stores the SA's backup device name on its services device: the device
// it names, else the one of its logical interface.
void ipsec_sadb_update_backup_ifd_name(const ipsec_sadb_entry *sa);

// The encryption-services module's cookie of an SA (op 1 allocate, 3
// release; 0 or an error), installed by the module; null: SAs get none.
extern int (*sadb_cookies)(ipsec_sadb_entry *sa, int op);

// The database's set-up, once however often it runs; and its module's
// events: load sets it up, unload is refused with 22 (the database cannot
// go), others 45.
void ipsec_sadb_init();
int ipsec_sadb_modevent(struct module *mod, int type, void *arg);

// Deletes every SA, as deletes do (host tests and fuzzing).
void ipsec_sadb_flush();

// Anti-replay window: 1 when sequence seq would be accepted (no change),
// else 0; and recording it: 0 recorded, 1 refused (replayed, too old, 0,
// or the SA's packet count ran out). Check before the ICV is verified,
// update after, so that a forged packet never moves the window.
int ipsec_chkreplay(uint32_t seq, const ipsec_sadb_entry *sa);
int ipsec_updatereplay(uint32_t seq, ipsec_sadb_entry *sa);
// Shifts a big-endian bit string of len bytes left by bits.
void vshiftl(uint8_t *bitmap, uint32_t bits, uint32_t len);

} // namespace kernel
