#pragma once
// Virtual-circuit (type 27), device-alarm (type 20) and device-creator
// (type 17) messages, all plain: their wire layouts, sizing functions,
// builders, handlers and the circuit and alarm reports.

#include <cstddef>

#include "net/if_vc.h"
#include "netrtsock/rtsock_plain.h"

namespace kernel {

constexpr uint8_t RTS_IFVC_TYPE = 27, RTS_IFDALM_TYPE = 20, RTS_IFDA_TYPE = 17;
constexpr uint8_t RTS_IFVP_TYPE = 46, RTS_IFVP_VERSION = 89;
constexpr uint8_t RTS_IFVC_VERSION = 101, RTS_IFDALM_VERSION = 90, RTS_IFDA_VERSION = 89;
constexpr uint32_t RTS_IFDALM_MEDIA_LEN = 92;

struct rts_ifvcm {
	rts_msghdr hdr;
	uint32_t spare24;
	uint32_t unit;
	uint16_t ifd_index;
	uint16_t spare34;
	uint32_t ifl_index;
	uint8_t rqflag;		// 1 from the kernel's own builders
	uint8_t spare41[3];
	uint16_t vcflags;
	uint8_t spare46[10];
	uint32_t vpci;		// the circuit number, VPI in bits 16-27
	uint32_t spare60;
	uint32_t ipdest;
	uint32_t vcdlci;
	uint32_t statword;
	uint8_t name_len;	// including the NUL, 0 without
	uint8_t len8[7];	// further variable parts (requests; vcinfo in replies)
	uint16_t len16[4];	// further variable parts (requests)
	uint8_t len8b[3];
	uint8_t ninfo;		// info items of a request
	uint16_t rq_count;
	uint16_t rq_flags;
	uint16_t flaps;
	uint16_t spare102;
};
static_assert(sizeof(rts_ifvcm) == 104);
static_assert(offsetof(rts_ifvcm, unit) == 28 && offsetof(rts_ifvcm, ifd_index) == 32 &&
    offsetof(rts_ifvcm, ifl_index) == 36 && offsetof(rts_ifvcm, rqflag) == 40 &&
    offsetof(rts_ifvcm, vcflags) == 44 && offsetof(rts_ifvcm, vpci) == 56 &&
    offsetof(rts_ifvcm, ipdest) == 64 && offsetof(rts_ifvcm, vcdlci) == 68 &&
    offsetof(rts_ifvcm, statword) == 72 && offsetof(rts_ifvcm, name_len) == 76 &&
    offsetof(rts_ifvcm, len8) == 77 && offsetof(rts_ifvcm, len16) == 84 &&
    offsetof(rts_ifvcm, len8b) == 92 && offsetof(rts_ifvcm, ninfo) == 95 &&
    offsetof(rts_ifvcm, rq_count) == 96 && offsetof(rts_ifvcm, rq_flags) == 98 &&
    offsetof(rts_ifvcm, flaps) == 100);

struct rts_ifdalmm {
	rts_msghdr hdr;
	uint16_t ifd_index;
	uint16_t kind;
	uint32_t alarms;
	uint32_t changed;
	uint16_t name_len;	// including the NUL, 0 without
	uint16_t media_len;	// 92
	uint16_t devflags;
	uint16_t ifflags;	// low 16 bits
};
static_assert(sizeof(rts_ifdalmm) == 44);
static_assert(offsetof(rts_ifdalmm, kind) == 26 && offsetof(rts_ifdalmm, alarms) == 28 &&
    offsetof(rts_ifdalmm, changed) == 32 && offsetof(rts_ifdalmm, name_len) == 36 &&
    offsetof(rts_ifdalmm, media_len) == 38 && offsetof(rts_ifdalmm, devflags) == 40 &&
    offsetof(rts_ifdalmm, ifflags) == 42);

// The creator message is the header alone; the name length rides in the
// header's last byte (23) and the name follows from 24.

// What a circuit request hands ifvc_request (and the media module's
// vcinfo): its flags and the info items behind every variable part.
struct rts_ifvc_rq {
	uint16_t vcflags;
	uint8_t ninfo;
	uint8_t info_flag;	// 1 when the items are present
	const uint8_t *info;	// inside the request, info_len bytes
	uint32_t info_len;
};

// The output area vcinfo writes a reply's items into (passed as its
// request argument, with a circuit and no unit).
struct rts_ifvc_area {
	uint8_t *message;
	uint16_t offset;	// write position from the end of the fixed part
	uint8_t zero;
};

uint32_t rts_ifvcmlen(ifvc *vc, int flag);
uint32_t rts_ifvcmput(int op, uint32_t seq, int flag, ifvc *vc, uint8_t *buf);
uint32_t rts_ifdalmlen(const ifd *d);
uint32_t rts_ifdalmput(int op, uint32_t seq, const ifd *d, uint8_t kind, uint32_t alarms,
    uint32_t changed, uint8_t *buf);
uint32_t rts_ifdamlen(const ifd_creator *c);
uint32_t rts_ifdamput(int op, uint32_t seq, const ifd_creator *c, uint8_t *buf);

int rts_ifvcmproc(void *message, mbuf **reply, rtcb *cb);	// type 27
int rts_ifdalmproc(void *message, mbuf **reply, rtcb *cb);	// type 20
int rts_ifdamproc(void *message, mbuf **reply, rtcb *cb);	// type 17

// The encoded path message (type 46): 55 when the fixed part cannot be had;
// when the name cannot, nothing is appended and the result is 0.
[[nodiscard]] int rts_ifvpmput(int op, uint32_t seq, int flag, ifvp *vp, mbuf **chain);
int rts_ifvpmproc(void *message, mbuf **reply, rtcb *cb);	// type 46, encoded

// Reports to the circuit (bit 18) and alarm (bit 12) listeners; alarms
// report only changes (op 2).
void rts_ifvcreport(int op, ifvc *vc, int flag);
void rts_ifvpreport(int op, ifvp *vp, int flag);	// bit 22
void rts_ifdalmreport(int op, const ifd *d, uint8_t kind, uint32_t alarms, uint32_t changed);
// The interface model's alarm hook: listeners and the device's record.
void rts_ifd_alarm_hook(ifd *d, uint8_t kind, uint32_t alarms, uint32_t changed);
// Points the circuit layer's reports here.
void rts_ifvc_reports_install();

} // namespace kernel
