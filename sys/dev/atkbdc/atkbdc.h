// The i8042 keyboard controller: one pair of ports serves the keyboard
// and the auxiliary (mouse) port. The keyboard and mouse drivers share
// this handle; bytes of one device that arrive while the other is waited
// for are kept in its queue. Every wait is bounded.
#pragma once

#include "sys/types.h"

namespace kernel {

enum : u_int { IO_KBD = 0x60, KBD_STATUS_OFFSET = 4 };

// Status bits.
enum : int { KBDS_ANY_BUFFER_FULL = 0x01, KBDS_INPUT_BUFFER_FULL = 0x02,
	     KBDS_BUFFER_FULL = 0x21, KBDS_KBD_BUFFER_FULL = 0x01, KBDS_AUX_BUFFER_FULL = 0x21 };

// Controller commands.
enum : int {
	KBDC_GET_COMMAND_BYTE = 0x20, KBDC_SET_COMMAND_BYTE = 0x60, KBDC_DISABLE_AUX_PORT = 0xa7,
	KBDC_ENABLE_AUX_PORT = 0xa8, KBDC_TEST_AUX_PORT = 0xa9, KBDC_DIAGNOSE = 0xaa,
	KBDC_TEST_KBD_PORT = 0xab, KBDC_DISABLE_KBD_PORT = 0xad, KBDC_ENABLE_KBD_PORT = 0xae,
	KBDC_WRITE_TO_AUX = 0xd4,
};

// Device replies and the reset command.
enum : int { KBD_ACK = 0xfa, KBD_RESEND = 0xfe, KBD_RESET_FAIL = 0xfc, KBD_RESET_DONE = 0xaa,
	     KBD_DIAG_DONE = 0x55, KBDC_RESET_DEV = 0xff };

// Command byte bits and the drivers' masks.
enum : int {
	KBD_KBD_CONTROL_BITS = 0x11, KBD_AUX_CONTROL_BITS = 0x22,
	KBD_ENABLE_KBD_INT = 0x01, KBD_ENABLE_AUX_INT = 0x02, KBD_DISABLE_KBD_PORT = 0x10,
	KBD_DISABLE_AUX_PORT = 0x20, KBD_TRANSLATION = 0x40,
};

constexpr int KBDQ_BUFSIZE = 32;

// A ring of 32 slots holding at most 31 bytes; a byte added to a full
// ring is dropped.
struct kbdkqueue {
	int head;
	int tail;
	u_char q[KBDQ_BUFSIZE];
};

struct resource;

// Resource ids of the controller's children: the keyboard's interrupt and
// the mouse's.
constexpr int KBDC_RID_KBD = 0;
constexpr int KBDC_RID_AUX = 1;

struct atkbdc_handle {
	resource *port0;	// data port (bus attachment only)
	resource *port1;	// status/command port
	u_int data_port;
	u_int status_port;
	int command_byte;	// -1: unknown
	int command_mask;	// the bits the drivers claimed
	int lock;		// advisory flag between the two drivers
	kbdkqueue kbd;
	kbdkqueue aux;
};
using KBDC = atkbdc_handle *;

// The unit-0 handle, usable before the bus attachment (the console
// keyboard); null for any other unit.
KBDC atkbdc_get_softc(int unit);
int atkbdc_configure();
int atkbdc_setup(KBDC kbdc, u_int data_port, u_int status_port);
KBDC atkbdc_open(int unit);
int atkbdc_probe_unit(int unit, u_long data_start, u_long status_start);
int atkbdc_attach_unit(int unit, KBDC kbdc, u_int data_port, u_int status_port);

// 1 when the flag changed, 0 when it already had that value.
int kbdc_lock(KBDC kbdc, int lock);
int kbdc_data_ready(KBDC kbdc);

int write_controller_command(KBDC kbdc, int c);
int write_controller_data(KBDC kbdc, int c);
int write_kbd_command(KBDC kbdc, int c);
int write_aux_command(KBDC kbdc, int c);
int send_kbd_command(KBDC kbdc, int c);
int send_aux_command(KBDC kbdc, int c);
int send_kbd_command_and_data(KBDC kbdc, int c, int d);
int send_aux_command_and_data(KBDC kbdc, int c, int d);

int read_controller_data(KBDC kbdc);
int read_kbd_data(KBDC kbdc);
int read_kbd_data_no_wait(KBDC kbdc);
int read_aux_data(KBDC kbdc);
int read_aux_data_no_wait(KBDC kbdc);

void empty_kbd_buffer(KBDC kbdc, int wait_ms);
void empty_aux_buffer(KBDC kbdc, int wait_ms);
void empty_both_buffers(KBDC kbdc, int wait_ms);

int reset_kbd(KBDC kbdc);
int reset_aux_dev(KBDC kbdc);
int test_controller(KBDC kbdc);
int test_kbd_port(KBDC kbdc);
int test_aux_port(KBDC kbdc);

int kbdc_get_device_mask(KBDC kbdc);
void kbdc_set_device_mask(KBDC kbdc, int mask);
int get_controller_command_byte(KBDC kbdc);
int set_controller_command_byte(KBDC kbdc, int mask, int command);

} // namespace kernel
