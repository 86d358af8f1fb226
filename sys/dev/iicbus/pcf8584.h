#pragma once
// Whole I2C transfers over a PCF8584-type bus controller behind a segment
// multiplexer. The register access comes from a platform component through
// the hooks below, so one transfer sequence serves any wiring; with no
// component installed every transfer answers ENOENT.

#include "dev/smbus/smb_ctlr.h"
#include "sys/types.h"

namespace kernel {

// The controller's two registers.
constexpr int PCF_S0 = 0;	// data
constexpr int PCF_S1 = 1;	// control (written) / status (read)

// Control values written to S1.
constexpr uint8_t PCF_CTL_START = 0xc5;	// PIN, ESO, STA, ACK: start, send S0
constexpr uint8_t PCF_CTL_STOP = 0xc3;	// PIN, ESO, STO, ACK
constexpr uint8_t PCF_CTL_NACK = 0x40;	// ESO only: do not acknowledge the next byte
constexpr uint8_t PCF_CTL_FREE = 0x45;	// start request without PIN: frees a busy bus

// Status bits read from S1.
constexpr uint8_t PCF_STS_PIN = 0x80;	// 0 once a byte transfer completed
constexpr uint8_t PCF_STS_LRB = 0x08;	// 1: the byte was not acknowledged
constexpr uint8_t PCF_STS_BB = 0x01;	// 1: bus free

constexpr int PCF_POLLS = 20;		// status polls per wait
constexpr int PCF_CLEARS = 3;		// busy-bus clears before EBUSY

// The platform component's hooks (null: not installed).
extern void (*iic_hw_init_vect)();
extern uint8_t (*iic_hw_read_vect)(int reg);
extern void (*iic_hw_write_vect)(int reg, uint8_t value);
extern void (*iic_hw_group_select_vect)(int group);
extern uint32_t iic_hw_delay_usec;	// between status polls; 0: none

// Counters; iic_busy_loops is the largest poll index seen in any wait.
extern uint32_t iic_busy_timeouts, iic_busy_loops, iic_bytes_read, iic_bytes_written;
extern uint32_t iic_target_ack_timeouts, iic_target_timeouts, iic_xmit_failures;
extern uint32_t current_group;		// the group the last write selected

// Move len bytes to or from the 7-bit device on bus segment group: 0,
// ENOENT (no register hooks), EBUSY (the bus stays busy) or EIO.
int iicbus_write(uint8_t group, uint8_t device, uint32_t len, const uint8_t *data);
int iicbus_read(uint8_t group, uint8_t device, uint32_t len, uint8_t *buf);

// Resets the controller through the platform's hook, when there is one.
void iic_ctlr_init();
// The seven counters into the first seven words of out.
void iic_get_stats(bus_stats *out);

// Waits for the S1 bits of mask to be set (want_set) or clear: 0, or
// EBUSY after PCF_POLLS polls; 0 at once without a read hook.
int pcf8584_wait(uint8_t mask, bool want_set);
// Frees a bus some device left busy.
void pcf8584_clr_busy();

} // namespace kernel
