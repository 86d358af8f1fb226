// The i8042 controller's primitives. All waits are busy waits with fixed
// delays and fixed counts, so a silent or babbling controller costs a
// bounded time and never a hang.

#include "dev/atkbdc/atkbdc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/resource_hints.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "machine/clock.h"
#include "machine/cpufeature.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr int KBDC_DELAYTIME = 20;	// µs between polls
constexpr int KBDD_DELAYTIME = 7;	// µs before reading a ready byte

constinit atkbdc_handle default_kbdc{};
constinit atkbdc_handle *atkbdc_softc[1] = {&default_kbdc};

bool
queue_empty(const kbdkqueue &q)
{
	return q.head == q.tail;
}

void
addq(kbdkqueue *q, int c)
{
	int next = (q->tail + 1) % KBDQ_BUFSIZE;
	if (next == q->head)
		return;	// full: the byte is lost
	q->q[q->tail] = u_char(c);
	q->tail = next;
}

int
removeq(kbdkqueue *q)
{
	if (q->head == q->tail)
		return -1;
	int c = q->q[q->head];
	q->head = (q->head + 1) % KBDQ_BUFSIZE;
	return c;
}

void
emptyq(kbdkqueue *q)
{
	q->head = q->tail = 0;
}

int
read_status(KBDC p)
{
	return inb(p->status_port);
}

int
read_data(KBDC p)
{
	return inb(p->data_port);
}

// Stores a byte of whichever device sent it.
void
queue_byte(KBDC p, int status)
{
	DELAY(KBDD_DELAYTIME);
	int b = read_data(p);
	addq((status & KBDS_BUFFER_FULL) == KBDS_AUX_BUFFER_FULL ? &p->aux : &p->kbd, b);
}

bool
wait_while_controller_busy(KBDC p)
{
	for (int retry = 0; retry <= 5000; retry++) {
		int f = read_status(p);
		if (!(f & KBDS_INPUT_BUFFER_FULL))
			return true;
		if (f & KBDS_ANY_BUFFER_FULL)
			queue_byte(p, f);
		DELAY(KBDC_DELAYTIME);
	}
	return false;
}

// The status once a byte of any device is ready, 0 on time-out.
int
wait_for_data(KBDC p)
{
	for (int retry = 0; retry <= 10000; retry++) {
		int f = read_status(p) & KBDS_ANY_BUFFER_FULL;
		if (f) {
			DELAY(KBDD_DELAYTIME);
			return f;
		}
		DELAY(KBDC_DELAYTIME);
	}
	return 0;
}

// The status once a byte of the given device (KBDS_KBD_BUFFER_FULL or
// KBDS_AUX_BUFFER_FULL) is ready; the other device's bytes are queued.
int
wait_for_device_data(KBDC p, int want)
{
	for (int retry = 0; retry <= 10000; retry++) {
		int f = read_status(p) & KBDS_BUFFER_FULL;
		if (f == want) {
			DELAY(KBDD_DELAYTIME);
			return f;
		}
		if (f & KBDS_ANY_BUFFER_FULL)
			queue_byte(p, f);
		DELAY(KBDC_DELAYTIME);
	}
	return 0;
}

int
wait_for_kbd_data(KBDC p)
{
	return wait_for_device_data(p, KBDS_KBD_BUFFER_FULL);
}

int
wait_for_aux_data(KBDC p)
{
	return wait_for_device_data(p, KBDS_AUX_BUFFER_FULL);
}

// An acknowledgement, a resend request or a failure from the given
// device; other bytes are queued. -1 on time-out.
int
wait_for_device_ack(KBDC p, int want)
{
	for (int retry = 0; retry < 10000; retry++) {
		int f = read_status(p) & KBDS_BUFFER_FULL;
		if (f & KBDS_ANY_BUFFER_FULL) {
			DELAY(KBDD_DELAYTIME);
			int b = read_data(p);
			if (f == want) {
				if (b == KBD_ACK || b == KBD_RESEND || b == KBD_RESET_FAIL)
					return b;
				addq(want == KBDS_AUX_BUFFER_FULL ? &p->aux : &p->kbd, b);
			} else {
				addq(want == KBDS_AUX_BUFFER_FULL ? &p->kbd : &p->aux, b);
			}
		}
		DELAY(KBDC_DELAYTIME);
	}
	return -1;
}

int
wait_for_kbd_ack(KBDC p)
{
	return wait_for_device_ack(p, KBDS_KBD_BUFFER_FULL);
}

int
wait_for_aux_ack(KBDC p)
{
	return wait_for_device_ack(p, KBDS_AUX_BUFFER_FULL);
}

// An emulated controller holds every byte its devices have sent the
// moment the command that caused them is written, so under a hypervisor a
// short quiet spell shows the buffer empty; real devices may send theirs
// late and get the whole wait.
constexpr int EMULATED_QUIET_MS = 2;

int
quiet_ms(int wait_ms)
{
	return cpu_under_hypervisor() && wait_ms > EMULATED_QUIET_MS ? EMULATED_QUIET_MS
								     : wait_ms;
}

// keep: the device whose bytes are kept in its queue (0 none); the
// countdown restarts whenever a byte arrives.
void
empty_buffer(KBDC p, int keep, int wait_ms)
{
	wait_ms = quiet_ms(wait_ms);
	int t = wait_ms;
	while (t > 0) {
		int f = read_status(p) & KBDS_BUFFER_FULL;
		if (f & KBDS_ANY_BUFFER_FULL) {
			DELAY(KBDD_DELAYTIME);
			int b = read_data(p);
			if (keep != 0 && f == keep)
				addq(keep == KBDS_AUX_BUFFER_FULL ? &p->aux : &p->kbd, b);
			t = wait_ms;
		} else {
			t -= 2;
		}
		DELAY(2 * 1000);
	}
}

bool
verbose()
{
	return bootverbose != 0;
}

// A byte of the controller, waiting up to five times 200 ms.
int
read_controller_data_slowly(KBDC p)
{
	int c = -1;
	for (int retry = 5; retry > 0; retry--) {
		if ((c = read_controller_data(p)) != -1)
			break;
		DELAY(200 * 1000);
	}
	return c;
}

// A mouse resetting itself answers within a second; polling every
// millisecond takes its byte as soon as it is there instead of at the
// next fifth of a second.
constexpr int AUX_SLOW_POLLS = 1000;
constexpr int AUX_SLOW_POLL_US = 1000;

// A byte of the auxiliary device, waiting up to a second.
int
read_aux_data_slowly(KBDC p)
{
	int c = -1;
	for (int retry = AUX_SLOW_POLLS; retry > 0; retry--) {
		DELAY(AUX_SLOW_POLL_US);
		if ((c = read_aux_data_no_wait(p)) != -1)
			break;
	}
	return c;
}

int
test_port(KBDC p, int command, const char *what)
{
	int retry = 3;
	for (; retry > 0; retry--) {
		empty_both_buffers(p, 10);
		if (write_controller_command(p, command))
			break;
	}
	if (retry <= 0)
		return 0;
	emptyq(&p->kbd);
	int c = -1;
	for (retry = 5; retry > 0; retry--)
		if ((c = read_controller_data(p)) != -1)
			break;
	if (verbose())
		kern_log(LOG_DEBUG, "kbdc: %s status:%04x\n", what, c);
	return c;
}

template <int (*Write)(KBDC, int), int (*Ack)(KBDC)>
int
send_command(KBDC p, int c, kbdkqueue *q)
{
	int res = -1;
	for (int retry = 3; retry > 0; retry--) {
		if (!Write(p, c))
			continue;
		if (q != nullptr)
			emptyq(q);
		res = Ack(p);
		if (res == KBD_ACK)
			break;
	}
	return res;
}

// One byte of a command sequence: tries until the device takes it
// (0xfa) or answers other than 0xfe; a write the controller refused is a
// try too.
template <int (*Write)(KBDC, int), int (*Ack)(KBDC)>
int
send_byte(KBDC p, int b)
{
	int res = -1;
	for (int retry = 3; retry > 0; retry--) {
		if (!Write(p, b))
			continue;
		res = Ack(p);
		if (res != KBD_RESEND)
			break;
	}
	return res;
}

template <int (*Write)(KBDC, int), int (*Ack)(KBDC)>
int
send_command_and_data(KBDC p, int c, int d)
{
	int res = send_byte<Write, Ack>(p, c);
	if (res != KBD_ACK)
		return res;
	return send_byte<Write, Ack>(p, d);
}

// A byte of the device that Wait waits for: its queue q first, then the
// controller once it holds one (-1 on time-out).
template <int (*Wait)(KBDC)>
int
read_device_data(KBDC p, kbdkqueue *q)
{
	if (!queue_empty(*q))
		return removeq(q);
	if (!Wait(p))
		return -1;
	return read_data(p);
}

// The same without waiting: a byte of the other device that stands first
// is queued for it; -1 when the device has none ready.
int
read_device_data_no_wait(KBDC p, kbdkqueue *q, int want, int other)
{
	if (!queue_empty(*q))
		return removeq(q);
	int f = read_status(p) & KBDS_BUFFER_FULL;
	if (f == other) {
		queue_byte(p, f);
		f = read_status(p) & KBDS_BUFFER_FULL;
	}
	if (f == want) {
		DELAY(KBDD_DELAYTIME);
		return read_data(p);
	}
	return -1;
}

} // namespace

KBDC
atkbdc_get_softc(int unit)
{
	if (unit != 0)
		return nullptr;
	return atkbdc_softc[0];
}

int
atkbdc_setup(KBDC kbdc, u_int data_port, u_int status_port)
{
	if (kbdc->data_port == 0) {
		kbdc->command_byte = -1;
		kbdc->command_mask = 0;
		kbdc->lock = 0;
		emptyq(&kbdc->kbd);
		emptyq(&kbdc->aux);
	}
	kbdc->data_port = data_port;
	kbdc->status_port = status_port;
	return 0;
}

int
atkbdc_configure()
{
	int port = 0;
	if (resource_int_value("atkbdc", 0, "port", &port) != 0 || port <= 0)
		port = IO_KBD;
	return atkbdc_setup(atkbdc_softc[0], u_int(port), IO_KBD + KBD_STATUS_OFFSET);
}

KBDC
atkbdc_open(int unit)
{
	if (unit > 0)
		return nullptr;	// -1: the console's early set-up
	KBDC p = atkbdc_softc[0];
	if (p->port0 != nullptr || p->data_port != 0)
		return p;
	return nullptr;
}

int
atkbdc_probe_unit(int, u_long data_start, u_long status_start)
{
	return data_start == 0 || status_start == 0 ? ENXIO : 0;
}

int
atkbdc_attach_unit(int, KBDC kbdc, u_int data_port, u_int status_port)
{
	return atkbdc_setup(kbdc, data_port, status_port);
}

int
kbdc_lock(KBDC p, int lock)
{
	int prev = p->lock;
	p->lock = lock;
	return prev != lock;
}

int
kbdc_data_ready(KBDC p)
{
	return !queue_empty(p->kbd) || !queue_empty(p->aux) ||
	       (read_status(p) & KBDS_ANY_BUFFER_FULL);
}

int
write_controller_command(KBDC p, int c)
{
	if (!wait_while_controller_busy(p))
		return 0;
	outb(p->status_port, u_char(c));
	return 1;
}

int
write_controller_data(KBDC p, int c)
{
	if (!wait_while_controller_busy(p))
		return 0;
	outb(p->data_port, u_char(c));
	return 1;
}

int
write_kbd_command(KBDC p, int c)
{
	return write_controller_data(p, c);
}

int
write_aux_command(KBDC p, int c)
{
	if (!write_controller_command(p, KBDC_WRITE_TO_AUX))
		return 0;
	return write_controller_data(p, c);
}

int
send_kbd_command(KBDC p, int c)
{
	return send_command<write_kbd_command, wait_for_kbd_ack>(p, c, nullptr);
}

int
send_aux_command(KBDC p, int c)
{
	return send_command<write_aux_command, wait_for_aux_ack>(p, c, &p->aux);
}

int
send_kbd_command_and_data(KBDC p, int c, int d)
{
	return send_command_and_data<write_kbd_command, wait_for_kbd_ack>(p, c, d);
}

int
send_aux_command_and_data(KBDC p, int c, int d)
{
	return send_command_and_data<write_aux_command, wait_for_aux_ack>(p, c, d);
}

int
read_controller_data(KBDC p)
{
	if (!queue_empty(p->kbd))
		return removeq(&p->kbd);
	if (!queue_empty(p->aux))
		return removeq(&p->aux);
	if (!wait_for_data(p))
		return -1;
	return read_data(p);
}

int
read_kbd_data(KBDC p)
{
	return read_device_data<wait_for_kbd_data>(p, &p->kbd);
}

int
read_aux_data(KBDC p)
{
	return read_device_data<wait_for_aux_data>(p, &p->aux);
}

int
read_kbd_data_no_wait(KBDC p)
{
	return read_device_data_no_wait(p, &p->kbd, KBDS_KBD_BUFFER_FULL, KBDS_AUX_BUFFER_FULL);
}

int
read_aux_data_no_wait(KBDC p)
{
	return read_device_data_no_wait(p, &p->aux, KBDS_AUX_BUFFER_FULL, KBDS_KBD_BUFFER_FULL);
}

void
empty_kbd_buffer(KBDC p, int wait_ms)
{
	empty_buffer(p, KBDS_AUX_BUFFER_FULL, wait_ms);
	emptyq(&p->kbd);
}

void
empty_aux_buffer(KBDC p, int wait_ms)
{
	empty_buffer(p, KBDS_KBD_BUFFER_FULL, wait_ms);
	emptyq(&p->aux);
}

void
empty_both_buffers(KBDC p, int wait_ms)
{
	empty_buffer(p, 0, wait_ms);
	emptyq(&p->kbd);
	emptyq(&p->aux);
}

int
reset_kbd(KBDC p)
{
	int c = -1;
	int retry;
	for (retry = 3; retry > 0; retry--) {
		empty_both_buffers(p, 10);
		if (!write_kbd_command(p, KBDC_RESET_DEV))
			continue;
		emptyq(&p->kbd);
		c = read_controller_data(p);
		if (verbose())
			kern_log(LOG_DEBUG, "kbdc: RESET_KBD return code:%04x\n", c);
		if (c == KBD_ACK)
			break;
	}
	if (retry <= 0)
		return 0;
	c = read_controller_data_slowly(p);
	if (verbose())
		kern_log(LOG_DEBUG, "kbdc: RESET_KBD status:%04x\n", c);
	return c == KBD_RESET_DONE;
}

int
reset_aux_dev(KBDC p)
{
	int c = -1;
	int retry;
	for (retry = 3; retry > 0; retry--) {
		empty_both_buffers(p, 10);
		if (!write_aux_command(p, KBDC_RESET_DEV))
			continue;
		emptyq(&p->aux);
		c = read_aux_data_slowly(p);
		if (verbose())
			kern_log(LOG_DEBUG, "kbdc: RESET_AUX return code:%04x\n", c);
		if (c == KBD_ACK)
			break;
	}
	if (retry <= 0)
		return 0;
	c = read_aux_data_slowly(p);
	if (verbose())
		kern_log(LOG_DEBUG, "kbdc: RESET_AUX status:%04x\n", c);
	if (c != KBD_RESET_DONE)
		return 0;
	c = read_aux_data(p);
	if (verbose())
		kern_log(LOG_DEBUG, "kbdc: RESET_AUX ID:%04x\n", c);
	return 1;
}

int
test_controller(KBDC p)
{
	int retry;
	for (retry = 3; retry > 0; retry--) {
		empty_both_buffers(p, 10);
		if (write_controller_command(p, KBDC_DIAGNOSE))
			break;
	}
	if (retry <= 0)
		return 0;
	emptyq(&p->kbd);
	int c = read_controller_data_slowly(p);
	if (verbose())
		kern_log(LOG_DEBUG, "kbdc: DIAGNOSE status:%04x\n", c);
	return c == KBD_DIAG_DONE;
}

int
test_kbd_port(KBDC p)
{
	return test_port(p, KBDC_TEST_KBD_PORT, "TEST_KBD_PORT");
}

int
test_aux_port(KBDC p)
{
	return test_port(p, KBDC_TEST_AUX_PORT, "TEST_AUX_PORT");
}

int
kbdc_get_device_mask(KBDC p)
{
	return p->command_mask;
}

void
kbdc_set_device_mask(KBDC p, int mask)
{
	p->command_mask = mask & (KBD_KBD_CONTROL_BITS | KBD_AUX_CONTROL_BITS);
}

int
get_controller_command_byte(KBDC p)
{
	if (p->command_byte != -1)
		return p->command_byte;
	if (!write_controller_command(p, KBDC_GET_COMMAND_BYTE))
		return -1;
	emptyq(&p->kbd);
	p->command_byte = read_controller_data(p);
	return p->command_byte;
}

int
set_controller_command_byte(KBDC p, int mask, int command)
{
	if (get_controller_command_byte(p) == -1)
		return 0;
	command = (p->command_byte & ~mask) | (command & mask);
	// A failed write leaves the controller's byte unknown.
	if (((command & KBD_DISABLE_KBD_PORT) &&
	     !write_controller_command(p, KBDC_DISABLE_KBD_PORT)) ||
	    !write_controller_command(p, KBDC_SET_COMMAND_BYTE) || !write_controller_data(p, command)) {
		p->command_byte = -1;
		return 0;
	}
	p->command_byte = command;
	if (verbose())
		kern_log(LOG_DEBUG, "kbdc: new command byte:%04x (set_controller...)\n", command);
	return 1;
}

} // namespace kernel
