#pragma once
// Socket SA bindings: a routing daemon binds SA names of the database to
// its socket (socket option 0x1021), so that the socket's traffic to a
// peer, route table or interface leaves through the outbound SA of that
// name and is delivered only when it arrived through the inbound SA of the
// same name. Packets carry two tags between the layers: the socket that
// sent them and the SA that processed them on input.

#include "sys/types.h"

namespace kernel {

struct ipsec_sadb_entry;
struct ipsec_so_sainfo;
struct mbuf;
struct socket;

// Binding flags: the low three bits say what the key holds; all three
// ask for the automatic key (see ipsec_sainfo_key).
enum : uint16_t {
	SAINFO_IFL = 0x01,
	SAINFO_RTBL = 0x02,
	SAINFO_ADDR = 0x04,
	SAINFO_AUTO = 0x07,
	SAINFO_NAME_CHECK = 0x08,	// the name must be an outbound SA's
	SAINFO_IN_USE = 0x10,
	SAINFO_CLEAR_OK = 0x20,		// traffic with no binding goes in clear
};

// A binding's key, compared as 24 bytes.
struct sainfo_key {
	uint32_t ifl;
	uint16_t rtbl;
	uint16_t spare;
	uint8_t addr[16];		// IPv4: 4 bytes, the rest 0
};
static_assert(sizeof(sainfo_key) == 24);

// The value of socket option 0x1021 (level 0xffff).
enum : uint16_t { SAINFO_OP_ADD = 1, SAINFO_OP_DELETE = 2, SAINFO_OP_DELETE_ALL = 3 };
struct ipsec_sainfo_req {
	uint16_t op;
	uint16_t flags;
	sainfo_key key;
	char name[32];			// NUL padded
};
static_assert(sizeof(ipsec_sainfo_req) == 60);

// One binding: a node of the socket's tree.
struct sainfo {
	sainfo *sainfo_node;		// the tree's link: the next in key order
	sainfo_key key;
	char name[32];
	uint32_t refcnt;
};

// Installs the socket layer's hooks (start-up; host tests call it).
void ipsec_sainfo_attach(void *);

// The option's handler (the socket layer's ipsec_set_sainfo_in_sock):
// 0, 12 or 22.
int ipsec_sainfo_set(struct socket *so, const ipsec_sainfo_req *req);

// The key of a packet: peer is the destination on output and the source
// on input, local the other; addresses as their family's bytes (4 or 16).
void ipsec_sainfo_key(sainfo_key *key, uint16_t flags, int af, const uint8_t *peer,
    const uint8_t *local, const uint8_t *dst, uint32_t ifl, uint16_t rtbl);

// The outbound SA (an ipsec_sadb_entry) of a packet of the socket
// (addresses as in ipsec_sainfo_key), or null; *allowed says whether the
// packet may go (protected when an SA is returned, in clear otherwise).
void *ipsec_find_sa_in_so(void *so, const uint8_t *src, const uint8_t *dst, uint32_t ifl,
    uint16_t rtbl, int *allowed);

// Whether a received packet may be delivered to the socket: 1 or 0. The
// packet's SA tag says which SA it came through, if any; ip is its IP
// header (the TCP flags of a refused IPv4 TCP packet are logged).
int ipsec_is_inbound_pkt_valid(mbuf *m, struct socket *so, const uint8_t *src, const uint8_t *dst,
    uint32_t ifl, uint16_t rtbl);

// Copies the listening socket's binding of the key to an accepted socket.
void ipsec_copy_sainfo(struct socket *head, struct socket *so, const sainfo_key *key);

// The two packet tags: the sending socket (42) and the processing SA (43).
// Setting a tag already present leaves it; setting null removes it.
enum : int { IPSEC_TAG_SOCKET = 42, IPSEC_TAG_SA = 43 };
void *ipsec_set_aux(mbuf *m, void *p, int type);
void *ipsec_get_aux(mbuf *m, int type);
// Tags the packet with its sending socket when the socket has bindings
// (null removes the tag): 0 when the tag could not be made, else 1.
int ipsec_set_so_in_mbuf(mbuf *m, void *so);
void *ipsec_get_so_from_mbuf(mbuf *m);
// A new SA record takes a reference on its SA, let go when the record is
// freed; a copied packet's record takes its own.
ipsec_sadb_entry *ipsec_set_sa_in_mbuf(mbuf *m, ipsec_sadb_entry *sa);
ipsec_sadb_entry *ipsec_get_sa_from_mbuf(mbuf *m);

} // namespace kernel
