// Fuzz target for the mass-storage SIM's completion of a read as the
// device's answers land: the read, and the REQUEST SENSE that a failed or
// unknown status brings, run through the CAM transport to the Bulk-Only
// model (umass_sim_model.h); each transfer the transport starts takes a
// status byte from the input (good, stall, error, short), a transfer that
// reads a length byte and its bytes, and a status wrapper is made sound
// (its signature and tag) when bit 7 of its status byte asks for it, with
// the residue and status from the input. The first byte gives the read's
// length and the room for sense. Every request completes once, within
// its bounds: a residue within the read, sense counted only with its key,
// the transport idle again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/cam/umass_sim_model.h"
#include "fuzz_bytes.h"
#include "fuzz_once.h"

using namespace camtest;
using namespace umasstest;

namespace {

void
build()
{
	cam_host_boot();
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	static constexpr uint32_t lens[4] = {0, 13, 36, 512};
	uint32_t len = lens[data[0] & 3];
	uint8_t sense_len = uint8_t((data[0] >> 2) & 0x3f);
	fuzz_bytes in{data + 1, size - 1};
	auto *m = new umass_sim_model;
	m->read(len, sense_len);
	for (int steps = 0; m->next() != nullptr; steps++) {
		if (steps > 32)
			abort();	// a command that does not end
		usbd_xfer_record *x = m->next();
		uint8_t s = in.next();
		static constexpr usbd_status st[4] = {USBD_NORMAL_COMPLETION, USBD_STALLED,
			USBD_IOERROR, USBD_NORMAL_COMPLETION};
		if (!usbd_xfer_isread(x) || x->length == 0) {
			m->answer(st[s & 3]);
			continue;
		}
		uint8_t bytes[512];
		uint32_t n = x->length;
		if ((s & 3) == 3)
			n = in.next() % (x->length + 1);	// short
		if (n > sizeof(bytes))
			n = sizeof(bytes);
		for (uint32_t i = 0; i < n; i++)
			bytes[i] = in.next();
		if ((s & 0x80) != 0 && m->is_csw(x) && n >= 13)
			bbb_model::csw(bytes, CSWSIGNATURE, m->tag(),
			    bytes[8] | uint32_t(bytes[9]) << 8, bytes[12]);
		m->answer(st[s & 3], bytes, n);
	}
	if (!m->finish())
		abort();
	const ccb_scsiio &csio = m->req->csio;
	if (csio.resid > len || csio.sense_resid > sense_len)
		abort();
	uint32_t status = m->req->ccb_h.status & CAM_STATUS_MASK;
	if ((m->req->ccb_h.status & CAM_AUTOSNS_VALID) != 0 &&
	    (status != CAM_SCSI_STATUS_ERROR || sense_len - csio.sense_resid < 3))
		abort();
	if (m->sc.transfer_state != TSTATE_IDLE)
		abort();
	delete m;
}
