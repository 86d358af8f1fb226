// Fuzz target for sense data as a device sends them: the first byte gives
// the sense length the request asked for, the second the residual the
// transport reported, the third the caller's sense flags, the rest the
// sense bytes (zeros past the input). The action word and the decoded
// text must come from the bytes that arrived only (the sanitizers see the
// record's bounds), the text must end inside its buffer, and the error
// number must be one the tables give.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cam/cam_ccb.h"
#include "cam/scsi/scsi_sense.h"
#include "fuzz_once.h"

using namespace kernel;

FUZZ_TARGET(nullptr, 3, SIZE_MAX)
{
	ccb c{};
	c.ccb_h.func_code = XPT_SCSI_IO;
	c.ccb_h.status = CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID;
	c.csio.scsi_status = SCSI_STATUS_CHECK_COND;
	c.csio.sense_len = data[0];
	c.csio.sense_resid = data[1];
	uint32_t flags = data[2] & 0x0f;
	size_t n = size - 3 < sizeof(c.csio.sense_data) ? size - 3 : sizeof(c.csio.sense_data);
	memcpy(&c.csio.sense_data, data + 3, n);

	// Only as many bytes as arrived, and no more than the record holds.
	size_t valid = c.csio.sense_len > c.csio.sense_resid
	    ? size_t(c.csio.sense_len - c.csio.sense_resid) : 0;
	scsi_inquiry_data inq{};
	memcpy(inq.vendor, "SONY    ", 8);
	memcpy(inq.product, "SMO-F541        ", 16);
	inq.dev_qual2 = (data[2] & 0x10) ? 0x80 : 0;
	uint32_t action = scsi_error_action(&c.csio.sense_data, valid, (data[2] & 0x20) ? &inq : nullptr,
	    flags);
	uint32_t err = action & SS_ERRMASK;
	static constexpr uint32_t numbers[] = {0, 5, 6, 13, 16, 22, 28};
	bool known = false;
	for (uint32_t e : numbers)
		known |= e == err;
	if (!known)
		abort();
	uint32_t kind = action & SS_MASK;
	if (kind > SS_REQSENSE)
		abort();

	char buf[512];
	memset(buf, 0x5a, sizeof(buf));
	scsi_sense_string(&c.csio, nullptr, buf, sizeof(buf));
	if (memchr(buf, 0, sizeof(buf)) == nullptr)
		abort();
	char small[40];
	memset(small, 0x5a, sizeof(small));
	cam_error_string(&c, small, sizeof(small), CAM_EPF_CMD | CAM_EPF_STATUS | CAM_EPF_SCSI, 3);
	if (memchr(small, 0, sizeof(small)) == nullptr)
		abort();
}
