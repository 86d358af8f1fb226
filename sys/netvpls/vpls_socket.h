#pragma once
// Raw sockets of the VPLS family: daemons send frames into instances and
// receive the IPv4 packets the instances' L3 intercept hands them.

#include "sys/socket.h"
#include "sys/types.h"

namespace kernel {

struct domain;
struct ifl;
struct ifqueue;
struct itable16;
struct mbuf;
struct protosw;
struct pr_usrreqs;
struct socket;
struct sockopt;
struct vrtb;

// Socket options (4-byte integer values).
enum : int {
	VPLS_SO_L2INFO = 22,
	VPLS_SO_ALL_TABLES = 23,
	VPLS_SO_TABLE = 24,
	VPLS_SO_KIND = 25,
	VPLS_SO_PROTO = 26,
	VPLS_SO_ADD_TABLE = 27,
	VPLS_SO_DEL_TABLE = 28,
};

// PCB flag word.
enum : uint32_t { VPLS_PCB_L2INFO = 0x1, VPLS_PCB_ALL_TABLES = 0x2 };

// Control message types (level 0).
enum : int { VPLS_CMSG_SEND = 21, VPLS_CMSG_L2INFO = 22 };

// The data of a send control message, as the daemon lays it out.
struct vpls_cmsg_send_data {
	uint32_t rcv_ifl_index;	// the receiving unit the frame is to carry
	uint32_t out_ifl_index;	// the unit to send the frame out of
	uint8_t flood;		// 0x1 or 0x2: flood with a cookie (0x2: kind 2)
	uint8_t inject;		// nonzero: into the VPLS input instead
	uint16_t table_index;	// injection without a receiving unit
	uint8_t reserved;
	uint8_t overwrite_smac;	// nonzero: the device's MAC becomes the source
	uint8_t pad[2];
};
static_assert(offsetof(vpls_cmsg_send_data, flood) == 8);
static_assert(offsetof(vpls_cmsg_send_data, table_index) == 10);
static_assert(offsetof(vpls_cmsg_send_data, overwrite_smac) == 13);
static_assert(sizeof(vpls_cmsg_send_data) == 16);
constexpr uint32_t VPLS_CMSG_SEND_MINLEN = sizeof(cmsghdr) + sizeof(vpls_cmsg_send_data);
static_assert(VPLS_CMSG_SEND_MINLEN == 28);

enum : uint8_t { VPLS_FLOOD_KIND1 = 0x1, VPLS_FLOOD_KIND2 = 0x2 };

// The layer-2 information tag the L3 intercept attaches to a frame.
constexpr int VPLS_L2_INFO_TAG = 46;
struct vpls_l2_info_tag {
	uint32_t rcv_ifl_index;
	uint16_t l2_len;	// 8, or 10 for a doubly tagged frame
	uint8_t one;
	uint8_t zero;
	uint8_t l2[10];		// VLAN control field(s), then the source MAC
} __attribute__((packed));
static_assert(sizeof(vpls_l2_info_tag) == 18);

// The flood tag a flooded frame carries to the device.
constexpr int VPLS_FLOOD_TAG = 47;
constexpr uint32_t VPLS_FLOOD_TAG_VALUE = 35;
constexpr int32_t VPLS_FLOOD_MFLAGS = 0x480;

struct vpls_pcb {
	vpls_pcb *vp_next;
	vpls_pcb **vp_prevp;
	socket *vp_socket;
	uint32_t vp_flags;
	uint32_t vp_table;
	uint32_t vp_kind;
	uint32_t vp_proto;
	itable16 *vpls_vpn_interests;	// table indexes; made on first use
	uint32_t vp_interest_count;
};

extern vpls_pcb *vpls_cb_list;
extern domain vplsdomain;
extern protosw vplssw[1];
extern pr_usrreqs vpls_usrreqs;

// ----- control messages: 0 (all fields 0 without a send message) or -1
// for a malformed chain or a short send message; the last one wins.
[[nodiscard]] int parse_vpls_control(mbuf *control, vpls_cmsg_send_data *out);
// The same over a flat buffer (what the chain walk uses).
[[nodiscard]] int parse_vpls_control_bytes(const uint8_t *buf, size_t len,
    vpls_cmsg_send_data *out);

// ----- sending
[[nodiscard]] int vpls_output(socket *so, mbuf *m, mbuf *control);
// Null when the cookie cannot be had (the frame is then released).
mbuf *vpls_prepend_mcast_cookie(mbuf *m, vrtb *t, int kind, ifl *l);

// ----- delivering: 1 when a socket took the frame (it is then consumed).
int vpls_proto_input(mbuf *m, uint32_t kind, const uint8_t *key);
mbuf *vpls_savecontrol(const vpls_pcb *pcb, mbuf *m);
bool match_vp_rtbl_index(int af, const vpls_pcb *pcb, uint16_t table_index, int match_type,
    uint32_t flags);
bool match_rtb_in_vpn_interests(const vpls_pcb *pcb, uint16_t table_index);

// ----- interest set
void vpls_vpn_table_insert(vpls_pcb *pcb, uint16_t index);
void vpls_vpn_table_delete(vpls_pcb *pcb, uint16_t index);
void vpls_clear_snoop_on_rtb(vrtb *t);
void vpls_clear_snoop_flags(vpls_pcb *pcb);

[[nodiscard]] int vpls_ctloutput(socket *so, sockopt *sopt);

// ----- input queue and start-up
int vpls_recv_input(mbuf *m);
void vpls_intr(mbuf *m);
extern ifqueue vpls_intrq;
extern int vpls_max_intr_pkts;
void vpls_init();
void vpls_domain_init();

} // namespace kernel
