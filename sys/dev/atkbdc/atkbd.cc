// The AT keyboard driver: the keyboard switch's operations over the i8042
// primitives. Scan codes are bytes from the keyboard; every loop that
// reads them is bounded, so a babbling controller cannot hold the
// interrupt path.

#include "dev/atkbdc/atkbd.h"
#include "dev/atkbdc/atkbdc.h"
#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_ioctl.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/linker_set.h"
#include "sys/malloc.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"
#include "sys/timepps.h"
#include "machine/clock.h"
#include "machine/frame.h"
#include "machine/param.h"
#include "machine/vm86.h"

namespace kernel {

namespace {

// Drives an AT keyboard through the i8042 controller and hands key actions to a client through the
// atkbdsw table. A unit goes through atkbd_probe and then atkbd_init, which records its progress
// in KB_PROBED, KB_INITIALIZED and KB_REGISTERED so that a repeated call does only the steps still
// open. After that, bytes come in by atkbd_intr, or by the atkbd_timeout poll when an interrupt
// was lost, and atkbd_read_char turns them into actions with the help of the unit's atkbd_state.
// LED and repeat commands take the controller lock and give EBUSY when it is held.
constexpr int ATKBD_DEFAULT = 0;
constexpr int KBD_ECHO_REPLY = 0xee;
constexpr int KBD_OVERRIDE_KBD_LOCK = 0x08;
// Bytes read in one non-waiting read before giving up for now.
constexpr int ATKBD_MAX_BYTES = 64;

// Milliseconds, indexed by bits 5 and 6 of the rate byte. Both tables must stay in ascending
// order, because typematic() scans them from the top.
constexpr int delays[] = {250, 500, 750, 1000};
// Indexed by the low five bits of the rate byte, hence 32 entries.
constexpr int rates[] = {34,  38,  42,  46,  50,  55,  59,  63,  68,  76,  84,
			 92,  100, 110, 118, 126, 136, 152, 168, 184, 200, 220,
			 236, 252, 272, 304, 336, 368, 400, 440, 472, 504};
// The LED byte for the lock bits: the keyboard orders them scroll, num, caps.
constexpr u_char ledmap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The console keyboard's storage, usable before malloc.
constinit keyboard_t default_kbd{};
constinit atkbd_state default_kbd_state{};
constinit keymap_t default_keymap{};
constinit accentmap_t default_accentmap{};
constinit fkeytab_t default_fkeytab[NUM_FKEYS]{};

int atkbd_ioctl(keyboard_t *kbd, u_long cmd, void *arg);
int atkbd_read_char(keyboard_t *kbd, int wait);

atkbd_state *
state_of(keyboard_t *kbd)
{
	return static_cast<atkbd_state *>(kbd->kb_data);
}

bool
has_device(const keyboard_t *kbd)
{
	return !(kbd->kb_flags & KB_NO_DEVICE);
}

bool
is_active(const keyboard_t *kbd)
{
	return kbd->kb_active > 0;
}

// A command and its data byte; a keyboard that does not acknowledge is
// enabled again rather than reported.
int
write_kbd(KBDC kbdc, int command, int data)
{
	// Only a busy lock reaches the caller as an error. A missing acknowledge still returns 0, so
	// the ioctls record the new LEDs or rate all the same.
	if (!kbdc_lock(kbdc, 1))
		return EBUSY;
	if (send_kbd_command_and_data(kbdc, command, data) != KBD_ACK)
		(void)send_kbd_command(kbdc, KBDC_ENABLE_KBD);
	(void)kbdc_lock(kbdc, 0);
	return 0;
}

void
recover(KBDC kbdc)
{
	// Leftover bytes go first, so that the tests do not take one for their own result. The outcome
	// of the tests is ignored.
	empty_both_buffers(kbdc, 10);
	(void)test_controller(kbdc);
	(void)test_kbd_port(kbdc);
}

// Expects the controller lock to be held. The interrupt is off during the exchange so that the
// reply is left for the read here and not taken by atkbd_intr. A failed echo returns with the
// interrupt still off, which probe_keyboard then turns on.
int
get_kbd_echo(KBDC kbdc)
{
	if (!set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS, 0))
		return ENXIO;	// port on, interrupt off
	(void)write_kbd_command(kbdc, KBDC_ECHO);
	if (read_kbd_data(kbdc) != KBD_ECHO_REPLY) {
		recover(kbdc);
		return ENXIO;
	}
	if (!set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS, KBD_ENABLE_KBD_INT))
		return ENXIO;
	return 0;
}

int
probe_keyboard(KBDC kbdc, int flags)
{
	if (!kbdc_lock(kbdc, 1))
		return ENXIO;
	(void)write_controller_command(kbdc, KBDC_DISABLE_KBD_PORT);
	empty_both_buffers(kbdc, 100);
	int mask = kbdc_get_device_mask(kbdc);
	// With no command byte to be had there is no usable controller, so the keyboard bits leave the
	// device mask and nothing more is sent.
	if (get_controller_command_byte(kbdc) == -1) {
		kbdc_set_device_mask(kbdc, mask & ~KBD_KBD_CONTROL_BITS);
		(void)kbdc_lock(kbdc, 0);
		return ENXIO;
	}
	(void)test_controller(kbdc);
	if (!(flags & KB_CONF_NO_PROBE_TEST))
		(void)test_kbd_port(kbdc);
	int error = get_kbd_echo(kbdc);
	// Done even after a failed echo: the port and its interrupt stay on, so a keyboard plugged in
	// later can still reach atkbd_intr.
	kbdc_set_device_mask(kbdc, mask | KBD_KBD_CONTROL_BITS);
	(void)set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS, KBD_ENABLE_KBD_INT);
	(void)kbdc_lock(kbdc, 0);
	return error;
}

// The keyboard's two identifier bytes, -1 when it has none (84 keys).
int
get_kbd_id(KBDC kbdc)
{
	empty_both_buffers(kbdc, 10);
	if (send_kbd_command(kbdc, KBDC_SEND_DEV_ID) != KBD_ACK)
		return -1;
	// Gives the keyboard 10 ms to send its identifier after the acknowledge.
	DELAY(10000);
	int id1 = read_kbd_data(kbdc);
	int id2 = id1 == -1 ? -1 : read_kbd_data(kbdc);
	if (id2 == -1) {
		recover(kbdc);
		return -1;
	}
	// The first byte goes low: 0xab followed by 0x83 gives 0x83ab, the form init_keyboard compares
	// with.
	return (id2 << 8) | id1;
}

// Finds the keyboard type, resets the keyboard unless told not to, and turns its port and
// interrupt on. The controller lock is held throughout, so each way out has to release it.
int
init_keyboard(KBDC kbdc, int *type, int flags)
{
	if (!kbdc_lock(kbdc, 1))
		return EIO;
	(void)write_controller_command(kbdc, KBDC_DISABLE_KBD_PORT);
	empty_both_buffers(kbdc, 200);
	// This value later supplies the translation and lock-override bits, so it is read before the
	// command byte is changed.
	int c = get_controller_command_byte(kbdc);
	if (c == -1) {
		(void)kbdc_lock(kbdc, 0);
		printf("atkbd: unable to get the current command byte value.\n");
		return EIO;
	}
	if (bootverbose)
		printf("atkbd: the current kbd controller command byte %04x\n", c);
	// The interrupt stays off until the last step, so the replies to the commands below are left
	// for the code that waits for them.
	if (!set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS, 0)) {
		(void)kbdc_lock(kbdc, 0);
		printf("atkbd: unable to set the command byte.\n");
		return EIO;
	}
	int id = get_kbd_id(kbdc);
	switch (id) {
	case 0x41ab: case 0x54ab: case 0x83ab: case 0x84ab:
		*type = KB_101;
		break;
	case -1:
		*type = KB_84;
		break;
	default:
		*type = KB_OTHER;
		break;
	}
	if (bootverbose)
		printf("atkbd: keyboard ID 0x%x (%d)\n", id, *type);

	// Shared exit for errors after this point: it writes c back, releases the lock and returns
	// EIO. The message for always == false appears only in a verbose boot.
	auto fail = [&](const char *msg, bool always) {
		(void)set_controller_command_byte(kbdc, 0xff, c);
		(void)kbdc_lock(kbdc, 0);
		if (always || bootverbose)
			printf("%s", msg);
		return EIO;
	};
	if (!(flags & KB_CONF_NO_RESET) && !reset_kbd(kbdc)) {
		recover(kbdc);
		return fail("atkbd: failed to reset the keyboard.\n", false);
	}
	if (flags & KB_CONF_ALT_SCANSET) {
		if (send_kbd_command_and_data(kbdc, KBDC_SET_SCANCODE_SET, 1) != KBD_ACK)
			return fail("atkbd: unable to set the XT keyboard mode.\n", true);
		// In scan code set 1 the keyboard itself sends the codes the controller would otherwise
		// translate to, so translation must be off.
		c &= ~KBD_TRANSLATION;
	}
	if (!set_controller_command_byte(
		kbdc, KBD_KBD_CONTROL_BITS | KBD_TRANSLATION | KBD_OVERRIDE_KBD_LOCK,
		(c & (KBD_TRANSLATION | KBD_OVERRIDE_KBD_LOCK)) | KBD_ENABLE_KBD_INT))
		return fail("atkbd: unable to enable the keyboard port and intr.\n", true);
	(void)kbdc_lock(kbdc, 0);
	return 0;
}

// The repeat delay and period the BIOS set, when it tells them.
int
get_typematic(keyboard_t *kbd)
{
	vm86frame vmf{};
	vmf.vf_eax = 0xc000;	// system configuration
	if (vm86_intcall(0x15, &vmf) != 0 || (vmf.vf_eflags & PSL_C) || (vmf.vf_eax & 0xff00))
		return ENODEV;
	// Real-mode segment and offset to a physical address: 0xf000:0xe6f5 gives 0xf0000 + 0xe6f5 =
	// 0xfe6f5. Adding KERNBASE makes it readable from the kernel.
	u_int table = (u_int(vmf.vf_es) << 4) + (u_int(vmf.vf_ebx) & 0xffff);
	const volatile u_char *p = reinterpret_cast<const volatile u_char *>(KERNBASE + table);
	if (!(p[6] & 0x40))
		return ENODEV;	// no keyboard functionality call
	// The last call left its results in the frame, so it is cleared before the next one.
	vmf = {};
	vmf.vf_eax = 0x0900;
	if (vm86_intcall(0x16, &vmf) != 0 || !(vmf.vf_eax & 0x08))
		return ENODEV;	// no typematic query
	vmf = {};
	vmf.vf_eax = 0x0306;
	if (vm86_intcall(0x16, &vmf) != 0)
		return ENODEV;
	int bh = (vmf.vf_ebx >> 8) & 0xff, bl = vmf.vf_ebx & 0xff;
	// The BIOS returns the delay as an index 0 .. 3, which is shifted to where the rate byte holds
	// it: 1 becomes 0x20, which is 500 ms.
	kbd->kb_delay1 = typematic_delay(bh << 5);
	kbd->kb_delay2 = typematic_rate(bl);
	return 0;
}

// LEDs from the lock bits, the BIOS's repeat rate, then that rate set.
void
set_leds_and_repeat(keyboard_t *kbd)
{
	// Going through the ioctls keeps kb_led and the kb_delay fields in step with what was sent. If
	// the BIOS gives no rate, the delays already in kbd are used.
	int leds = state_of(kbd)->shiftstate & LOCK_MASK;
	(void)atkbd_ioctl(kbd, KBIO_SET_LEDS, &leds);
	(void)get_typematic(kbd);
	int delay[2] = {kbd->kb_delay1, kbd->kb_delay2};
	(void)atkbd_ioctl(kbd, KBIO_SET_REPEAT, delay);
}

// Returns the number of keyboards set up, 0 or 1; a failure is not reported in another way.
int
atkbd_configure(int flags)
{
	(void)atkbdc_configure();
	// A unit disabled by hint may have been registered by an earlier call, so it is taken out of
	// the registry again and its flag is cleared to match.
	if (resource_disabled("atkbd", ATKBD_DEFAULT)) {
		keyboard_t *kbd = kbd_get_keyboard(kbd_find_keyboard("atkbd", ATKBD_DEFAULT));
		if (kbd != nullptr) {
			(void)kbd_unregister(kbd);
			kbd->kb_flags &= ~KB_REGISTERED;
		}
		return 0;
	}
	int i = 0;
	if (resource_int_value("atkbd", ATKBD_DEFAULT, "flags", &i) == 0)
		flags |= i;
	int arg[2] = {-1, -1};
	keyboard_t *kbd = nullptr;
	if (atkbdsw.probe(ATKBD_DEFAULT, arg, flags) != 0)
		return 0;
	if (atkbdsw.init(ATKBD_DEFAULT, &kbd, arg, flags) != 0)
		return 0;
	return 1;
}

int
atkbd_probe(int unit, void *arg, int flags)
{
	// The console keyboard may be in use already, and another probe would disturb it.
	if (unit == ATKBD_DEFAULT && (default_kbd.kb_flags & KB_PROBED))
		return 0;
	const int *data = static_cast<const int *>(arg);
	KBDC kbdc = atkbdc_open(data[0]);
	if (kbdc == nullptr)
		return ENXIO;
	// A missing keyboard is an error only with KB_CONF_FAIL_IF_NO_KBD; otherwise the unit is set
	// up to wait for one.
	if (probe_keyboard(kbdc, flags) != 0 && (flags & KB_CONF_FAIL_IF_NO_KBD))
		return ENXIO;
	return 0;
}

// All that a unit other than the console's needs, in one block, so a single free() in atkbd_init
// undoes the allocation.
struct atkbd_storage {
	keyboard_t kbd;
	atkbd_state state;
	keymap_t keymap;
	accentmap_t accmap;
	fkeytab_t fkeys[NUM_FKEYS];
};

// Works in three steps, each skipped when its flag is set: probe, hardware setup, registration.
// Unit 0 uses the static storage, and another unit with a null *kbdp gets a zeroed block,
// allocated without sleeping.
int
atkbd_init(int unit, keyboard_t **kbdp, void *arg, int flags)
{
	constexpr int ready = KB_INITIALIZED | KB_REGISTERED;
	const int *data = static_cast<const int *>(arg);
	keyboard_t *kbd;
	atkbd_storage *allocated = nullptr;
	if (unit == ATKBD_DEFAULT) {
		*kbdp = kbd = &default_kbd;
		if ((kbd->kb_flags & ready) == ready)
			return 0;
		if (!(kbd->kb_flags & KB_PROBED)) {
			kbd->kb_data = &default_kbd_state;
			kbd_set_maps(kbd, &default_keymap, &default_accentmap, default_fkeytab,
				     NUM_FKEYS);
		}
	} else if (*kbdp == nullptr) {
		allocated = static_cast<atkbd_storage *>(
		    malloc(sizeof(atkbd_storage), M_DEVBUF, M_NOWAIT | M_ZERO));
		if (allocated == nullptr)
			return ENOMEM;
		*kbdp = kbd = &allocated->kbd;
		kbd->kb_data = &allocated->state;
		kbd_set_maps(kbd, &allocated->keymap, &allocated->accmap, allocated->fkeys,
			     NUM_FKEYS);
	} else {
		kbd = *kbdp;
		if ((kbd->kb_flags & ready) == ready)
			return 0;
		*state_of(kbd) = {};
	}
	atkbd_state *state = state_of(kbd);
	// Frees only a block allocated by this call and clears *kbdp with it, so the caller is not
	// left with a dangling pointer. Static storage is left alone.
	auto bad = [&](int error) {
		if (allocated != nullptr) {
			free(allocated, M_DEVBUF);
			*kbdp = nullptr;
		}
		return error;
	};

	if (!(kbd->kb_flags & KB_PROBED)) {
		state->kbdc = atkbdc_open(data[0]);
		if (state->kbdc == nullptr)
			return bad(ENXIO);
		// The map pointers are held across kbd_init_struct and set again afterwards, as is
		// kb_data, so nothing depends on what that call leaves in them.
		keymap_t *keymap = kbd->kb_keymap;
		accentmap_t *accmap = kbd->kb_accentmap;
		fkeytab_t *fkeys = kbd->kb_fkeytab;
		kbd_init_struct(kbd, "atkbd", KB_OTHER, unit, flags, 0, 0);
		*keymap = key_map;
		*accmap = accent_map;
		memcpy(fkeys, fkey_tab, sizeof(fkeytab_t) * NUM_FKEYS);
		kbd_set_maps(kbd, keymap, accmap, fkeys, NUM_FKEYS);
		kbd->kb_data = state;
		if (probe_keyboard(state->kbdc, flags) != 0) {
			if (flags & KB_CONF_FAIL_IF_NO_KBD)
				return bad(ENXIO);
		} else {
			// While KB_NO_DEVICE is set, the LED and repeat ioctls succeed without touching the
			// hardware, and atkbd_intr sets the keyboard up at its first interrupt.
			kbd->kb_flags &= ~KB_NO_DEVICE;
		}
		atkbdsw.clear_state(kbd);
		// atkbd_clear_state leaves the mode alone, so it gets its first value here.
		state->mode = K_XLATE;
		kbd->kb_flags |= KB_PROBED;
	}
	// With KB_CONF_PROBE_ONLY the hardware setup is left to a later call. The flag is not kept in
	// kb_config, which atkbd_intr uses again.
	if (!(kbd->kb_flags & KB_INITIALIZED) && !(flags & KB_CONF_PROBE_ONLY)) {
		kbd->kb_config = flags & ~KB_CONF_PROBE_ONLY;
		if (has_device(kbd) && init_keyboard(state->kbdc, &kbd->kb_type, kbd->kb_config) != 0 &&
		    (kbd->kb_config & KB_CONF_FAIL_IF_NO_KBD)) {
			(void)kbd_unregister(kbd);
			return bad(ENXIO);
		}
		set_leds_and_repeat(kbd);
		kbd->kb_flags |= KB_INITIALIZED;
	}
	if (!(kbd->kb_flags & KB_REGISTERED)) {
		// Registration comes last, so that the registry gets a keyboard whose maps and state are
		// filled in.
		if (kbd_register(kbd) < 0)
			return bad(ENXIO);
		kbd->kb_flags |= KB_REGISTERED;
	}
	return 0;
}

int
atkbd_term(keyboard_t *kbd)
{
	(void)kbd_unregister(kbd);
	return 0;
}

int
atkbd_intr(keyboard_t *kbd, void *)
{
	// An active keyboard with a client has the client called, which then reads the actions itself.
	if (is_active(kbd) && kbd_is_busy(kbd)) {
		(void)kbd->kb_callback.kc_func(kbd, KBDIO_KEYINPUT, kbd->kb_callback.kc_arg);
		return 0;
	}
	// No client: the actions are read and dropped.
	for (int n = 0; n < ATKBD_MAX_BYTES && atkbd_read_char(kbd, 0) != NOKEY; n++)
		;
	if (kbd->kb_flags & KB_NO_DEVICE) {
		// A keyboard plugged in after boot.
		(void)init_keyboard(state_of(kbd)->kbdc, &kbd->kb_type, kbd->kb_config);
		// This must come before set_leds_and_repeat, whose ioctls skip the hardware while the flag
		// is set.
		kbd->kb_flags &= ~KB_NO_DEVICE;
		set_leds_and_repeat(kbd);
	}
	return 0;
}

int
atkbd_test_if(keyboard_t *kbd)
{
	KBDC kbdc = state_of(kbd)->kbdc;
	empty_both_buffers(kbdc, 10);
	if (!test_controller(kbdc) || test_kbd_port(kbdc) != 0)
		return EIO;
	return 0;
}

int
atkbd_enable(keyboard_t *kbd)
{
	// A count and not a flag: the keyboard stays active until each enable has been matched by a
	// disable.
	kbd->kb_active++;
	return 0;
}

int
atkbd_disable(keyboard_t *kbd)
{
	kbd->kb_active--;
	return 0;
}

int
atkbd_read(keyboard_t *kbd, int wait)
{
	KBDC kbdc = state_of(kbd)->kbdc;
	int c = wait ? read_kbd_data(kbdc) : read_kbd_data_no_wait(kbdc);
	if (c != -1)
		kbd->kb_count++;
	// An inactive keyboard has its byte taken and counted too, but the caller gets -1.
	return is_active(kbd) ? c : -1;
}

int
atkbd_check(keyboard_t *kbd)
{
	return is_active(kbd) ? kbdc_data_ready(state_of(kbd)->kbdc) : 0;
}

// A finished composed character goes out before new bytes are read. Bytes that make no action,
// such as a prefix, keep the loop going. With wait it returns only with an action; without it,
// NOKEY comes back when the controller is empty or after 64 bytes. It does not look at kb_active,
// which lets atkbd_intr drain an unused keyboard.
int
atkbd_read_char(keyboard_t *kbd, int wait)
{
	atkbd_state *state = state_of(kbd);
	for (int n = 0; wait || n < ATKBD_MAX_BYTES; n++) {
		int c = atkbd_take_composed(state);
		if (c != NOKEY)
			return c;
		int scancode = wait ? read_kbd_data(state->kbdc) : read_kbd_data_no_wait(state->kbdc);
		if (scancode == -1) {
			if (wait)
				continue;
			return NOKEY;
		}
		kbd->kb_count++;
		c = atkbd_scan_action(state, kbd, scancode);
		if (c != NOKEY)
			return c;
	}
	return NOKEY;
}

int
atkbd_check_char(keyboard_t *kbd)
{
	if (!is_active(kbd))
		return 0;
	atkbd_state *state = state_of(kbd);
	// A composed character counts as ready only once the compose key is no longer in play. A
	// waiting byte counts too, though it may turn out to make no action.
	if (!(state->flags & ATKBD_COMPOSE) && state->composed != 0)
		return 1;
	return kbdc_data_ready(state->kbdc);
}

int
atkbd_ioctl(keyboard_t *kbd, u_long cmd, void *arg)
{
	atkbd_state *state = state_of(kbd);
	int *iarg = static_cast<int *>(arg);
	switch (cmd) {
	case KBIO_GET_MODE:
		*iarg = state->mode;
		return 0;
	case KBIO_SET_MODE:
		if (*iarg < K_RAW || *iarg > K_CODE)
			return EINVAL;
		// The other modes may have changed the LEDs apart from the locks, so on the way back to
		// K_XLATE the locks are taken from the LEDs.
		if (*iarg == K_XLATE && state->mode != K_XLATE)
			state->shiftstate = (state->shiftstate & ~LOCK_MASK) | (kbd->kb_led & LOCK_MASK);
		if (state->mode != *iarg) {
			// Half-entered keys mean nothing in the new mode and are dropped; the lock bits set
			// above survive this.
			atkbdsw.clear_state(kbd);
			state->mode = *iarg;
		}
		return 0;
	case KBIO_GET_LEDS:
		*iarg = kbd->kb_led;
		return 0;
	case KBIO_SET_LEDS: {
		int i = *iarg;
		if (i & ~LOCK_MASK)
			return EINVAL;
		// With an alt-gr half the caps LED shows the alt lock.
		if (state->mode == K_XLATE && kbd->kb_keymap->n_keys > ALTGR_OFFSET)
			i = (i & ALKED) ? (i | CLKED) : (i & ~CLKED);
		if (has_device(kbd))
			if (int error = write_kbd(state->kbdc, KBDC_SET_LEDS, ledmap[i & 7]))
				return error;
		// Keeps the value as asked for, not i with its altered caps bit, so KBIO_GET_LEDS returns
		// what was set.
		kbd->kb_led = *iarg;
		return 0;
	}
	case KBIO_GET_LOCKS:
		*iarg = state->shiftstate & LOCK_MASK;
		return 0;
	case KBIO_SET_LOCKS:
		if (*iarg & ~LOCK_MASK)
			return EINVAL;
		state->shiftstate = (state->shiftstate & ~LOCK_MASK) | *iarg;
		return atkbd_ioctl(kbd, KBIO_SET_LEDS, arg);
	case KBIO_SET_RATE_BYTE: {
		if (*iarg & ~0x7f)
			return EINVAL;	// bit 7 is not part of a rate byte
		if (!has_device(kbd))
			return 0;
		int error = write_kbd(state->kbdc, KBDC_SET_TYPEMATIC, *iarg);
		if (error == 0) {
			kbd->kb_delay1 = typematic_delay(*iarg);
			kbd->kb_delay2 = typematic_rate(*iarg);
		}
		return error;
	}
	case KBIO_SET_REPEAT: {
		if (!has_device(kbd))
			return 0;
		// The request is rounded to a rate the keyboard has, and that one is recorded: 600 and 120
		// give byte 0x2e, so 500 and 118 are stored.
		int i = typematic(iarg[0], iarg[1]);
		int error = write_kbd(state->kbdc, KBDC_SET_TYPEMATIC, i);
		if (error == 0) {
			kbd->kb_delay1 = typematic_delay(i);
			kbd->kb_delay2 = typematic_rate(i);
		}
		return error;
	}
	case KMIO_SET_KEYMAP:
	case KMIO_SET_KEY:
	case KMIO_SET_ACCENTS:
		// Any accent in progress was begun under the old maps, so it is dropped before they
		// change.
		state->accents = 0;
		return genkbd_commonioctl(kbd, cmd, arg);
	default:
		return genkbd_commonioctl(kbd, cmd, arg);
	}
}

int
atkbd_lock(keyboard_t *kbd, int lock)
{
	return kbdc_lock(state_of(kbd)->kbdc, lock);
}

// Keeps the lock bits and the mode. Held shifts, a pending accent, a composed character and the
// polling count all go.
void
atkbd_clear_state(keyboard_t *kbd)
{
	atkbd_state *state = state_of(kbd);
	state->flags = 0;
	state->polling = 0;
	state->shiftstate &= LOCK_MASK;
	state->accents = 0;
	state->composed = 0;
}

int
atkbd_get_state(keyboard_t *kbd, void *buf, size_t len)
{
	// A length of 0 asks for the size, so a caller can allocate a buffer and call again.
	if (len == 0)
		return sizeof(atkbd_state);
	if (len < sizeof(atkbd_state))
		return -1;
	memcpy(buf, state_of(kbd), sizeof(atkbd_state));
	return 0;
}

int
atkbd_set_state(keyboard_t *kbd, void *buf, size_t len)
{
	if (len < sizeof(atkbd_state))
		return ENOMEM;
	const atkbd_state *given = static_cast<const atkbd_state *>(buf);
	// The saved copy holds the controller handle, so a state taken from a keyboard on another
	// controller is refused.
	if (given->kbdc != state_of(kbd)->kbdc)
		return ENOMEM;
	memcpy(state_of(kbd), given, sizeof(atkbd_state));
	return 0;
}

int
atkbd_poll(keyboard_t *kbd, int on)
{
	// Counted, so nested requests to poll must be undone one by one.
	if (on)
		state_of(kbd)->polling++;
	else
		state_of(kbd)->polling--;
	return 0;
}

} // namespace

// The entries are positional and must follow the order of the members of keyboard_switch_t.
keyboard_switch_t atkbdsw = {
	atkbd_probe,	  atkbd_init,	   atkbd_term,	      atkbd_intr,      atkbd_test_if,
	atkbd_enable,	  atkbd_disable,   atkbd_read,	      atkbd_check,     atkbd_read_char,
	atkbd_check_char, atkbd_ioctl,	   atkbd_lock,	      atkbd_clear_state, atkbd_get_state,
	atkbd_set_state,  genkbd_get_fkeystr, atkbd_poll,     genkbd_diag,
};

// The linker set below is how the keyboard code finds this driver and its atkbd_configure without
// naming it.
constinit const keyboard_driver_t atkbd_kbd_driver = {nullptr, "atkbd", &atkbdsw, atkbd_configure};
DATA_SET(kbddriver_set, atkbd_kbd_driver);

int
typematic_delay(int byte)
{
	return delays[(byte >> 5) & 3];
}

int
typematic_rate(int byte)
{
	return rates[byte & 0x1f];
}

// Picks the largest table entry not above each value, or the first entry when the value is below
// them all. For 500 and 100, d ends at 1 and r at 12, which gives 0x2c.
int
typematic(int delay, int rate)
{
	int d = 3;
	while (d > 0 && delay < delays[d])
		d--;
	int r = 31;
	while (r > 0 && rate < rates[r])
		r--;
	return (d << 5) | r;
}

namespace {

// Lost interrupts: a key action waiting while the controller is free is
// taken as the interrupt would.
void
atkbd_timeout(void *arg)
{
	// The function arms itself again on each run and is not cancelled here, so the keyboard must
	// stay allocated. The interval is a tenth of a second, but at least one tick, since hz / 10 is
	// 0 for hz below 10.
	keyboard_t *kbd = static_cast<keyboard_t *>(arg);
	keyboard_switch_t *sw = kbd_switch(kbd);
	// The lock is taken only to see whether the controller is free, and is released at once
	// because the handler may need it for commands.
	if (sw->lock(kbd, 1)) {
		(void)sw->lock(kbd, 0);
		if (sw->check_char(kbd))
			(void)sw->intr(kbd, nullptr);
	}
	(void)timeout(atkbd_timeout, arg, hz / 10 > 0 ? hz / 10 : 1);
}

void
atkbd_shutdown_final(void *, int)
{
}

} // namespace

int
atkbd_attach_unit(int unit, keyboard_t **kbdp, int ctlr, int irq, int flags)
{
	keyboard_switch_t *sw = kbd_get_switch("atkbd");
	if (sw == nullptr)
		return ENXIO;
	int args[2] = {ctlr, irq};
	if (int error = sw->probe(unit, args, flags))
		return error;
	if (int error = sw->init(unit, kbdp, args, flags))
		return error;
	keyboard_t *kbd = *kbdp;
	(void)sw->enable(kbd);
	// This first direct call starts the polling. It follows enable, since check_char reports
	// nothing for an inactive keyboard.
	atkbd_timeout(kbd);
	if (bootverbose)
		sw->diag(kbd, bootverbose);
	(void)EVENTHANDLER_REGISTER(shutdown_final, atkbd_shutdown_final, static_cast<void *>(nullptr),
				    10000);
	return 0;
}

int
atkbd_probe_unit(int unit, int ctlr, int irq, int flags)
{
	keyboard_switch_t *sw = kbd_get_switch("atkbd");
	if (sw == nullptr)
		return ENXIO;
	// atkbd_probe and atkbd_init read only the first element, the controller's unit.
	int args[2] = {ctlr, irq};
	return sw->probe(unit, args, flags);
}

} // namespace kernel
