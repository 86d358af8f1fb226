#pragma once
// The local management interface of a frame-relay device on DLCI 0, after
// ANSI T1.617 Annex D or ITU-T Q.933 Annex A. The user side (DTE) polls
// with STATUS ENQUIRY and learns link integrity and every PVC's status
// from the STATUS replies; the network side (DCE) answers and watches the
// enquiries keep coming; a DCE with keepalives on runs both. Errors are
// kept as 16-bit event histories (bit 0 the newest, 1 an error): N392
// errors among the last N393 events take the link down.
//
// This part is the state and the three procedures over the device's DLCI
// tree; what they do to the device and its units goes through fr_lmi_env,
// so host tests drive them on a fake clock and the fuzz target feeds the
// receive side.

#include "netwan/fr/fr_dlci.h"
#include "sys/types.h"

namespace kernel {

enum : uint8_t { FR_LMI_ANSI = 1, FR_LMI_ITU = 2 };
enum : uint8_t { FR_MSG_ENQUIRY = 0x75, FR_MSG_STATUS = 0x7d };
enum : uint8_t { FR_REPORT_FULL = 0, FR_REPORT_LINK = 1, FR_REPORT_ASYNC = 2 };

// The per-type layout of the messages: the words compared with or copied
// to bytes 4-7 and 8-11, and the offsets behind them.
struct fr_lmi_template {
	uint8_t enquiry[4];	// bytes 4-7 of a STATUS ENQUIRY
	uint8_t status[4];	// bytes 4-7 of a STATUS
	uint8_t full[4];	// bytes 8-11: report type full status
	uint8_t link[4];	// bytes 8-11: link integrity only
	uint8_t async[4];	// bytes 8-11: single PVC asynchronous status
	uint8_t hdrlen;		// offset of the first PVC status element
	uint8_t seq_send, seq_recv;	// offsets of the two sequence numbers
	uint8_t pvc_id;		// PVC status element identifier
	uint8_t async_elem;	// offset of an asynchronous STATUS's element
};
// Filled once, by the first configuration or the first look-up.
extern fr_lmi_template lmi_ansi_header, lmi_itu_header;
extern bool lmi_header_opts_initialized;
void fr_lmi_header_config();
const fr_lmi_template &fr_lmi_template_of(uint8_t type);

// The LMI statistics block (interface-statistics TLV 144), host order.
struct fr_lmi_stats {
	uint32_t li_enq_sent;		// link-integrity enquiries sent (DTE)
	uint32_t full_enq_sent;		// full-status enquiries sent (DTE)
	uint32_t li_recv;		// link-integrity messages received
	uint32_t full_recv;		// full-status messages received
	uint32_t li_status_sent;	// link-integrity STATUS sent (DCE)
	uint32_t full_status_sent;	// full STATUS begun (DCE)
	uint32_t other_sent;		// messages sent less full STATUS completed (DCE)
	uint32_t full_status_done;	// full STATUS completed (DCE)
	uint32_t invalid;
	uint32_t async_recv;
	uint32_t unexpected;		// wrong sequence, unsolicited or wrong report type
	uint32_t down_events;
	uint8_t unconfigured[128];	// DLCIs reported in the last full STATUS, not configured
};
static_assert(sizeof(fr_lmi_stats) == 176);
constexpr uint16_t FR_LMI_STATS_TLV = 144;

// Flags of the state.
enum : uint8_t {
	FR_LMI_POLLED = 0x01,		// a poll is outstanding
	FR_LMI_POLLED_FULL = 0x02,	// and it asked for full status
	FR_LMI_DCE_SENT = 0x08,		// a STATUS was sent, no enquiry since
};
// Device roles and link state as the procedures see them.
enum : uint8_t {
	FR_ROLE_DCE = 0x1,
	FR_ROLE_NOKA = 0x2,		// no keepalives
};

struct fr_ifd_state {
	uint16_t fullsize;		// length of a full STATUS of the device
	uint8_t flags;
	uint8_t dte_seq, dte_rseq, dce_seq;
	uint16_t dte_hist, dce_hist;
	uint32_t sent, received;
	uint32_t sent_at, received_at;	// wall-clock seconds
	uint8_t dce_n392, dce_n393, t392, n391, dte_n392, dte_n393, t391;
	uint8_t type;
	const fr_lmi_template *tmpl;
	fr_lmi_stats stats;
};

// What the procedures need of the device. Every function is required.
struct fr_lmi_env {
	void *dev;
	uint8_t (*role)(void *dev);		// FR_ROLE_*
	// Device flags: hard down (0x1), down (0x2), LMI down (0x8).
	uint32_t (*flags)(void *dev);
	// LMI down (0x8) set or cleared; reports the device change, and
	// sets every DLCI of every unit active (up) or inactive (down)
	// unless the device is down.
	void (*set_lmi_down)(void *dev, bool down);
	fr_dlci *(*tree)(void *dev);
	// A DLCI set to a reported state, with its unit effects.
	void (*set_dlci)(void *dev, fr_dlci *n, bool active);
	// The status octet of a DLCI in a full STATUS (0x82 active, 0x80
	// inactive), 0 to leave it out (no unit, unit hard down).
	uint8_t (*dlci_status)(void *dev, fr_dlci *n);
	// Sends a message (copies it); 0 or the error (the message is lost).
	int (*send)(void *dev, const uint8_t *p, uint32_t len);
	uint32_t (*seconds)();			// wall clock
};

// Configuration. The 8 bytes of keepalive data are DCE N392, DCE N393,
// T392, N391, DTE N392, DTE N393, T391, type (2 ITU, else ANSI); null
// for the defaults (the type by mfr: ITU on MFR bundles). Returns whether
// the device's interval (T392 or T391) changed.
bool fr_lmi_config_dce(fr_ifd_state *s, const uint8_t *data, bool mfr);
bool fr_lmi_config_dte(fr_ifd_state *s, const uint8_t *data, bool mfr, bool dce);
// The state of a device's first unit: sizes, sequences, histories and
// counters cleared, the DCE marked as having sent (so a missing first
// enquiry counts).
void fr_lmi_reset(fr_ifd_state *s, bool dce);
// The interval in seconds the device runs at.
uint8_t fr_lmi_interval(const fr_ifd_state *s, uint8_t role);

// The user-side poll and the network-side watch, run at each expiry.
void fr_lmi_dte_poll(fr_ifd_state *s, const fr_lmi_env &e);
void fr_lmi_dce_watch(fr_ifd_state *s, const fr_lmi_env &e);
// One frame received on DLCI 0, starting with its address (the frame is
// read only; a full STATUS buffer is built by the caller's send). len is
// the frame's length in p.
void fr_lmi_receive(fr_ifd_state *s, const fr_lmi_env &e, const uint8_t *p, uint32_t len);
// An asynchronous STATUS (its report type checked by the caller) applied
// to its DLCI when the device has it; false when its element does not
// parse within len.
bool fr_keepalive_process_spvc_status(const fr_ifd_state *s, const fr_lmi_env &e,
    const uint8_t *p, uint32_t len);

// An asynchronous PVC status message of a DLCI (2-byte address) into out
// (room for 16 bytes); its length.
uint32_t fr_lmi_async_status(const fr_ifd_state *s, uint32_t key, bool active, uint8_t *out);

// The PVC status element at p (n bytes left): its DLCI key and active bit;
// false when it is not a well-formed element of this template.
bool fr_lmi_pvc_elem(const fr_lmi_template &t, const uint8_t *p, uint32_t n, uint32_t *key,
    bool *active, uint32_t *elemlen);

} // namespace kernel
