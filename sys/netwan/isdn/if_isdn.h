#pragma once
// ISDN channel devices of an ISDN card, towards the forwarding engines:
// B channels ("bc-", port type 60) carry PPP calls for the dialers that
// own them, D channels ("dc-", port type 61) carry the signalling frames
// of the user-space ISDN daemon, and the channels of a channelised
// controller (port type 93) are one or the other by their name. The
// module keeps each channel's option bytes and pushes them to the
// engines as "ISDN set boolean" / "ISDN set uint8"; a D channel also
// keeps the status the engine reports ("ISDN get info", alarms).
// Every call runs under the network lock.

#include "sys/module.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct if_tlv;
struct if_ctlr_media_rec;
struct if_stats_desc;
struct ipc_msg_hdr;
struct mbuf;
struct pfe_peer;
struct pfestat_req;

enum : uint16_t {
	ISDN_BC_PORTTYPE = 60,
	ISDN_DC_PORTTYPE = 61,
	ISDN_CHAN_PORTTYPE = 93,	// a controller's B or D channel
};

enum : uint16_t {
	IF_MSG_ISDN_SET_UINT8 = 145,
	IF_MSG_ISDN_SET_BOOLEAN = 146,
	IF_MSG_ISDN_GET_INFO = 152,
};

// Option TLV types: the port's media options (through the media level),
// a B channel's and a D channel's own (the owning dialer's name and the
// PPP CHAP block of a B channel have the dialer's and the PPP layer's
// types).
enum : uint16_t {
	IFTLV_TYPE_ISDN_MEDIA_OPTS = 123,
	IFTLV_TYPE_ISDN_BC_OPTS = 124,
	IFTLV_TYPE_ISDN_DC_OPTS = 125,
};

// The owning dialer of a B channel (TLV 141 and device information):
// its full name "dl0.0", the name's length (nonzero: the channel belongs
// to a dialer), one further byte. Stored as received.
struct isdn_dialer_options {
	char ido_name[61];
	uint8_t ido_name_len;
	uint8_t ido_spare;
};
static_assert(sizeof(isdn_dialer_options) == 63);
static_assert(offsetof(isdn_dialer_options, ido_name_len) == 61);

// The PPP CHAP block a B channel carries for its calls; stored and
// reported as received, never logged.
constexpr uint32_t ISDN_CHAP_OPTIONS_LEN = 578;

// A D channel's status: the alarm word (bits 0-1), two status bytes and
// the four values of the last "ISDN get info" reply, with their copy at
// the last statistics clear (statistics TLVs 136, 137 and 135).
struct isdn_dc_status {
	uint32_t ids_alarms;
	uint8_t ids_status[2];
	uint8_t ids_pad[2];
	uint32_t ids_values[4];
	uint32_t ids_saved[4];
};
static_assert(sizeof(isdn_dc_status) == 40);
static_assert(offsetof(isdn_dc_status, ids_values) == 8);

enum class isdn_kind : uint8_t { bc, dc };

// What the module keeps beside a channel's PFE context: its kind, its
// option bytes (B: opcodes 4 and 5, D: 6 and 7), and by kind the dialer
// and CHAP blocks or the status record.
struct isdn_channel {
	isdn_kind ic_kind;
	bool ic_ctlr;			// a controller's channel (port type 93)
	uint8_t ic_opts[2];
	isdn_dialer_options ic_dialer;
	uint8_t ic_chap[ISDN_CHAP_OPTIONS_LEN];
	isdn_dc_status ic_status;
	uint32_t ic_stat_time;		// uptime tenths of the last statistics round
};

// The channel record of an ISDN device, null for any other device.
isdn_channel *isdn_channel_of(const ifd *d);

// The ISDN media options of a port (media level, TLV 123): booleans 1-3
// in bytes 0-2, the byte option 101 in byte 3.
struct media_br_block;
uint8_t *isdn_media_option_field(media_br_block *b, uint32_t opcode);
// A channel's option byte (B: 4, 5; D: 6, 7), null for another opcode.
uint8_t *isdn_chan_option_field(isdn_channel *c, uint32_t opcode);

// ----- option TLVs (0 unless said; bad opcodes and types are logged and
// skipped, size mismatches refused with 22 and nothing stored)

[[nodiscard]] int if_pfe_misdn_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv);
[[nodiscard]] int if_pfe_isdn_bc_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
[[nodiscard]] int if_pfe_isdn_dc_ifdconfig_tlv(ifd *d, const if_tlv *tlv);

// ----- messages to the engines

[[nodiscard]] int if_msg_isdn_set_byte(ifd *d, uint32_t opcode, uint8_t value, pfe_peer *peer);
[[nodiscard]] int if_msg_isdn_set_boolean(ifd *d, uint32_t opcode, uint8_t value,
    pfe_peer *peer);
// The options of the port (media level) or of a channel to one engine,
// while the device has its configuration (flags 0x4000): the first
// send's error; 2 for a channel without its record.
[[nodiscard]] int if_pfe_isdn_ifdupdate(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer);
[[nodiscard]] int if_pfe_isdn_bc_ifdupdate(ifd *d, pfe_peer *peer, int op);
[[nodiscard]] int if_pfe_isdn_dc_ifdupdate(ifd *d, pfe_peer *peer, int op);
// The D channel's status question of a statistics round: 0 also for a
// device not present or not a D channel.
[[nodiscard]] int if_msg_isdn_get_info(ifd *d, pfestat_req *req);

// ----- state from the engines

// Alarms (bits 0-1) asserted or cleared; a change is reported.
void if_pfe_isdn_adjust_alarms(ifd *d, isdn_dc_status *s, uint32_t bits, int assert,
    const char *name);
// Alarms and "ISDN get info" replies of a D channel; controller channels'
// messages go to the controller's blocks. 22 without status, else 0.
int if_pfe_isdn_ifdstat_ipc(ifd *d, void *reply, int index);
int if_pfe_isdn_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);

// ----- device methods

int if_pfe_isdn_output(ifd *d, mbuf *m);
[[nodiscard]] int if_pfe_isdn_bc_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_isdn_dc_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_isdn_dc_ifdconfig_change(ifd *d, const void *rq);
[[nodiscard]] int if_pfe_isdn_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_isdn_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_isdn_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// Device information of B and D channels: without buf its size, else
// the records written and 1, or 22 without the channel's state. The
// device-information method carries no request index, so it asks for the
// device's own (index 1).
int if_pfe_isdn_bc_devinfo(ifd *d, void *buf);
int if_pfe_isdn_dc_devinfo(ifd *d, void *buf);
// The same for a request index: 2 to 254 name records these devices do
// not keep and give 45 (nothing written); any other index is taken as 1.
int if_pfe_isdn_bc_devinfo_index(ifd *d, void *buf, int index);
int if_pfe_isdn_dc_devinfo_index(ifd *d, void *buf, int index);
[[nodiscard]] int if_pfe_isdn_devinfo_index_check(int index);
int if_pfe_isdn_down_link(ifd *d, pfe_peer *peer, int down, int);
// Device information sizes: B channel (with controller information), D
// channel.
constexpr uint32_t ISDN_BC_DEVINFO_LEN = 704, ISDN_BC_CTLR_DEVINFO_LEN = 728,
		   ISDN_DC_DEVINFO_LEN = 52;

// The dialer device a B channel's options name, and with out its unit;
// null for no name, a name that does not parse or no such device.
// Installed as the dialer's if_isdn_get_dialer.
ifd *if_pfe_isdn_get_dialer(ifd *d, ifl **out);

// ----- the module

[[nodiscard]] int if_pfe_isdn_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
[[nodiscard]] int if_pfe_isdn_attach();
// Module events: load attaches, unload is refused (22), others 45.
int if_pfe_isdn_modevent(module_t, int event, void *);

// ----- the D-channel path to the ISDN daemon (raw interface protocol 2)

// A D channel's frame from the engine: queued for netisr 19 when the
// device has its unit and the unit is up, else freed. Always 0.
int isdn_dc_input(ifd *d, mbuf *m);
// Netisr 19: queued frames to the raw interface sockets, at most
// isdn_dch_max_intr_pkts + 1 a run.
void isdn_softintr(mbuf *);
// The D channel's one unit (op 1 add, 2 change, 3 delete): 17 for a
// second unit, 22 for a link type other than 40 or an encapsulation
// other than 60, 12 without memory, 56 while families remain.
[[nodiscard]] int isdn_dc_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
constexpr uint8_t ISDN_DC_IFL_TYPE = 40, ISDN_DC_IFL_ENCAPS = 60;
void isdn_if_init();
extern int isdn_dch_max_intr_pkts;
struct ifqueue;
extern ifqueue isdn_intrq;

} // namespace kernel
