#pragma once
// The generic device and unit configuration of engine-backed devices:
// what media modules call from their configuration methods.

#include "netpfe/if/if_pfe_ctx.h"

#include <initializer_list>

namespace kernel {

// The media record of a configuration request as this layer reads it
// (the head of the routing socket's 92-byte record).
struct if_pfe_media {
	uint64_t pm_speed;
	uint32_t pm_mtu;
	uint8_t pm_physsel;
	uint8_t pm_clocksel;
	uint8_t pm_linksel;
	uint8_t pm_class;
	uint8_t pm_linktype;
	uint8_t pm_link;	// the encapsulation
	uint8_t pm_hdrlen;
	uint8_t pm_pad;
	uint16_t pm_linkflags;
	uint16_t pm_porttype;
	uint16_t pm_pictype;
	uint16_t pm_uphold;
	uint16_t pm_downhold;
	uint16_t pm_pad2;
} __attribute__((packed));
static_assert(sizeof(if_pfe_media) == 32);
static_assert(offsetof(if_pfe_media, pm_mtu) == 8);
static_assert(offsetof(if_pfe_media, pm_linkflags) == 20);
static_assert(offsetof(if_pfe_media, pm_uphold) == 26);
constexpr uint32_t IF_PFE_MEDIA_REC_LEN = 92;

struct if_pfe_ifd_config_req {
	const if_pfe_media *media;	// null: none
	const uint8_t *ka;		// keepalive record, or null
	uint32_t ka_len;
	if_tlv_block tlv;
	bool has_tlv;
	uint32_t flags;			// the new device flags
	uint32_t cfgword;		// 0: unchanged
};

struct if_pfe_ifl_config_req {
	if_tlv_block tlv;
	bool has_tlv;
	uint32_t flags;
};

// Reads a routing-socket device or unit message into a request; EINVAL
// when its media record is shorter than the fields read.
[[nodiscard]] int if_pfe_ifd_config_req_decode(const void *msg, if_pfe_ifd_config_req *rq);
[[nodiscard]] int if_pfe_ifl_config_req_decode(const void *msg, if_pfe_ifl_config_req *rq);

// "xx-F/P/N" (any prefix up to the first '-'): the FPC and PIC slots and
// the port; false for another form.
bool if_pfe_name_location(int namelen, const char *name, uint32_t *fpc, uint32_t *pic,
    uint32_t *port);

// Whether an add request's FPC slot is below the router's and its PIC
// slot below 4; a bad one is logged as "<module>: Add attempted with bad
// nic|pic N".
bool if_pfe_add_location_ok(const char *module, uint32_t fpc, uint32_t pic);
// The common front of a media module's device add: the name's length,
// the request decoded with its media record, and the location read from
// the name's first loclen bytes with a port at most port_max and its
// slots checked (logged under module). EINVAL, or the decode's error.
[[nodiscard]] int if_pfe_media_add_request(int namelen, const char *name, int loclen,
    const void *rq, const char *module, uint32_t port_max, if_pfe_ifd_config_req *r,
    uint32_t *fpc, uint32_t *pic, uint32_t *port);
// A zeroed device (M_DEVBUF) with its name, location, types and present
// in hardware; null without memory.
ifd *if_pfe_ifd_new(const char *name, int namelen, uint32_t fpc, uint32_t pic, uint32_t port,
    uint16_t porttype, uint16_t pictype);

// The device's masks: the flags the configuration applies.
uint32_t if_pfe_ifd_flag_mask();

[[nodiscard]] int if_pfe_ifdconfig_change(ifd *d, const void *caller,
    const if_pfe_ifd_config_req *rq);
// Linkflags 0x0010 per-unit, 0x0400 shared, 0x4000 hierarchical
// scheduling: whether the device may have it.
inline constexpr uint16_t IFD_LF_UNIT_SCHED = 0x0010, IFD_LF_SHARED_SCHED = 0x0400,
			  IFD_LF_HIER_SCHED = 0x4000;
bool if_pfe_check_scheduler_legal(const ifd *d);
bool if_pfe_check_shared_scheduler_legal(const ifd *d);
bool if_pfe_check_hier_scheduler_legal(const ifd *d);
bool if_pfe_check_encap_legal(const ifd *d, uint16_t encaps, char *name_out, size_t len);
bool if_pfe_pic_is_multistream(uint16_t porttype);
bool if_pfe_ifd_mtu_invalid(const ifd *d, uint32_t mtu);
uint32_t vlx_ifd_max_mtu_multi_stream();

// Keepalive parameters of a device: the request's keepalive record (a
// link-level address record: byte 0 its length, byte 9 its name length,
// the keepalive structure after the 12-byte head and the name) is saved
// in the device's context and its structure handed to the media's
// configuration function; without a record the function is told of none
// and the saved record goes. EINVAL for a record shorter than min_length
// or than its own head and name, or a device without context; ENOMEM.
using if_pfe_ka_config_t = int (*)(ifd *d, void *unused, const uint8_t *ka);
[[nodiscard]] int if_pfe_set_ka_func(ifd *d, const uint8_t *ka, uint32_t ka_len,
    if_pfe_ka_config_t config, uint32_t min_length);
inline constexpr uint32_t IF_PFE_KA_REC_MAX = 256;

// Units: the forwarding extension, and the generic unit configuration
// (queue statistics, then the option TLVs).
[[nodiscard]] int if_pfe_ifl_add(ifl *l);
int if_pfe_iflconfig_delete(ifl *l);
[[nodiscard]] int if_pfe_iflconfig_change(ifd *d, ifl *l, const if_pfe_ifl_config_req *rq);
// The engine-level unit method of media modules that keep nothing of
// their own per unit: add and change (1, 2) through the generic change,
// delete (3), 4 nothing, others EOPNOTSUPP.
[[nodiscard]] int if_pfe_generic_iflconfig(ifl *l, int op, const void *rq);
// The engine-level device method of the same modules: 1 EINVAL, 2 the
// generic change, 3 their own delete, 4 nothing, others EOPNOTSUPP.
[[nodiscard]] int if_pfe_generic_ifdconfig(ifd *d, int op, const void *rq, int (*del)(ifd *d));
// A media module's attach: its n name prefixes, each a creator of c with
// the one creator function, then its message block (none when null).
// Once attached a second call does nothing; a prefix refused undoes the
// ones taken before it, so a later attach can try again.
[[nodiscard]] int if_pfe_media_register(ifd_creator *c, const char *const *prefixes, size_t n,
    int (*create)(ifd *, int, int, const char *, const void *, ifd **),
    const if_pfe_msg_entry *block);

// Devices leaving: EBUSY with units; otherwise detached and freed with
// their context.
[[nodiscard]] int if_pfe_ifdconfig_delete(ifd *d);
void if_pfe_ifd_remove(ifd *d, int forced);
void if_pfe_disconnect_walker(void *arg, ifd *d);
void if_pfe_disconnect_fpc(void *slot, ifd *d);
void if_pfe_disconnect_all();
// Installs the disconnect behind the router system call's command 1.
void if_pfe_disconnect_hook_init(void *);
bool if_pfe_if_hw_present(const ifd *d);

} // namespace kernel
