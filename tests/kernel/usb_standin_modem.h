#pragma once
// The stand-in's ACM modem: a communication-class device with a control
// interface (serial-state notifications on its interrupt endpoint) and a
// data interface whose bulk pipes carry AT commands and their answers.
// "AT" answers "OK"; "ATD..." answers "CONNECT" and raises carrier; "ATH"
// drops carrier; "AT+N4" answers "OK" and sends a serial state of the
// wrong length; "AT+PULL" pulls the modem off its port; anything else
// answers "ERROR". The class requests it is
// sent are printed as "usb_standin: modem ..." lines.

#include "usb_standin.h"

namespace kernel::standin {

constexpr unsigned MODEM_LINE_MAX = 64;
constexpr unsigned MODEM_OUT_MAX = 256;
constexpr unsigned MODEM_CDESC_LEN = 67;

struct modem_script {
	uint8_t cdesc[MODEM_CDESC_LEN];
	char line[MODEM_LINE_MAX];	// the command being received
	unsigned linelen;
	uint8_t out[MODEM_OUT_MAX];	// the answer waiting for bulk in
	unsigned outlen;
	bool dcd;
	bool notify;			// a serial state waits for the interrupt pipe
	uint16_t notify_len;		// its wLength (2, or a bad one)
	unsigned line_codings;		// SET_LINE_CODING requests seen
	uint32_t rate;
	uint16_t control_lines;		// the last SET_CONTROL_LINE_STATE
	unsigned comm_features;
	standin_bus *bus;		// the one it is plugged into
};

// A modem whose abstract-control descriptor has these capabilities.
void modem_script_init(scripted_device *d, modem_script *m, uint8_t acm_caps,
    standin_bus *sb);

} // namespace kernel::standin
