#pragma once
// IPv4 on IPsec services interfaces. Each logical interface of an
// encryption-services device is one IPsec tunnel to one peer; its IPv4
// family holds the cookies of the tunnel-mode SAs bound to it and the
// next hops through which traffic is encrypted, decrypted or passed
// through to the card. The SA database binds and unbinds SAs; the
// encryption-services module allocates each SA's cookie through the
// family's cookie list.
//
// Everything here runs under Giant (the request context, the packet
// paths and the tunnel layer's route changes); nothing locks by itself.

#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "sys/types.h"

namespace kernel {

struct ipsec_sadb_entry;
struct if_info;
struct ifa_req;
struct sockaddr;
struct mbuf;
struct rt;
struct rtb;

constexpr uint16_t IPSEC_NO_COOKIE = 0xffff;
// Cookie ids per device; encrypt cookies even, decrypt cookies odd, and
// 2k, 2k+1 the two halves of a pair.
constexpr uint32_t IPSEC_COOKIES_PER_DEV = 2048;
constexpr uint32_t IPSEC_MTU_OVERHEAD = 100;
constexpr uint32_t IPSEC_MTU_DEFAULT = 3900;	// the unit's MTU for a family MTU of 0
constexpr uint32_t IPSEC_MTU_LARGE = 3800;	// above this the family MTU goes as it is
constexpr uint32_t IPSEC_MTU_MIN = 100;
constexpr uint32_t IPSEC_FAMILY_MTU_MIN = 68;
constexpr uint8_t IPSEC_IFL_KIND = 18;
constexpr uint8_t IPSEC_IFL_ENCAPS = 33;
constexpr uint8_t IPSEC_TTL_DEFAULT = 64;
constexpr uint32_t IPSEC_NH_LEN = 176;

// Roles of an IPsec next hop.
enum : uint16_t { IPSEC_ROLE_ENCRYPT = 1, IPSEC_ROLE_DECRYPT = 2, IPSEC_ROLE_CLEAR = 4,
	IPSEC_ROLE_PASS = 8 };
// Family flag bits of the IPsec family.
enum : uint64_t { IPSEC_IFFF_HOSTRT_DOWN = 0x8, IPSEC_IFFF_SA_BOUND = 0x400 };
// Unit flag bits: the tunnel's two down bits.
enum : uint32_t { IPSEC_IFL_DOWN = 0x1, IPSEC_IFL_DOWN2 = 0x100, IPSEC_IFL_DOWN_MASK = 0x101 };

// The family's SA information block, copied byte for byte into the
// family's message (its first byte is its length). Host byte order.
struct ipsec_iff_sa_info {
	uint8_t len;			// 64
	uint8_t pad1[3];
	uint32_t zero4;
	uint8_t one;			// 1
	uint8_t pad9[3];
	char sa_name[32];		// the last SA bound, zero when none
	uint32_t zero44;
	uint32_t fail_count;
	uint32_t fail_count_clear;	// at the last clear
	uint32_t rx_count;
	uint32_t tx_count;		// outbound sequence number
};
static_assert(sizeof(ipsec_iff_sa_info) == 64);
static_assert(offsetof(ipsec_iff_sa_info, sa_name) == 12);
static_assert(offsetof(ipsec_iff_sa_info, fail_count) == 48);
static_assert(offsetof(ipsec_iff_sa_info, tx_count) == 60);
constexpr uint32_t IPSEC_SA_INFO_NAME_OFF = 12;

// One SA's cookie on a family (M_IFFAMILY), kept in ascending cookie id.
struct ipsec_sadb_cookie {
	uint8_t dst[16];		// the SA's IPv4 destination socket address
	uint32_t spi;			// network byte order, as the SA holds it
	ipsec_sadb_cookie *next;
	uint16_t cookie_id;
	uint16_t sa_index;
	uint8_t proto;			// 50 ESP, 51 AH
	uint8_t is_encrypt;		// 1 outbound, 0 inbound
};

// The IPv4 family record of an IPsec services unit (M_IFFAMILY).
struct ipsec_iff {
	in_iff in;
	tunnel_cookie tunnel;		// owner: the unit; callback ipsec_rtchange
	rt *decrypt_rt[2];		// the decrypt routes of the two inbound SAs
	rnh *encrypt_nh;		// outbound SA's encrypt, or the pass-through
	rnh *decrypt_nh[2];
	rnh *family_nh;			// the next hop ipsec_nhrequest hands out
	rnh *crypto_nh;			// type 18: names the outbound SA
	ipsec_sadb_cookie *cookies;
	ipsec_iff_sa_info *sa_info;	// the family's information block
};
static_assert(offsetof(ipsec_iff, in) == 0);

// An IPsec next hop (rnh_alloc2 with room for the tail).
struct ipsec_rnh {
	rnh nh;
	uint8_t dst[16];		// host-route next hops: {16, 2, 0, 0, address}
	uint16_t plen;			// host-route next hops
	uint16_t role;			// IPSEC_ROLE_*
	uint8_t rewrite[20];
	uint8_t decrypt_key[20];	// decrypt next hops: the decrypt route's key
	ipsec_sadb_entry *sa;
	ifl *unit;			// the IPsec services unit
};
static_assert(sizeof(ipsec_rnh) == IPSEC_NH_LEN);

// The crypto next hop (type 18) of an outbound SA.
struct ipsec_crypto_rnh {
	rnh nh;
	rnh *encrypt_nh;
	char sa_name[32];
};

// Rewrite lengths and encrypt/decrypt transform codes.
constexpr uint32_t IPSEC_RW_ENCRYPT = 16, IPSEC_RW_BUNDLE = 20, IPSEC_RW_SHORT = 4;
constexpr uint8_t IPSEC_XFORM_BUNDLE = 5;

// The IPsec services unit (M_IFLOGICAL): the unit, then the tunnel.
struct ipsec_ifl {
	ifl base;
	uint8_t tunnel_addr[32];	// {32, 18, ..., type 131 at 8, 20 at 10}, header at 12
	rtb *transit;			// the route table of the transit index
	rt *decaps_rt;			// the route of ipsec_decaps_add
	uint8_t lladdr[52];		// the configured link address
	uint8_t lladdr_len;
	uint32_t cfg_mtu;
	uint32_t path_mtu;		// from the tunnel layer
	uint8_t down;			// the tunnel layer's last down state
	uint32_t seq_snapshot;		// carried over from a primary device
	// What the unit record here has no field of.
	uint32_t mtu;
	uint64_t bandwidth;
	uint16_t inner_rtb;		// the inner route table's index
	alignas(uint64_t) uint8_t counters[40];	// the unit's counter block (if_traffic)
};

// The outer header's two addresses in the tunnel address.
constexpr uint32_t IPSEC_TUN_HDR = 12;

inline ipsec_iff *
ipsec_iff_of(iff *f)
{
	return reinterpret_cast<ipsec_iff *>(f);
}
inline ipsec_ifl *
ipsec_ifl_of(ifl *l)
{
	return reinterpret_cast<ipsec_ifl *>(l);
}
inline ipsec_rnh *
ipsec_rnh_of(rnh *nh)
{
	return reinterpret_cast<ipsec_rnh *>(nh);
}

extern const iff_procs ipsec_iffprocs;

// Whether f is an IPv4 family of an IPsec services unit.
bool ipsec_iff_is(const iff *f);
// Whether l is an IPsec services unit.
bool ipsec_ifl_is(const ifl *l);

// ----- the family (ipsec_iff.cc)

// Ops 1 add, 2 change, 3 delete; others 45.
[[nodiscard]] int in_ipsec_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// 1 when the family MTU changed.
int in_ipsec_set_family_mtu(ifl *l, iff *f, uint32_t family_mtu);
int if_ipsec_ifchange(iff *f, uint32_t ignored, uint32_t change);
[[nodiscard]] int ipsec_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
rnh *ipsec_nhalloc(iff *f, uint32_t index);
void ipsec_nhfree(rnh *nh);
// A point-to-point tunnel's addresses (ipsec_ifa.cc): ops 1 add, 2
// change flags, 3 delete, 4 get, 5 get-next; others 45.
[[nodiscard]] int ipsec_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// The unit's MTU the family asks for, given a family MTU.
uint32_t in_ipsec_unit_mtu(uint32_t family_mtu);

// ----- cookies, lookups and counters (ipsec_cookie.cc)

[[nodiscard]] int ipsec_if_set_sadb_cookie(iff *f, const ipsec_sadb_entry *sa, int is_encrypt);
int ipsec_if_delete_sadb_cookie(iff *f, const ipsec_sadb_entry *sa, int is_encrypt);
uint16_t ipsec_if_get_sadb_cookie_id(iff *f, const ipsec_sadb_entry *sa, int is_encrypt);
int ipsec_if_get_sadb_cookie_mate(iff *f, int is_encrypt, uint16_t *cookie_id);
ipsec_sadb_entry *ipsec_get_sadb_entry_from_iff(iff *f, uint16_t cookie_id, int is_encrypt);
void ipsec_get_sa_index_from_iff(iff *f, uint16_t *encrypt_cookie, uint16_t *decrypt_cookie);
tunnel_cookie *ipsec_get_tunnel_from_iff(iff *f);

// The engines' counters of one SA pair.
struct ipsec_sa_counters {
	uint32_t fail_count;
	uint32_t rx_count;
	uint32_t tx_count;
};
enum : int { IPSEC_STATS_GET = 4, IPSEC_STATS_GETNEXT = 5, IPSEC_STATS_CLEAR = 6 };
void ipsec_update_iff_sa_info(ifl *l, const ipsec_sa_counters *c, uint16_t encrypt_cookie,
    uint16_t decrypt_cookie, int kind);

// The SA report's replication items: one object-index TLV of five items
// at offset of info (a null info: only the length). The bytes written;
// *type is 1 once written.
constexpr uint32_t IPSEC_REP_ITEMS = 5;
uint32_t ipsec_sadb_rep_info(const ipsec_sadb_entry *sa, if_info *info, uint8_t *type);

// ----- the units (ipsec_ifl.cc)

[[nodiscard]] int ipsec_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// 8 when the unit's MTU changed.
int ipsec_set_mtu(ifl *l, iff *skip, uint32_t mtu, int notify);
// 0, -1 (the same key), 2, 22 or 12.
int ipsec_decaps_add(ifl *l, const uint8_t *hdr);
void ipsec_decaps_delete(ifl *l);
void ipsec_rtchange(tunnel_cookie *c, uint32_t mtu, int down);
void ipsec_copy_seqno_to_backup_ifl(ifl *l, iff *f);
void ipsec_copy_stats_to_backup(ifl *l);
uint32_t ipsec_get_seq_no_snapshot(ifl *l, uint32_t iflindex);
int ipsec_iflinfo(int op, ifl *l, if_info *info, uint32_t pos);
// The MTU the device's media record gives (the word at 8),
// IPSEC_DEV_MTU_NONE when it gives none.
constexpr uint32_t IPSEC_DEV_MTU_NONE = 0xffffffff;
uint32_t ipsec_dev_mtu(const ifd *d);
// Counts an output drop on the device and frees the packet.
void ipsec_dev_drop(ifd *d, mbuf *m);
// The backup device name the SA database stored on a device.
const char *ipsec_backup_devname(const ifd *d);
void ipsec_set_backup_devname(ifd *d, const char *name);

// ----- next hops (ipsec_nh.cc, ipsec_output.cc)

[[nodiscard]] int ipsec_handle_sa_db_op(ipsec_sadb_entry *sa, int op);
[[nodiscard]] int ipsec_encrypt_nh_op(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op);
[[nodiscard]] int ipsec_decrypt_nh_op(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op);
[[nodiscard]] int ipsec_passthru_nh_op(ipsec_sadb_entry *sa, iff *f, uint16_t cookie, int op);
void ipsec_update_ifa_nh(iff *f, int op);
// Transform codes from an SA.
uint8_t ipsec_encrypt_transform(const ipsec_sadb_entry *sa);
uint8_t ipsec_decrypt_transform(const ipsec_sadb_entry *sa);
// The decrypt route's key of an SA: its length in bits and the route word.
uint16_t ipsec_decrypt_key(const ipsec_sadb_entry *sa, uint8_t *key, uint32_t *word);
int ipsec_getrewrite(rnh *nh, int path, void *out);
int in_ipsec_output(rnh *nh, mbuf *m, int flags);
int in_ipsec_moutput(iff *f, mbuf *m, rnh *nh);

// The control input of ESP and AH: a message-too-big (command 5) whose
// quoted packet is a tunnel's own lowers the tracker's path MTU. arg is
// the ICMP layer's icmp_ctlparam.
void es_ipsec_ctlinput(int cmd, sockaddr *dst, void *arg);

// What the encryption-services module does for the family, installed
// by the module when it loads; null hooks do nothing.
struct ipsec_es_hooks {
	// Closes the card's channel of a cookie of the unit.
	void (*remove_channel)(ifl *l, uint16_t cookie, int is_encrypt);
	// Gives the SA's cookie back to its device's allocator.
	void (*remove_cookie)(ipsec_sadb_entry *sa);
};
extern const ipsec_es_hooks *ipsec_es;

// The replicated next-hop indexes of the request being served (sub-type
// slot of its items), 0 when none: set by the SA message's handler.
uint32_t ipsec_rep_nhindex(uint32_t slot);

} // namespace kernel
