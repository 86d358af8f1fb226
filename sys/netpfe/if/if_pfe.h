#pragma once
// Interface state to forwarding engines: the IF-management messages (IPC
// type 3) that tell an engine about devices, logical units, their
// families and addresses, and the interface slots of the engine class's
// update vector that send them, device before unit before family before
// address.
//
// Builders return 0 (also when the peer does not take the message), ENOMEM
// when no message could be had, or the send result. Payloads are
// big-endian and zero-filled; the peer layer frees every built message.

#include "netpfe/peer/pfe_peer.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;

// IF-management subtypes.
enum : uint16_t {
	IFM_IFD_ADD = 3, IFM_IFD_REMOVE = 4, IFM_IFD_MUP = 8, IFM_IFD_MDOWN = 9,
	IFM_IFD_CONFIG = 11, IFM_IFD_FCONFIG = 12, IFM_IFD_MCONFIG = 13, IFM_IFD_BCONFIG = 14,
	IFM_IFD_ACONFIG = 15,
	IFM_IFL_ADD = 23, IFM_IFL_REMOVE = 24, IFM_IFL_ADDR_ADD = 29, IFM_IFL_ADDR_DELETE = 30,
	IFM_IFL_CONFIG_FLAGS = 33, IFM_IFL_CONFIG_ENCAP = 34, IFM_IFL_FAMILY_ADD = 35,
	IFM_IFL_FAMILY_DELETE = 36, IFM_IFL_FAMILY_CHANGE = 37, IFM_IFL_MADDR_ADD = 31,
	IFM_IFL_MULTIPOINT_ADD = 80, IFM_IFL_MULTIPOINT_DELETE = 81, IFM_IFL_CHANNEL_ADD = 97,
	IFM_IFL_CHANNEL_DELETE = 98, IFM_ES_CHANNEL_ADD = 107, IFM_ES_CHANNEL_DELETE = 108,
	IFM_IFL_ALIAS_ADD = 129, IFM_IFL_ALIAS_DELETE = 130, IFM_IFL_FILTER_DOT_LOCAL = 166,
	IFM_REDIRECT_CONTROL = 58,
};

// Payload sizes.
inline constexpr uint32_t IFM_IFD_ADD_LEN = 116;
inline constexpr uint32_t IFM_IFD_CONFIG_LEN = 124;
inline constexpr uint32_t IFM_IFD_MCONFIG_LEN = 36;
inline constexpr uint32_t IFM_IFL_ADD_LEN = 32;
inline constexpr uint32_t IFM_IFL_ADDR_LEN = 52;
inline constexpr uint32_t IFM_IFL_FAMILY_LEN = 96;
inline constexpr uint32_t IFM_PREFIX_MAX = 20;
inline constexpr uint32_t IFM_IFD_ACONFIG_LEN = 72;
inline constexpr uint32_t IFM_IFL_MADDR_LEN = 76;

// The device flag word an engine is sent.
inline constexpr uint32_t IFD_PFE_FLAG_MASK = 0x26808f0e;
// Pending device change flags a device slot reads.
enum : uint32_t {
	IFD_PFE_CHG_MEDIA_SPECIFIC = 0x01, IFD_PFE_CHG_FLAGS = 0x02, IFD_PFE_CHG_MEDIA = 0x04,
	IFD_PFE_CHG_ALARM = 0x08, IFD_PFE_CHG_PEERS = 0x10, IFD_PFE_CHG_FULL = 0x0e,
};

// Which peers a device's messages address.
uint16_t get_peer_index_by_pic_type(const ifd *d);
uint8_t get_peer_class_mask(const ifd *d, const pfe_peer *peer);
// 0 when the device may be sent messages, ENOENT without one.
[[nodiscard]] int if_pfe_msg_ifd_present(const ifd *d);
// The engine's family code of an address family.
uint16_t if_pfe_family(int af);

// Device messages.
[[nodiscard]] int if_msg_ifd_add(ifd *d, pfe_peer *peer, uint32_t add_flags);
[[nodiscard]] int if_msg_ifd_remove_peer_slot(pfe_peer *peer, uint32_t devindex, uint16_t key);
[[nodiscard]] int if_msg_ifd_config(ifd *d, uint32_t flags, pfe_peer *peer);
[[nodiscard]] int if_msg_ifd_fconfig(ifd *d, uint32_t flags, pfe_peer *peer);
[[nodiscard]] int if_msg_ifd_mconfig(ifd *d, pfe_peer *peer);
[[nodiscard]] int if_msg_ifd_mup_resync(ifd *d, pfe_peer *peer);
[[nodiscard]] int if_msg_ifd_mdown_resync(ifd *d, pfe_peer *peer);
// Media up or down, unless the peer itself reported the state (the
// originator's type and index).
[[nodiscard]] int if_pfe_ifd_mstate_update(ifd *d, pfe_peer *peer, uint32_t otype,
    uint32_t oindex);

// Unit, family and address messages.
[[nodiscard]] int if_msg_ifl_add(ifl *l, pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_remove(uint32_t iflindex, uint16_t fpc, uint16_t pic,
    pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_config_flags(ifl *l, uint32_t flags, pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_config_encap(ifl *l, uint32_t mtu, uint16_t flags, uint8_t type,
    uint8_t encaps, pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_family_add(iff *f, pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_family_change(iff *f, pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_family_delete(uint32_t iflindex, uint16_t fpc, uint16_t pic,
    pfe_peer *peer, int af, uint16_t family_word);
// Prefix lengths in bits; a prefix longer than 20 bytes sends nothing.
[[nodiscard]] int if_msg_ifl_addr_add(ifl *l, int af, const uint8_t *local, uint16_t local_len,
    const uint8_t *dest, uint16_t dest_len, uint16_t flags, pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_addr_delete(uint32_t iflindex, uint16_t fpc, uint16_t pic, int af,
    const uint8_t *local, uint16_t local_len, const uint8_t *dest, uint16_t dest_len,
    uint16_t flags, pfe_peer *peer);
// Parts: 0x01 flags, 0x02 link-level address, 0x08 encapsulation.
void if_pfe_ifl_addr_add(ifl *l, uint32_t parts, pfe_peer *peer, int force);

// Device alarm address (record {u8 length, u8 family, data}; 22 for one
// of 64 bytes or more) and the six CoS words.
[[nodiscard]] int if_msg_ifd_aconfig(ifd *d, const uint8_t *addr, pfe_peer *peer);
[[nodiscard]] int if_msg_ifd_bconfig(ifd *d, const uint32_t words[6], pfe_peer *peer);
// The CoS words of the device's option record, for the port types that
// take them (media modules' device-update methods call it).
[[nodiscard]] int if_pfe_ifd_update_cos(ifd *d, pfe_peer *peer);
// New device flags to every active engine at once.
[[nodiscard]] int if_pfe_ifd_fconfig_all(ifd *d, uint32_t flags);

// Unit link-level address or rewrite, at most 64 bytes.
[[nodiscard]] int if_msg_ifl_maddr_add(ifl *l, uint8_t family, uint8_t len, uint16_t value,
    const uint8_t *addr, pfe_peer *peer);
// Alias channels (subtype 129 add, 130 delete; others 22).
[[nodiscard]] int if_msg_ifl_alias_update(uint32_t old_index, uint32_t new_index, uint16_t fpc,
    uint16_t pic, uint16_t subtype, pfe_peer *peer);
// Multipoint entries, channels and encryption-service channels.
[[nodiscard]] int if_msg_ifl_multipoint_add(uint16_t fpc, uint32_t iflindex, uint32_t vpci,
    pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_multipoint_delete(uint16_t fpc, uint32_t iflindex, uint32_t vpci,
    pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_channel_add(ifl *l, uint32_t channel, ifl *target, pfe_peer *peer);
// The same with the second index given (a services alias or unit index).
[[nodiscard]] int if_msg_ifl_channel_add_index(ifl *l, uint32_t channel, uint32_t second,
    pfe_peer *peer);
[[nodiscard]] int if_msg_ifl_channel_delete(uint32_t iflindex, uint32_t channel,
    uint32_t target, pfe_peer *peer, uint16_t key, uint16_t devindex);
[[nodiscard]] int if_msg_es_ifl_channel_add(ifl *l, uint16_t channel, ifl *encap,
    pfe_peer *peer);
[[nodiscard]] int if_msg_es_ifl_channel_delete(uint32_t iflindex, uint16_t channel,
    pfe_peer *peer, uint16_t key);
[[nodiscard]] int if_ggsn_dot_local_ifl(ifl *l, pfe_peer *peer);

// The IPv4 send-redirects setting to the peers whose rule takes it
// unbound (entry 0 of the system-configuration vector).
[[nodiscard]] int if_msg_redirect_control(pfe_peer *peer);

// The ATM media's closing of a deleted circuit or path at its PIC (0 when
// closed, and the record is consumed); null without ATM media, when
// nothing is open at a PIC.
struct rts_ifvc_del_ident;
struct rts_ifvp_del_ident;
extern int (*if_pfe_atm_ifvc_delete_hook)(pfe_peer *peer, const rts_ifvc_del_ident *del);
extern int (*if_pfe_atm_ifvp_delete_hook)(pfe_peer *peer, const rts_ifvp_del_ident *del);

// The device slot's body: 0 or an error number.
[[nodiscard]] int ifd_pfe_update_ifstate(pfe_peer *peer, int op, void *record, void *object);

} // namespace kernel
