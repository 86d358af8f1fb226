// Fuzz target for the Bulk-Only state machine (and CBI with the first
// byte's bit 0) as the device's answers land: the input gives, for each
// transfer the transport starts, a status byte (good, stall, error,
// short) and, for a transfer that reads, a length byte and the bytes (a
// status wrapper whose signature and tag are right when bit 7 of the
// status byte asks for it, so that the deeper checks are reached). Each
// command must end in exactly one report within a bounded number of
// transfers, with a residue within the request, and the transport must be
// idle again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/cam/bbb_model.h"
#include "fuzz_bytes.h"
#include "fuzz_once.h"

using namespace umasstest;

FUZZ_TARGET(nullptr, 2, SIZE_MAX)
{
	fuzz_bytes in{data + 2, size - 2};
	bool cbi = (data[0] & 1) != 0;
	uint16_t quirks = (data[0] & 2) ? WRONG_CSWSIG : 0;
	bbb_model m(uint16_t((cbi ? UMASS_PROTO_CBI : UMASS_PROTO_BBB) | UMASS_PROTO_SCSI), quirks);
	static uint8_t buf[4096];
	for (int cmd = 0; cmd < 4 && in.n > 0; cmd++) {
		int len = (data[1] >> (2 * (cmd & 3))) & 3;
		static constexpr int lens[4] = {0, 13, 512, 4096};
		int dir = len == 0 ? DIR_NONE : (cmd & 1) ? DIR_OUT : DIR_IN;
		size_t before = m.reports.size();
		m.command(buf, lens[len], dir);
		for (int steps = 0; m.next() != nullptr; steps++) {
			if (steps > 16)
				abort();	// a command that does not end
			uint8_t s = in.next();
			static constexpr usbd_status st[4] = {USBD_NORMAL_COMPLETION, USBD_STALLED,
				USBD_IOERROR, USBD_NORMAL_COMPLETION};
			usbd_xfer_record *x = m.next();
			if (!usbd_xfer_isread(x) || x->length == 0) {
				m.answer(st[s & 3]);
				continue;
			}
			uint8_t bytes[4096];
			uint32_t n = in.next();
			if ((s & 3) == 3)
				n = n % (x->length + 1);	// short
			else
				n = x->length;
			for (uint32_t i = 0; i < n && i < sizeof(bytes); i++)
				bytes[i] = in.next();
			if ((s & 0x80) != 0 && m.is_csw(x) && !cbi) {
				uint8_t w[13];
				bbb_model::csw(w, CSWSIGNATURE, m.tag(), bytes[8] | uint32_t(bytes[9]) << 8,
				    bytes[12]);
				memcpy(bytes, w, 13);
			}
			m.answer(st[s & 3], bytes, n);
		}
		if (m.reports.size() != before + 1)
			abort();
		const report &r = m.reports.back();
		if (r.residue < 0 || r.residue > lens[len])
			abort();
		if (r.status < STATUS_CMD_OK || r.status > STATUS_WIRE_FAILED)
			abort();
		if (m.sc.transfer_state != TSTATE_IDLE)
			abort();
	}
}
