#pragma once
// The forwarding-engine tag: the packet tag in which a packet carries its
// per-packet state between the routing engine and the forwarding engines.
// Its data crosses to the engines and to sockets (control message 119),
// so the fixed part is pinned; every word is in host order.

#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct rtb;
struct rt;
struct inpcb;

constexpr int MTAG_PFE = 36;
constexpr uint32_t PFE_TAG_MAGIC_SEND = 0x09110114;	// built or refreshed here
constexpr uint32_t PFE_TAG_MAGIC_RECV = 0x09110115;	// arrived from an engine
constexpr uint32_t PFE_TAG_NO_IFL = 0xffffffff;
constexpr uint8_t PFE_TAG_F_DONTROUTE = 0x2;
constexpr uint16_t RSVP_PORT_UDP = 3503;

struct pfe_tag {
	uint32_t pt_magic;
	uint16_t pt_varlen;	// bytes of the variable part after the fixed one
	uint8_t pt_flags;
	uint8_t pt_zero7;
	uint32_t pt_bound_ifl;	// the sender's bound logical interface
	uint32_t pt_cmsg_ifl;	// the one a type-107 message asked for
	uint32_t pt_word16;
	uint32_t pt_word20;	// a refreshed received tag's word 16
	uint32_t pt_word24;
	uint32_t pt_rtbl_idx;	// 0: not set
	uint32_t pt_ip_len;	// the packet's IPv4 total length
};
static_assert(sizeof(pfe_tag) == 36);
static_assert(offsetof(pfe_tag, pt_varlen) == 4 && offsetof(pfe_tag, pt_flags) == 6);
static_assert(offsetof(pfe_tag, pt_bound_ifl) == 8 && offsetof(pfe_tag, pt_cmsg_ifl) == 12);
static_assert(offsetof(pfe_tag, pt_word16) == 16 && offsetof(pfe_tag, pt_word20) == 20);
static_assert(offsetof(pfe_tag, pt_rtbl_idx) == 28 && offsetof(pfe_tag, pt_ip_len) == 32);

// The new-tag defaults: every field 0 but the two interface words.
inline constexpr pfe_tag pfe_tag_new = {0, 0, 0, 0, PFE_TAG_NO_IFL, PFE_TAG_NO_IFL, 0, 0, 0,
    0, 0};

inline pfe_tag *pfe_tag_data(m_tag *t) { return reinterpret_cast<pfe_tag *>(t + 1); }

// The output hooks the platforms whose engines do layer-3 output install:
// ip_output's (dir unused but for its family), ip_fragment's (the IPv4
// header at offset in each fragment of the list) and parse_cmsg_to_mtag's
// for the messages that are not a tag.
void *usp_add_update_pfe_tag(mbuf *m, rtb *table, rt *route, uint32_t flags, inpcb *pcb,
    int family);
void usp_add_update_pfe_tag_in_ip_frag(mbuf *first, int offset);
void usp_parse_cmsg_to_pfe_tag(const uint8_t *cmsg, mbuf *control, mbuf *m,
    const uint8_t *labels, int so_options);
extern void (*ip_cmsg_platform_dependent_pfe_tag_handler)(const uint8_t *cmsg, mbuf *control,
    mbuf *m, const uint8_t *labels, int so_options);
// Installs the three hooks on the platforms that need them (ip_init).
void ip_pfetag_hooks_init();

extern int usp_parse_cmsg_debug, ip_l3_offset_calc_debug;

} // namespace kernel
