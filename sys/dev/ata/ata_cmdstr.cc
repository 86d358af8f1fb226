// Texts of ATA commands, ATAPI packet commands and sense keys, for every
// message the layer prints.

#include "dev/ata/ata_all.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct cmd_name {
	uint8_t cmd;
	const char *name;
};

constexpr cmd_name atapi_names[] = {
	{0x00, "TEST_UNIT_READY"},
	{0x01, "REZERO"},
	{0x03, "REQUEST_SENSE"},
	{0x04, "FORMAT"},
	{0x08, "READ"},
	{0x0a, "WRITE"},
	{0x10, "WEOF"},
	{0x11, "SPACE"},
	{0x12, "INQUIRY"},
	{0x15, "MODE_SELECT"},
	{0x19, "ERASE"},
	{0x1a, "MODE_SENSE"},
	{0x1b, "START_STOP"},
	{0x1e, "PREVENT_ALLOW"},
	{0x23, "ATAPI_READ_FORMAT_CAPACITIES"},
	{0x25, "READ_CAPACITY"},
	{0x28, "READ_BIG"},
	{0x2a, "WRITE_BIG"},
	{0x2b, "LOCATE"},
	{0x34, "READ_POSITION"},
	{0x35, "SYNCHRONIZE_CACHE"},
	{0x3b, "WRITE_BUFFER"},
	{0x3c, "READ_BUFFER"},
	{0x42, "READ_SUBCHANNEL"},
	{0x43, "READ_TOC"},
	{0x45, "PLAY_10"},
	{0x47, "PLAY_MSF"},
	{0x48, "PLAY_TRACK"},
	{0x4b, "PAUSE"},
	{0x51, "READ_DISK_INFO"},
	{0x52, "READ_TRACK_INFO"},
	{0x53, "RESERVE_TRACK"},
	{0x54, "SEND_OPC_INFO"},
	{0x55, "MODE_SELECT_BIG"},
	{0x58, "REPAIR_TRACK"},
	{0x59, "READ_MASTER_CUE"},
	{0x5a, "MODE_SENSE_BIG"},
	{0x5b, "CLOSE_TRACK/SESSION"},
	{0x5c, "READ_BUFFER_CAPACITY"},
	{0x5d, "SEND_CUE_SHEET"},
	{0x96, "SERVICE_ACTION_IN"},
	{0xa1, "BLANK_CMD"},
	{0xa3, "SEND_KEY"},
	{0xa4, "REPORT_KEY"},
	{0xa5, "PLAY_12"},
	{0xa6, "LOAD_UNLOAD"},
	{0xad, "READ_DVD_STRUCTURE"},
	{0xb4, "PLAY_CD"},
	{0xbb, "SET_SPEED"},
	{0xbd, "MECH_STATUS"},
	{0xbe, "READ_CD"},
	{0xff, "POLL_DSC"},
};

constexpr cmd_name ata_names[] = {
	{0x00, "NOP"},
	{0x08, "DEVICE_RESET"},
	{0x20, "READ"},
	{0x24, "READ48"},
	{0x25, "READ_DMA48"},
	{0x26, "READ_DMA_QUEUED48"},
	{0x29, "READ_MUL48"},
	{0x30, "WRITE"},
	{0x34, "WRITE48"},
	{0x35, "WRITE_DMA48"},
	{0x36, "WRITE_DMA_QUEUED48"},
	{0x39, "WRITE_MUL48"},
	{0x70, "SEEK"},
	{0xa0, "PACKET_CMD"},
	{0xa1, "ATAPI_IDENTIFY"},
	{0xa2, "SERVICE"},
	{0xc0, "CFA ERASE"},
	{0xc4, "READ_MUL"},
	{0xc5, "WRITE_MUL"},
	{0xc6, "SET_MULTI"},
	{0xc7, "READ_DMA_QUEUED"},
	{0xc8, "READ_DMA"},
	{0xca, "WRITE_DMA"},
	{0xcc, "WRITE_DMA_QUEUED"},
	{0xe2, "STANDBY"},
	{0xe6, "SLEEP"},
	{0xe7, "FLUSHCACHE"},
	{0xea, "FLUSHCACHE48"},
	{0xec, "ATA_IDENTIFY"},
};

const char *
lookup(const cmd_name *t, size_t n, uint8_t cmd)
{
	for (size_t i = 0; i < n; i++)
		if (t[i].cmd == cmd)
			return t[i].name;
	return nullptr;
}

// Valid until the next unknown command is named.
char unknown_buffer[40];

} // namespace

const char *
ata_cmd2str(ata_request *request)
{
	uint8_t cmd;
	const char *name;
	if (request->flags & ATA_RQ_ATAPI) {
		cmd = (request->u.atapi.sense[2] & 0x0f) != 0 ? request->u.atapi.saved_cmd
		    : request->u.atapi.ccb[0];
		name = lookup(atapi_names, sizeof(atapi_names) / sizeof(atapi_names[0]), cmd);
	} else {
		cmd = request->u.ata.command;
		if (cmd == ATA_SETFEATURES) {
			switch (request->u.ata.feature) {
			case ATA_SF_ENAB_WCACHE: return "SETFEATURES ENABLE WCACHE";
			case ATA_SF_SETXFER: return "SETFEATURES SET TRANSFER MODE";
			case ATA_SF_ENAB_APM: return "SETFEATURES ENABLE APM";
			case ATA_SF_DIS_RCACHE: return "SETFEATURES DISABLE RCACHE";
			case ATA_SF_DIS_WCACHE: return "SETFEATURES DISABLE WCACHE";
			case ATA_SF_ENAB_RCACHE: return "SETFEATURES ENABLE RCACHE";
			default:
				snprintf(unknown_buffer, sizeof(unknown_buffer), "SETFEATURES 0x%02x",
				    request->u.ata.feature);
				return unknown_buffer;
			}
		}
		name = lookup(ata_names, sizeof(ata_names) / sizeof(ata_names[0]), cmd);
	}
	if (name != nullptr)
		return name;
	snprintf(unknown_buffer, sizeof(unknown_buffer), "unknown CMD (0x%02x)", cmd);
	return unknown_buffer;
}

const char *
ata_skey2str(uint8_t skey)
{
	static const char *const names[16] = {"NO SENSE", "RECOVERED ERROR", "NOT READY",
	    "MEDIUM ERROR", "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION",
	    "DATA PROTECT", "BLANK CHECK", "VENDOR SPECIFIC", "COPY ABORTED",
	    "ABORTED COMMAND", "EQUAL", "VOLUME OVERFLOW", "MISCOMPARE", "RESERVED"};
	return skey < 16 ? names[skey] : "UNKNOWN";
}

} // namespace kernel

namespace kernel {

const char *
ata_bits(char *buf, size_t size, u_int value, const char *names)
{
	// The base is the first byte of names; what follows are bit numbers
	// (1 = lowest) each followed by its name.
	int base = *names++;
	int len = snprintf(buf, size, base == 8 ? "%o" : base == 10 ? "%u" : "%x", value);
	bool any = false;
	for (int n; (n = *names++) != 0;) {
		const char *name = names;
		while (*names > ' ')
			names++;
		if (value & (1u << (n - 1))) {
			if (len >= 0 && size_t(len) < size)
				len += snprintf(buf + len, size - size_t(len), "%c%.*s", any ? ',' : '<',
				    int(names - name), name);
			any = true;
		}
	}
	if (any && len >= 0 && size_t(len) < size)
		(void)snprintf(buf + len, size - size_t(len), ">");
	return buf;
}

} // namespace kernel
