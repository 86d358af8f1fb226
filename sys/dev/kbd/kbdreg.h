// The keyboard registry: keyboard drivers register their records, each
// keyboard found takes a slot of a growable table beside its driver's
// keyboard switch, and a client (the console) finds a keyboard by driver
// name and unit, allocates it with a callback and reads key actions
// through the switch.
#pragma once

#include "dev/kbd/kbd_keymap.h"
#include "sys/types.h"

namespace kernel {

struct keyboard_t;

// Client events.
enum : int { KBDIO_KEYINPUT = 0, KBDIO_UNLOADING = 1 };
using kbd_callback_func_t = int(keyboard_t *kbd, int event, void *arg);

struct keyboard_callback_t {
	kbd_callback_func_t *kc_func;
	void *kc_arg;
};

// Keyboard flags.
enum : int {
	KB_VALID = 1 << 16, KB_NO_DEVICE = 1 << 17, KB_PROBED = 1 << 18, KB_INITIALIZED = 1 << 19,
	KB_REGISTERED = 1 << 20, KB_BUSY = 1 << 21,
};
// The configuration bits common to every driver.
enum : int { KB_CONF_PROBE_ONLY = 1 << 16 };

struct keyboard_t {
	int kb_index;			// slot in the registry
	int kb_flags;
	int kb_active;			// enable count: input only above 0
	void *kb_token;			// the client that allocated it
	keyboard_callback_t kb_callback;
	int kb_config;
	const char *kb_name;
	int kb_unit;
	int kb_type;			// KB_OTHER, KB_84, KB_101
	int kb_io_base;
	int kb_io_size;
	int kb_led;			// the lock bits last set
	keymap_t *kb_keymap;
	accentmap_t *kb_accentmap;
	fkeytab_t *kb_fkeytab;
	int kb_fkeytab_size;
	void *kb_data;			// the driver's state
	int kb_delay1;			// repeat delay, ms
	int kb_delay2;			// repeat period, ms
	u_long kb_count;		// key strokes processed
	u_char kb_lastact[128];		// the special action each key's press produced
};

// The driver's operations, in this slot order.
struct keyboard_switch_t {
	int (*probe)(int unit, void *arg, int flags);
	int (*init)(int unit, keyboard_t **kbdp, void *arg, int flags);
	int (*term)(keyboard_t *kbd);
	int (*intr)(keyboard_t *kbd, void *arg);
	int (*test_if)(keyboard_t *kbd);
	int (*enable)(keyboard_t *kbd);
	int (*disable)(keyboard_t *kbd);
	int (*read)(keyboard_t *kbd, int wait);
	int (*check)(keyboard_t *kbd);
	int (*read_char)(keyboard_t *kbd, int wait);
	int (*check_char)(keyboard_t *kbd);
	int (*ioctl)(keyboard_t *kbd, u_long cmd, void *data);
	int (*lock)(keyboard_t *kbd, int lock);
	void (*clear_state)(keyboard_t *kbd);
	int (*get_state)(keyboard_t *kbd, void *buf, size_t len);
	int (*set_state)(keyboard_t *kbd, void *buf, size_t len);
	const u_char *(*get_fkeystr)(keyboard_t *kbd, int fkey, size_t *len);
	int (*poll)(keyboard_t *kbd, int on);
	void (*diag)(keyboard_t *kbd, int level);
};

struct keyboard_driver_t {
	keyboard_driver_t *link;
	const char *name;
	keyboard_switch_t *kbdsw;
	int (*configure)(int flags);
};

// The keyboard information record of KBIO_GET_INFO and KBIO_ADD_KEYBOARD.
struct keyboard_info_t {
	int kb_index;
	char kb_name[16];
	int kb_unit;
	int kb_type;
	int kb_config;
	int kb_flags;
};
static_assert(sizeof(keyboard_info_t) == 36);

enum : u_long {
	KBIO_GET_MODE = 0x40044b06, KBIO_SET_MODE = 0x20004b07,
	KBIO_GET_LOCKS = 0x40044b13, KBIO_SET_LOCKS = 0x20004b14,
	KBIO_GET_LEDS = 0x40044b41, KBIO_SET_LEDS = 0x20004b42,
	KBIO_GET_TYPE = 0x40044b40, KBIO_SET_RATE_BYTE = 0x20004b43,
	KBIO_GET_INFO = 0x40244b65, KBIO_GET_REPEAT = 0x40084b67, KBIO_SET_REPEAT = 0x80084b66,
	KBIO_ADD_KEYBOARD = 0x80244b44, KBIO_REMOVE_KEYBOARD = 0x80244b45,
};

// The switches by slot, parallel to the keyboards.
extern keyboard_switch_t **kbdsw;

int kbd_add_driver(keyboard_driver_t *driver);
int kbd_delete_driver(keyboard_driver_t *driver);
keyboard_switch_t *kbd_get_switch(const char *driver);
int kbd_configure(int flags);

void kbd_init_struct(keyboard_t *kbd, const char *name, int type, int unit, int config,
		     int port, int port_size);
void kbd_set_maps(keyboard_t *kbd, keymap_t *keymap, accentmap_t *accmap, fkeytab_t *fkeymap,
		  int fkeymap_size);

// The slot index, or -1.
int kbd_register(keyboard_t *kbd);
int kbd_unregister(keyboard_t *kbd);

int kbd_find_keyboard(const char *driver, int unit);
int kbd_find_keyboard2(const char *driver, int unit, int index);
keyboard_t *kbd_get_keyboard(int index);

int kbd_allocate(const char *driver, int unit, void *id, kbd_callback_func_t *func, void *arg);
int kbd_release(keyboard_t *kbd, void *id);
int kbd_change_callback(keyboard_t *kbd, void *id, kbd_callback_func_t *func, void *arg);

// The requests every driver shares; ENOIOCTL for another command. The
// keymap changes check the calling thread's privilege.
int genkbd_commonioctl(keyboard_t *kbd, u_long cmd, void *data);
void genkbd_diag(keyboard_t *kbd, int level);

// A registered keyboard's switch operations.
inline keyboard_switch_t *
kbd_switch(const keyboard_t *kbd)
{
	return kbdsw[kbd->kb_index];
}
inline bool
kbd_is_valid(const keyboard_t *kbd)
{
	return kbd != nullptr && (kbd->kb_flags & KB_VALID);
}
inline bool
kbd_is_busy(const keyboard_t *kbd)
{
	return (kbd->kb_flags & KB_BUSY) != 0;
}

} // namespace kernel
