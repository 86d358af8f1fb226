// CAM status texts and the string helpers of the quirk tables.

#include "cam/cam.h"

namespace kernel {

namespace {

constexpr cam_status_entry cam_status_table[] = {
	{CAM_REQ_INPROG, "CCB request is in progress"},
	{CAM_REQ_CMP, "CCB request completed without error"},
	{CAM_REQ_ABORTED, "CCB request aborted by the host"},
	{CAM_UA_ABORT, "Unable to abort CCB request"},
	{CAM_REQ_CMP_ERR, "CCB request completed with an error"},
	{CAM_BUSY, "CAM subsytem is busy"},
	{CAM_REQ_INVALID, "CCB request was invalid"},
	{CAM_PATH_INVALID, "Supplied Path ID is invalid"},
	{CAM_DEV_NOT_THERE, "Device Not Present"},
	{CAM_UA_TERMIO, "Unable to terminate I/O CCB request"},
	{CAM_SEL_TIMEOUT, "Selection Timeout"},
	{CAM_CMD_TIMEOUT, "Command timeout"},
	{CAM_SCSI_STATUS_ERROR, "SCSI Status Error"},
	{CAM_MSG_REJECT_REC, "Message Reject Reveived"},
	{CAM_SCSI_BUS_RESET, "SCSI Bus Reset Sent/Received"},
	{CAM_UNCOR_PARITY, "Uncorrectable parity/CRC error"},
	{CAM_AUTOSENSE_FAIL, "Auto-Sense Retrieval Failed"},
	{CAM_NO_HBA, "No HBA Detected"},
	{CAM_DATA_RUN_ERR, "Data Overrun error"},
	{CAM_UNEXP_BUSFREE, "Unexpected Bus Free"},
	{CAM_SEQUENCE_FAIL, "Target Bus Phase Sequence Failure"},
	{CAM_CCB_LEN_ERR, "CCB length supplied is inadequate"},
	{CAM_PROVIDE_FAIL, "Unable to provide requested capability"},
	{CAM_BDR_SENT, "SCSI BDR Message Sent"},
	{CAM_REQ_TERMIO, "CCB request terminated by the host"},
	{CAM_UNREC_HBA_ERROR, "Unrecoverable Host Bus Adapter Error"},
	{CAM_REQ_TOO_BIG, "The request was too large for this host"},
	{CAM_REQUEUE_REQ, "Unconditionally Re-queue Request"},
	{CAM_IDE, "Initiator Detected Error Message Received"},
	{CAM_RESRC_UNAVAIL, "Resource Unavailable"},
	{CAM_UNACKED_EVENT, "Unacknowledged Event by Host"},
	{CAM_MESSAGE_RECV, "Message Received in Host Target Mode"},
	{CAM_INVALID_CDB, "Invalid CDB received in Host Target Mode"},
	{CAM_LUN_INVALID, "Invalid Lun"},
	{CAM_TID_INVALID, "Invalid Target ID"},
	{CAM_FUNC_NOTAVAIL, "Function Not Available"},
	{CAM_NO_NEXUS, "Nexus Not Established"},
	{CAM_IID_INVALID, "Invalid Initiator ID"},
	{CAM_CDB_RECVD, "CDB Received"},
	{CAM_LUN_ALRDY_ENA, "LUN Already Enabled for Target Mode"},
	{CAM_SCSI_BUSY, "SCSI Bus Busy"},
};
static_assert(sizeof(cam_status_table) / sizeof(cam_status_table[0]) == 41);

} // namespace

const cam_status_entry *
cam_fetch_status_entry(uint32_t status)
{
	status &= CAM_STATUS_MASK;
	size_t lo = 0, hi = sizeof(cam_status_table) / sizeof(cam_status_table[0]);
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (cam_status_table[mid].status_code == status)
			return &cam_status_table[mid];
		if (cam_status_table[mid].status_code < status)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

void
cam_strvis(uint8_t *dst, const uint8_t *src, int srclen, int dstlen)
{
	if (dstlen <= 0)
		return;
	while (srclen > 0 && *src == ' ') {
		src++;
		srclen--;
	}
	while (srclen > 0 && (src[srclen - 1] == ' ' || src[srclen - 1] == '\0'))
		srclen--;
	while (srclen > 0 && dstlen > 1) {
		uint8_t c = *src;
		if (c >= 0x20 && c <= 0x7f) {
			*dst++ = c;
			dstlen--;
		} else if (dstlen > 4) {
			*dst++ = '\\';
			*dst++ = uint8_t('0' + ((c >> 6) & 3));
			*dst++ = uint8_t('0' + ((c >> 3) & 7));
			*dst++ = uint8_t('0' + (c & 7));
			dstlen -= 4;
		} else {
			*dst++ = '?';
			dstlen--;
		}
		src++;
		srclen--;
	}
	*dst = '\0';
}

int
cam_strmatch(const uint8_t *str, const uint8_t *pattern, int str_len)
{
	while (*pattern != '\0' && str_len > 0) {
		if (*pattern == '*')
			return 0;
		if (*pattern != *str && !(*pattern == '?' && *str != ' '))
			return 1;
		pattern++;
		str++;
		str_len--;
	}
	while (str_len > 0 && *str == ' ') {
		str++;
		str_len--;
	}
	return str_len;
}

const void *
cam_quirkmatch(const uint8_t *inquiry, const void *table, size_t count, size_t size,
    cam_quirkmatch_t match)
{
	auto *entry = static_cast<const uint8_t *>(table);
	for (size_t i = 0; i < count; i++, entry += size)
		if (match(inquiry, entry) == 0)
			return entry;
	return nullptr;
}

} // namespace kernel
