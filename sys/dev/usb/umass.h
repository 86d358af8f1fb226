#pragma once
// USB mass storage: the driver state, the Bulk-Only and CBI transports and
// the command-set rewrites, shared by the transports, the CAM SIM and the
// device table.

#include "dev/usb/usbdi.h"
#include "sys/bus.h"
#include "sys/callout.h"

namespace kernel {

struct cam_sim;

// Protocol word: transport and command set.
enum : uint16_t {
	UMASS_PROTO_BBB = 0x0001,
	UMASS_PROTO_CBI = 0x0002,
	UMASS_PROTO_CBI_I = 0x0004,
	UMASS_PROTO_WIRE = 0x00ff,
	UMASS_PROTO_SCSI = 0x0100,
	UMASS_PROTO_ATAPI = 0x0200,
	UMASS_PROTO_UFI = 0x0400,
	UMASS_PROTO_RBC = 0x0800,
	UMASS_PROTO_COMMAND = 0xff00,
};

// Quirk word.
enum : uint16_t {
	NO_TEST_UNIT_READY = 0x0001,
	RS_NO_CLEAR_UA = 0x0002,
	FORCE_SHORT_INQUIRY = 0x0008,
	SHUTTLE_INIT = 0x0010,
	ALT_IFACE_1 = 0x0020,
	FLOPPY_SPEED = 0x0040,
	NO_GETMAXLUN = 0x0100,
	WRONG_CSWSIG = 0x0200,
	NO_INQUIRY = 0x0400,
	NO_INQUIRY_EVPD = 0x0800,
	RBC_PAD_TO_12 = 0x1000,
};

// Command results reported to the callback.
enum : int {
	STATUS_CMD_OK = 0,
	STATUS_CMD_UNKNOWN = 1,
	STATUS_CMD_FAILED = 2,
	STATUS_WIRE_FAILED = 3,
};

enum : int { DIR_NONE = 0, DIR_IN = 1, DIR_OUT = 2 };

// Transfer states.
enum : int {
	TSTATE_ATTACH = 0,
	TSTATE_IDLE,
	TSTATE_BBB_COMMAND,
	TSTATE_BBB_DATA,
	TSTATE_BBB_DCLEAR,
	TSTATE_BBB_STATUS1,
	TSTATE_BBB_SCLEAR,
	TSTATE_BBB_STATUS2,
	TSTATE_BBB_RESET1,
	TSTATE_BBB_RESET2,
	TSTATE_BBB_RESET3,
	TSTATE_CBI_COMMAND,
	TSTATE_CBI_DATA,
	TSTATE_CBI_STATUS,
	TSTATE_CBI_DCLEAR,
	TSTATE_CBI_SCLEAR,
	TSTATE_CBI_RESET1,
	TSTATE_CBI_RESET2,
	TSTATE_CBI_RESET3,
};

// Transfer records.
enum : int {
	XFER_BBB_CBW = 0,
	XFER_BBB_DATA,
	XFER_BBB_DCLEAR,
	XFER_BBB_CSW1,
	XFER_BBB_CSW2,
	XFER_BBB_SCLEAR,
	XFER_BBB_RESET1,
	XFER_BBB_RESET2,
	XFER_BBB_RESET3,
	XFER_NR,
	XFER_CBI_CB = 0,
	XFER_CBI_DATA,
	XFER_CBI_STATUS,
	XFER_CBI_DCLEAR,
	XFER_CBI_SCLEAR,
	XFER_CBI_RESET1,
	XFER_CBI_RESET2,
	XFER_CBI_RESET3,
};

// Bulk-Only wrappers, little-endian on the wire.
constexpr uint32_t CBWSIGNATURE = 0x43425355;
constexpr uint32_t CSWSIGNATURE = 0x53425355;
constexpr uint32_t CSWSIGNATURE_OLYMPUS_C1 = 0x55425355;
constexpr uint8_t CBWFLAGS_IN = 0x80;
constexpr size_t UMASS_BBB_CBW_SIZE = 31;
constexpr size_t UMASS_BBB_CSW_SIZE = 13;
constexpr uint8_t CSWSTATUS_GOOD = 0, CSWSTATUS_FAILED = 1, CSWSTATUS_PHASE = 2;
constexpr uint8_t UMASS_BBB_MAX_LUN = 15;	// the highest a Get Max LUN answer may name

struct umass_bbb_cbw {
	uint8_t dCBWSignature[4];
	uint8_t dCBWTag[4];
	uint8_t dCBWDataTransferLength[4];
	uint8_t bCBWFlags;
	uint8_t bCBWLUN;
	uint8_t bCDBLength;
	uint8_t CBWCDB[16];
};
static_assert(sizeof(umass_bbb_cbw) == UMASS_BBB_CBW_SIZE);

struct umass_bbb_csw {
	uint8_t dCSWSignature[4];
	uint8_t dCSWTag[4];
	uint8_t dCSWDataResidue[4];
	uint8_t bCSWStatus;
};
static_assert(sizeof(umass_bbb_csw) == UMASS_BBB_CSW_SIZE);

struct umass_softc;
using umass_callback = void (*)(umass_softc *sc, void *priv, int residue, int status);
using umass_reset_t = void (*)(umass_softc *sc, int status);
using umass_transfer_t = void (*)(umass_softc *sc, int lun, void *cmd, int cmdlen, void *data,
    int datalen, int dir, unsigned timeout, umass_callback cb, void *priv);
// A transport's next stage, run when one of its transfers completes.
using umass_state_t = void (*)(umass_softc *sc, usbd_xfer_record *xfer, usbd_status err);
using umass_transform_t = int (*)(umass_softc *sc, const uint8_t *cmd, int cmdlen,
    uint8_t **rcmd, int *rcmdlen);

constexpr uint32_t UMASS_FLAGS_GONE = 0x1;
constexpr unsigned UMASS_TIMEOUT_SLACK = 5000;	// ms added to every USB transfer

struct umass_softc {
	device_t sc_dev;
	usbd_device_record *sc_udev;
	uint32_t sc_flags;
	uint16_t sc_proto;
	uint16_t sc_quirks;
	usbd_interface_record *iface;
	int ifaceno;
	uint8_t bulkin, bulkout, intrin;
	usbd_pipe_record *bulkin_pipe, *bulkout_pipe, *intrin_pipe;
	umass_bbb_cbw cbw;
	umass_bbb_csw csw;
	uint8_t sbl[2];
	usb_device_request request;
	usbd_xfer_record *transfer_xfer[XFER_NR];
	int transfer_dir;
	void *transfer_data;
	int transfer_datalen;
	int transfer_actlen;
	umass_callback transfer_cb;
	void *transfer_priv;
	int transfer_status;
	int transfer_state;
	uint8_t cam_scsi_sense[6];
	uint8_t cam_scsi_test_unit_ready[6];
	uint8_t cam_scsi_command[16];
	cam_sim *umass_sim;
	int maxlun;
	unsigned timeout;
	callout_handle cam_scsi_rescan_ch;
	umass_reset_t reset;
	umass_transfer_t transfer;
	umass_state_t state;
	umass_transform_t transform;
};

// The device's name for messages (a harness may run the transports
// without a device).
inline const char *
umass_name(const umass_softc *sc)
{
	return sc->sc_dev != nullptr ? device_get_nameunit(sc->sc_dev) : "umass";
}

// Device table and matching.
struct umass_match_result {
	int probe;		// a probe value, or ENXIO
	uint16_t proto;
	uint16_t quirks;
};
umass_match_result umass_match_proto(const usb_interface_descriptor *id, int vendor, int product,
    int release);

// Transports.
void umass_bbb_transfer(umass_softc *sc, int lun, void *cmd, int cmdlen, void *data, int datalen,
    int dir, unsigned timeout, umass_callback cb, void *priv);
void umass_bbb_reset(umass_softc *sc, int status);
void umass_bbb_state(umass_softc *sc, usbd_xfer_record *xfer, usbd_status err);
void umass_cbi_transfer(umass_softc *sc, int lun, void *cmd, int cmdlen, void *data, int datalen,
    int dir, unsigned timeout, umass_callback cb, void *priv);
void umass_cbi_reset(umass_softc *sc, int status);
void umass_cbi_state(umass_softc *sc, usbd_xfer_record *xfer, usbd_status err);
void umass_reset(umass_softc *sc, umass_callback cb, void *priv);

// The command a transport starts: recorded for its stages and its report.
void umass_record_command(umass_softc *sc, int dir, void *data, int datalen, unsigned timeout,
    umass_callback cb, void *priv, int state);
// A transport's report: the state idle first, then the callback.
void umass_report(umass_softc *sc, int residue, int status);

// Transfer helpers shared by the transports: false when the start failed.
bool umass_setup_transfer(umass_softc *sc, usbd_pipe_record *pipe, void *buffer, int buflen,
    uint16_t flags, usbd_xfer_record *xfer);
bool umass_setup_ctrl_transfer(umass_softc *sc, usb_device_request *req, void *buffer,
    int buflen, uint16_t flags, usbd_xfer_record *xfer);
void umass_clear_endpoint_stall(umass_softc *sc, uint8_t endpt, usbd_pipe_record *pipe,
    int state, usbd_xfer_record *xfer);
// A stalled data stage: the stall of the pipe the data went over is
// cleared, the transport going to state with xfer.
void umass_clear_data_stall(umass_softc *sc, int state, usbd_xfer_record *xfer);
// A transport's reset: its request, then the bulk-in and bulk-out stall
// clears, each with its state, its transfer and the text its failure
// prints ("%s: <failed>, <error>"). The stages after the request are
// taken on in common for both transports.
struct umass_reset_seq {
	int state[3];
	int xfer[3];
	const char *failed[3];
};
extern const umass_reset_seq umass_bbb_reset_seq, umass_cbi_reset_seq;

// Command-set rewrites.
int umass_scsi_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen);
int umass_ufi_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen);
int umass_atapi_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen);
int umass_rbc_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen);

// The CAM SIM.
int umass_cam_attach_sim(umass_softc *sc);
void umass_cam_attach(umass_softc *sc);
int umass_cam_detach_sim(umass_softc *sc);
void umass_cam_rescan(void *arg);

} // namespace kernel
