#pragma once
// The Ethernet attach layer: what makes an interface device an Ethernet
// device (its link-level address records, its 802 destination filter and
// its input method), the demultiplexer that hands received frames to the
// protocol inputs by Ethernet type, and the send path back to the device.
//
// Protocol inputs join the demultiplexer at run time:
//
//	static const ether_input_reg tnp_reg = {
//		ETHERTYPE_TNP, AF_TNP, ETHER_IN_NETISR, nullptr, NETISR_TNP};
//	int error = ether_register_input(&tnp_reg);
//
// A registration names one Ethernet type. The input is reached only for
// frames of that type on a logical interface that has a family of `af`
// (0: no family needed). A function input gets the frame with its link
// header (or without it under ETHER_IN_STRIP) and owns it from then on; a
// netisr input has the frame queued on that netisr with the link header
// kept and the header length in the packet header's first protocol word.
//
// Sending: ether_send() puts the link header in front of a payload and
// hands the frame to the device's output method; ether_output_frame()
// sends a frame that already has its header. Both consume the packet.
//
// Registrations change under the network stack's lock; ether_input reads
// the table without a lock (an entry is filled before it is published).

#include "net/ether/ethernet.h"
#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

// ----- link-level address records

constexpr uint8_t AF_LINK_SDL = 18;	// family of link-level addresses
constexpr uint8_t IFT_ETHER = 6;	// interface type in the record
constexpr uint8_t IFM_ETHER = 3;	// media type of an Ethernet device
constexpr uint16_t IFE_ETHER = 1;	// device encapsulation of Ethernet
constexpr int SDL_HEAD_LEN = 12;	// the record's head before name and address

// {length, family, 0, ifl index, type, name length, address length,
// selector length}, then the name and the address.
struct sockaddr_dl {
	uint8_t sdl_len;
	uint8_t sdl_family;
	uint16_t sdl_zero;
	uint32_t sdl_index;
	uint8_t sdl_type;
	uint8_t sdl_nlen;
	uint8_t sdl_alen;
	uint8_t sdl_slen;
	uint8_t sdl_data[ETHER_ADDR_LEN];
} __attribute__((packed));
static_assert(sizeof(sockaddr_dl) == 18);
static_assert(offsetof(sockaddr_dl, sdl_index) == 4);
static_assert(offsetof(sockaddr_dl, sdl_type) == 8);
static_assert(offsetof(sockaddr_dl, sdl_nlen) == 9);
static_assert(offsetof(sockaddr_dl, sdl_alen) == 10);
static_assert(offsetof(sockaddr_dl, sdl_data) == SDL_HEAD_LEN);

// The 18-byte record of an Ethernet address (no name).
void ether_sdl_init(sockaddr_dl *sdl, const uint8_t *addr);

// Checks a link-level address record of len bytes from a configuration
// request: at least 18 bytes, family 18, address length 6, and the name
// and the address inside the record. On success *addr points at the
// address. EINVAL otherwise.
[[nodiscard]] int ether_lladdr_check(const uint8_t *rec, uint32_t len, const uint8_t **addr);

// ----- device configuration requests

// The head of the routing socket's media record: the fields the drivers
// validate.
struct ifd_media_req {
	uint64_t im_speed;	// bits per second
	uint32_t im_mtu;
	uint8_t im_mode_a;
	uint8_t im_pad1;
	uint8_t im_duplex;	// 0 automatic, 1 half, 2 full
	uint8_t im_pad2;
	uint8_t im_mode_b;
	uint8_t im_mode_c;
	uint8_t im_pad3[2];
	uint16_t im_flags;	// 0x4 auto-negotiation
} __attribute__((packed));
static_assert(sizeof(ifd_media_req) == 22);
static_assert(offsetof(ifd_media_req, im_mtu) == 8);
static_assert(offsetof(ifd_media_req, im_duplex) == 14);
static_assert(offsetof(ifd_media_req, im_mode_b) == 16);
static_assert(offsetof(ifd_media_req, im_mode_c) == 17);
static_assert(offsetof(ifd_media_req, im_flags) == 20);

// A device change request as the port drivers read it.
struct ifd_config_req {
	const ifd_media_req *media;	// null: none
	const uint8_t *lladdr;		// link-level address record, or null
	uint32_t lladdr_len;
	const void *info;		// information list, or null
	uint32_t down_reason;		// the requested down-reason word
	uint32_t snmp;			// 0: none
};

// Decodes the routing socket's device message (what ifd_request hands
// the configuration method) into a request. EINVAL when its media record
// is shorter than the fields read.
[[nodiscard]] int ifd_config_req_decode(const void *msg, ifd_config_req *rq);

// ----- 802 destination filter

enum : uint8_t {
	I802FF_BCAST = 0x01,	// the broadcast entry (permanent)
	I802FF_MCAST = 0x02,	// a group prefix
	I802FF_SA = 0x04,
	I802FF_DEVICE = 0x20,	// a station address
	I802FF_FLAGS = 0x40,
	I802FF_USER = 0x80,
	I802FF_CLAIMS = I802FF_SA | I802FF_DEVICE | I802FF_FLAGS | I802FF_USER,
};
enum : uint16_t {
	I802F_MATCH_ALL = 0x1,	// a length-0 entry exists
	I802F_ALL_GROUP = 0x2,	// the all-group entry (length 1, group bit)
	I802F_PART_UCAST = 0x4,	// a partial unicast prefix exists
	I802F_SOFTWARE = 0x8000,	// owned by the driver
};

struct i802_entry {
	i802_entry *next;	// the filter's list, longest prefix first
	uint16_t refs;		// plain references
	int16_t hwindex;	// -1: none
	uint8_t flags;
	uint8_t len;		// prefix length in bits, 0 to 48
	uint8_t addr[ETHER_ADDR_LEN];	// bits beyond the length cleared
	uint32_t cookie;
	void *pending;		// the device's engine change still in flight, or null
};

struct i802_filter {
	i802_entry *root;	// null before initialisation
	uint16_t full_ucast;
	uint16_t part_ucast;
	uint16_t full_group;
	uint16_t part_group;
	uint16_t station;
	uint16_t flags;
};

// Bit b of an address in transmission order: bit 0 is the group bit.
bool i802_addr_bit(const uint8_t *addr, int b);
[[nodiscard]] int i802_filter_init(i802_filter *f, const uint8_t *station, int wait);
// Adds a plain reference (claim 0) or claims on the prefix. 0, EINVAL
// (station claim on a group address or a zero length, length past 48),
// 49 (no root), EEXIST (claim already held), ENOMEM.
[[nodiscard]] int i802_filter_add(i802_filter *f, int len, const uint8_t *addr,
    uint8_t claim_flags, int wait, int *uncovered, i802_entry **new_entry);
// Drops a reference or claims; all four claim flags together force the
// entry out whatever it holds. 0; ENOENT when no entry of exactly this
// prefix exists or a claim is not held; EINVAL, with nothing changed, for
// a filter without root, the broadcast entry, or the last station address.
[[nodiscard]] int i802_filter_remove(i802_filter *f, int len, const uint8_t *addr,
    uint8_t claim_flags, int *uncovered, int16_t *hardware_index, uint32_t *cookie);
void i802_filter_free(i802_filter *f);
// The 802 filter a unit's destination addresses go to: its device's, or
// null for a device without one. An IRB port (type 80) keeps a filter per
// unit in its IRB module, which this kernel does not have: null there too.
i802_filter *ifd_i802_filter_list(ifd *d, ifl *l);
// The entry of exactly this prefix, or null.
i802_entry *i802_filter_find(i802_filter *f, int len, const uint8_t *addr);
// The longest prefix entry covering a 48-bit destination, or null.
const i802_entry *i802_filter_lookup(const i802_filter *f, const uint8_t *addr);

// What a device's filter method (ifd_m.mfilter) is asked: op 1 binds the
// hardware filter of a new or newly uncovered entry, op 3 releases the one
// of an entry that went.
struct ether_mfilter_req {
	uint32_t op;
	int16_t index;		// -1 on add (a replica: the master's); the released index on delete
	uint8_t plen;		// bits
	const uint8_t *addr;
	uint32_t cookie;	// delete: the removed entry's cookie
	ifl *l;
	int second;		// add: the entry is uncovered
	i802_entry *entry;	// add: the entry to bind
	void *pending;		// delete: the removed entry's change still in flight
};
enum : uint32_t { ETHER_MFILTER_ADD = 1, ETHER_MFILTER_DELETE = 3 };

// Adds (on) or drops a reference to a destination prefix in the device's
// filter and programs the device through its filter method: on an add
// when the entry is new or uncovered (a refused program takes the
// reference back), on a removal when the entry went uncovered or with a
// hardware index. A device without a filter accepts silently. The
// filter's or the method's error.
[[nodiscard]] int ether_da_prefix_filter(ifd *d, int plen, const uint8_t *mac, ifl *l, bool on);
// The whole-address form; a refused program is logged.
[[nodiscard]] int ether_add_da_mac_filter(ifd *d, const uint8_t *mac, ifl *l, bool on);

// The slow-protocols group 01:80:c2:00:00:02, where link OAM frames go.
extern const uint8_t slow_proto_macaddr[ETHER_ADDR_LEN];
// Accepts (on) or gives up the slow-protocols group in the device's
// filter: the filter's or the device's filter method's error.
[[nodiscard]] int ether_enableoam(ifd *d, bool on);

// Device flags a point change may set or clear on an Ethernet device.
enum : uint32_t {
	ETHER_PC_FLAG_HARDDOWN = 0x8,
	ETHER_PC_FLAG_2000000 = 0x2000000,
	ETHER_PC_FLAG_OAM = 0x4000000,	// link OAM: the slow-protocols group accepted
};
struct if_pointchange;
// One changed device flag of a point change with its new value (on):
// 0x8 and 0x2000000 are taken as asked; the OAM flag changes only once the
// group was accepted or given up (its error otherwise, the flag as it
// was); any other flag is refused with 45. A taken flag reports device
// change 0x2.
[[nodiscard]] int ether_ifdpointchange_flag(ifd *d, const if_pointchange *rq, uint32_t flag,
    bool on, void *data);

// Point changes of an Ethernet device's units and families: the
// forwarding-engine layer's handlers, which it installs at its start-up
// (the generic handlers until it does).
struct ether_point_hooks {
	int (*iflpointchange)(ifd *d, ifl *l, const if_pointchange *rq);
	int (*iffpointchange)(ifl *l, iff *f, const if_pointchange *rq);
};
extern const ether_point_hooks *ether_pfe_point;
[[nodiscard]] int ether_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq);
[[nodiscard]] int ether_iffpointchange(ifl *l, iff *f, const if_pointchange *rq);

// ----- the Ethernet part of a device

struct ether_ifd {
	sockaddr_dl ed_lladdr;		// current address
	sockaddr_dl ed_hwaddr;		// permanent address
	i802_filter ed_filter;
	uint8_t ed_hdrlen;		// link header length: 14, 18 or 22
	uint32_t ed_noifl;		// input drops: no logical interface
	uint32_t ed_badtag;		// input drops: tagging the device does not take
	uint64_t ed_unknown;		// input drops: unknown protocol
	struct vlan_node *ed_vlan_root;	// the VLAN-id tree, null without VLAN units
	// The card-control record's event hook (the media module's, null when
	// none), told of every VLAN node added (op 1, it may set the channel)
	// and removed (op 2); and its replication index (negative: the card
	// takes VLAN channels only from replication information).
	int (*ed_vlan_hook)(ifd *d, ifl *l, int op, int arg, struct ether_vlan_desc *desc);
	int32_t ed_repl_index;
	uint32_t ed_badlen;		// input drops: an 802.3 length past the frame
	// The card-control record's event hook for asynchronous unit events
	// (null: the card takes none): the unit, the event kind, the event
	// and its data.
	int (*ed_event_hook)(ifl *l, int kind, uint32_t event, const uint8_t *data, uint32_t len);
};

// Makes d an Ethernet device (media type 3, encapsulation 1, 14-byte
// header, its current and permanent link-level addresses, the 802 filter
// with the current address, the input method) and attaches it to the
// interface model. On failure nothing stays allocated.
[[nodiscard]] int ether_ifattach(ifd *d, const uint8_t *lladdr, const uint8_t *hwaddr);
// The Ethernet layer's state of a device that attaches itself (its
// address records and address filter): 0, 12, or the filter's refusal
// of the address. A device holding it in ifd_ether gives it back through
// ether_ifdetach.
[[nodiscard]] int ether_ifd_new(const uint8_t *lladdr, const uint8_t *hwaddr, ether_ifd **out);
// Releases the Ethernet part after the device left the model.
void ether_ifdetach(ifd *d);
// Makes mac the device's current address (a station entry of its filter
// in place of the old one's, change mask 8); the same address changes
// nothing. EINVAL for a group address or a device without its Ethernet
// part, else the filter's error with nothing changed.
[[nodiscard]] int ether_set_lladdr(ifd *d, const uint8_t *mac);
// The address a change request's link-level record asks for: mac null
// without a record, EINVAL for a malformed one or a group address.
[[nodiscard]] int ether_change_lladdr(const uint8_t *rec, uint32_t len, const uint8_t **mac);
inline ether_ifd *ether_of(const ifd *d) { return d->ifd_ether; }

// The device's input method. Consumes m. The unit is the one the packet
// names (punted frames, logical tunnels), else the one the VLAN-id tree
// finds for the frame's tags, else the root unit of an untagged device.
// 0 when the frame was delivered, queued or dropped for a protocol
// reason; 50 when no logical interface took it or a cross-connect, VPLS
// or IRB step consumed it. A frame shorter than the header it claims
// counts as bad tagging and is never read past its end.
int ether_input(ifd *d, mbuf *m);
constexpr int ETHER_INPUT_NOIFL = 50;

// The layer-2 services that take frames by unit encapsulation; each
// installs its entries when it is built in (null: no taker, the frame is
// dropped with 50). vpls_hdrlen: for a unit named by the engine, -1
// unless the platform tags VPLS frames implicitly and the unit has a VPLS
// family with a route table; then the header length the table's tagging
// gives (14, 18, 22, or 0 to take the unit's own).
struct ether_service_hooks {
	int (*ccc_input)(ifl *l, mbuf *m);
	int (*tcc_input)(ifl *l, mbuf *m);
	// 0: VPLS took the frame.
	int (*vpls_input)(ifl *l, mbuf **m, int irb);
	int (*vpls_hdrlen)(const ifl *l);
};
extern const ether_service_hooks *ether_services;

// An outgoing frame of a VLAN unit: its outer tag's 802.1p priority
// (bits 15-13 of the tag control word) from the packet when the tag
// carries none: 6 for a loss-priority packet, else IP precedence, the
// IPv6 traffic class's top bits or the top MPLS label's EXP bits. The
// frame (pulled up as far as 58 bytes), or null when the pull-up failed
// and the frame is gone. Frames of the control unit, frames whose first
// type is not the unit's tag, and slow-protocol and CFM frames are left
// alone.
mbuf *ether_set_vlan_user_prior(ifl *l, mbuf *m);

// Spanning-tree BPDUs are not told apart in this system: always false.
bool is_packet_stp_bpdu(const uint8_t *frame, uint16_t type);
// Packet tag (cookie 0) of the layer-2 unit an IRB-routed frame came in on.
constexpr int ETHER_TAG_IRB_L2IFL = 32;
// Whether a frame of layer-2 unit l2 goes to the IRB unit bound to it:
// *irb set or null, 1; 0 when the pull-up failed (*m is then null).
[[nodiscard]] int ether_irb_ifl_swap(ifl *l2, mbuf **m, uint16_t type, int hdrlen, ifl **irb);
// Whether an lsi or vt unit takes Ethernet frames: it serves a bridge
// domain, or it has a VPLS family and the platform tags VLANs implicitly
// (the forwarding-engine layer installs that question; null: no such
// platform). The callers free and count a frame it refuses.
bool ether_vt_lsi_absorb_packet(const ifl *l, const mbuf *m);
// The input of lsi and vt devices: a frame of one of their units that must
// absorb it goes to the Ethernet input, any other is freed and counted.
int ether_vt_lsi_input(ifd *d, mbuf *m, uint32_t *drops);
extern bool (*ether_implicit_vlan_platform)();

// The device's logical-unit method: op 1 adds unit 0 (the only unit of an
// untagged device; EEXIST when it exists, EINVAL for another unit), op 2
// changes its flags, op 3 deletes it (56 while it has families); other
// operations EOPNOTSUPP. The request is the routing socket's unit message;
// an added unit is handed back through new_ifl.
[[nodiscard]] int ether_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **new_ifl);

// ----- cross-connects

// Unit encapsulations of the cross-connect, translational cross-connect
// and VPLS units of an Ethernet device; the port-based ones take the
// whole port.
bool ether_ifl_is_ccc_tcc_vpls(const ifl *l);
bool ether_is_port_based_ccc_tcc_vpls(const ifl *l);
// A unit's first family with this flag asks that its peer not be told of
// the unit's cross-connect down state.
constexpr uint64_t IFFF_CCC_NO_NOTICE = 0x80000;
// The card event a port-based unit's cross-connect down state (loss of
// signal on the far side) is told by: kind, event, one byte 1 set / 0 clear.
constexpr int ETHER_EVENT_KIND_CCC = 32;
constexpr uint32_t ETHER_EVENT_CCCDOWN = 0x2000;
// Sets (los) or clears IFF_CCCDOWN on the unit; a change is told to the
// card of a port-based unit (unless the first family asks otherwise) and
// reported as a unit change (1). The same state again changes nothing.
void ether_ifl_ccc_status_change(ifd *d, ifl *l, bool los);

// The device's family method: the family's binding on Ethernet links
// (iff_binding_register with IFF_LINK_ETHER) configures it; a family
// without one is refused with 46. The request is the interface layer's
// decoded family request.
[[nodiscard]] int ether_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out,
    void *filter);
// The device's family-information method, by the family's information
// binding on Ethernet links (iff_info_binding_register): with a null
// buffer the bytes the family's items take, else the items are written
// and their count returned. The bundle-member family (45) is asked only
// for adds and changes and never on a replica, the VPLS family (50) for
// every operation but a delete; a family without a binding adds nothing.
int ether_iffinfo(int op, iff *f, void *buf, int);

// ----- protocol inputs

enum : uint8_t {
	ETHER_IN_STRIP = 0x1,	// the function gets the frame without its link header
	ETHER_IN_NETISR = 0x2,	// queue on the netisr instead of calling
};

struct ether_input_reg {
	uint16_t type;		// above 1500 and not the LLC type 0x8870
	uint8_t af;		// family the logical interface needs, 0 none
	uint8_t flags;
	// Owns m; hdrlen is the link header's length (0 after stripping).
	int (*input)(ifl *l, mbuf *m, int hdrlen);
	int netisr;
};

constexpr int ETHER_INPUT_SLOTS = 16;
// 0; EINVAL for a bad registration, EEXIST when the type has an input,
// ENOSPC when the table is full. The record must outlive the registration.
[[nodiscard]] int ether_register_input(const ether_input_reg *r);
// 0, or ENOENT when the type has no input.
[[nodiscard]] int ether_unregister_input(uint16_t type);
const ether_input_reg *ether_input_lookup(uint16_t type);

// ----- sending

// Sends a complete frame (14 to 1514 bytes) through the device's output
// method; EINVAL for a frame of another length, ENXIO for a device that
// is not Ethernet. Consumes m.
[[nodiscard]] int ether_output_frame(ifd *d, mbuf *m);
// Puts {dst, the device's current address, type} in front of the payload
// m and sends it. ENOBUFS when the header has no room. Consumes m.
[[nodiscard]] int ether_send(ifd *d, const uint8_t *dst, uint16_t type, mbuf *m);

} // namespace kernel
