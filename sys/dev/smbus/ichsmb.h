#pragma once
// The ICH SMBus host: its SMBus operations, the transaction state machine
// and the controller-interface operations it installs when it attaches.

#include "dev/smbus/smb_ctlr.h"
#include "sys/bus.h"
#include "sys/mutex.h"

namespace kernel {

enum : u_int {
	ICH_HST_STA = 0,
	ICH_HST_CNT = 2,
	ICH_HST_CMD = 3,
	ICH_XMIT_SLVA = 4,
	ICH_D0 = 5,
	ICH_D1 = 6,
	ICH_BLOCK_DB = 7,
};
enum : uint8_t {
	ICH_STA_BUSY = 0x01,
	ICH_STA_INTR = 0x02,
	ICH_STA_DEV_ERR = 0x04,
	ICH_STA_BUS_ERR = 0x08,
	ICH_STA_FAILED = 0x10,
	ICH_STA_SMBALERT = 0x20,
	ICH_STA_INUSE = 0x40,
	ICH_STA_BYTE_DONE = 0x80,
	ICH_CNT_INTREN = 0x01,
	ICH_CNT_LAST_BYTE = 0x20,
	ICH_CNT_START = 0x40,
	ICH_CMD_QUICK = 0x00,
	ICH_CMD_BYTE = 0x04,
	ICH_CMD_BYTE_DATA = 0x08,
	ICH_CMD_WORD_DATA = 0x0c,
	ICH_CMD_PCALL = 0x10,
	ICH_CMD_BLOCK = 0x14,
};

// SMBus result codes.
enum : int {
	SMB_ENOERR = 0,
	SMB_EBUSERR = 1,
	SMB_ENOTSUPP = 2,
	SMB_ENOACK = 4,
	SMB_ECOLLI = 8,
	SMB_EABORT = 16,
	SMB_ETIMEOUT = 32,
	SMB_EBUSY = 64,
};

struct resource;

struct ichsmb_softc {
	device_t dev;
	int io_rid;		// the base address register at 0x20
	resource *io_res;	// held from attach to detach
	int irq_rid;
	resource *irq_res;
	void *irq_handle;	// null: the host is polled
	uint32_t base;		// its first port
	int ich_cmd;		// command field of the transaction, -1 idle
	int smb_error;		// its result code
	int block_count;
	int block_index;
	uint8_t block_write;
	uint8_t block_data[32];
	mtx mutex;		// one transaction, set-up to result
	bool mutex_ready;
};

extern uint32_t ichsmb_read_bytes, ichsmb_write_bytes, ichsmb_collisions, ichsmb_busy_loops,
    ichsmb_busy_timeouts, ichsmb_target_timeouts, ichsmb_target_ack_timeouts,
    ichsmb_xmit_failures, ichsmb_ctlr_initialized;
extern device_t ichsmb_dev;

// The bus's callback requests.
enum : int { SMB_REQUEST_BUS = 1, SMB_RELEASE_BUS = 2 };
// 0 for the two requests, SMB_EABORT for any other.
int ichsmb_callback(ichsmb_softc *sc, int index);

int ichsmb_quick(ichsmb_softc *sc, uint8_t slave, int how);
int ichsmb_sendb(ichsmb_softc *sc, uint8_t slave, uint8_t byte);
int ichsmb_recvb(ichsmb_softc *sc, uint8_t slave, uint8_t *byte);
int ichsmb_writeb(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint8_t byte);
int ichsmb_writew(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint16_t word);
int ichsmb_readb(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint8_t *byte);
int ichsmb_readw(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint16_t *word);
int ichsmb_pcall(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, uint16_t sent, uint16_t *received);
int ichsmb_bwrite(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, int count, const uint8_t *buf);
int ichsmb_bread(ichsmb_softc *sc, uint8_t slave, uint8_t cmd, int count, uint8_t *buf);

// One pass of the state machine over the host status (mutex held); wakes
// the waiter when the transaction ends after start-up.
void ichsmb_device_intr(ichsmb_softc *sc);

int ichsmb_ctlr_read(uint8_t addr, uint8_t cmd, uint8_t flags, int len, uint8_t *buf);
int ichsmb_ctlr_write(uint8_t addr, uint8_t cmd, uint8_t flags, int len, const uint8_t *buf);
int ichsmb_ctlr_get_stats(bus_stats *out);

// Starts a host at an I/O base: clears its status, takes over the
// controller interface and names the routing engine.
void ichsmb_attach(ichsmb_softc *sc, device_t dev, uint32_t base);
// Gives back the bus resources the attach holds (each only when held).
void ichsmb_release_resources(ichsmb_softc *sc);

} // namespace kernel
