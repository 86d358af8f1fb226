// The keyboard registry. It has no lock of its own: registration runs at
// configuration time and the switch calls under the callers'
// serialisation.

#include "dev/kbd/kbdreg.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/linker_set.h"
#include "sys/malloc.h"
#include "sys/systm.h"

// Keeps attached keyboards in a table whose position is the keyboard's index, with a second table
// of driver switches that must stay in step with it. Drivers are found by name on a run-time list
// and in a linker set. A driver fills a record with kbd_init_struct and kbd_set_maps, then
// kbd_register gives it a slot and marks it valid. A user claims it with kbd_allocate, passing a
// token that kbd_release and kbd_change_callback must match. kbd_unregister empties the slot
// again, after asking the owner of a busy keyboard to let go.
SET_DECLARE(kbddriver_set, const ::kernel::keyboard_driver_t);

namespace kernel {

namespace {

// The first tables are static, so that the console keyboard registers
// before malloc works.
keyboard_t *kbd_ini;
keyboard_switch_t *kbdsw_ini;
keyboard_t **keyboard = &kbd_ini;
int keyboards = 1;

keyboard_driver_t *keyboard_drivers;

int
kbd_realloc_array()
{
	// Rounds up to the next multiple of four above the present size: 1 becomes 4, 4 becomes 8. The
	// result is larger than before, so the slot just past the old end exists afterwards.
	int newsize = (keyboards + 4) / 4 * 4;
	auto *nk = static_cast<keyboard_t **>(
	    malloc(sizeof(keyboard_t *) * size_t(newsize), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (nk == nullptr)
		return ENOMEM;
	auto *ns = static_cast<keyboard_switch_t **>(
	    malloc(sizeof(keyboard_switch_t *) * size_t(newsize), M_DEVBUF, M_NOWAIT | M_ZERO));
	// Both tables grow or neither does; the old ones stay in use on failure.
	if (ns == nullptr) {
		free(nk, M_DEVBUF);
		return ENOMEM;
	}
	memcpy(nk, keyboard, sizeof(*nk) * size_t(keyboards));
	memcpy(ns, kbdsw, sizeof(*ns) * size_t(keyboards));
	// A size of 1 means the tables are still the static first entries, which did not come from
	// malloc and must not be freed.
	if (keyboards > 1) {
		free(keyboard, M_DEVBUF);
		free(kbdsw, M_DEVBUF);
	}
	keyboard = nk;
	kbdsw = ns;
	keyboards = newsize;
	if (bootverbose)
		printf("kbd: new array size %d\n", keyboards);
	return 0;
}

const keyboard_driver_t *
find_driver(const char *name)
{
	// The run-time list is searched first, so a driver added there hides a linker-set driver of
	// the same name.
	for (keyboard_driver_t *p = keyboard_drivers; p != nullptr; p = p->link)
		if (strcmp(p->name, name) == 0)
			return p;
	const keyboard_driver_t **list;
	SET_FOREACH(list, kbddriver_set)
		if (strcmp((*list)->name, name) == 0)
			return *list;
	return nullptr;
}

} // namespace

keyboard_switch_t **kbdsw = &kbdsw_ini;

int
kbd_add_driver(keyboard_driver_t *driver)
{
	if (driver->link != nullptr)
		return EINVAL;
	driver->link = keyboard_drivers;
	keyboard_drivers = driver;
	return 0;
}

int
kbd_delete_driver(keyboard_driver_t *driver)
{
	// Walks the link pointers rather than the drivers, so removing the head needs no special case.
	// A driver that is not on the list also gives 0.
	for (keyboard_driver_t **pp = &keyboard_drivers; *pp != nullptr; pp = &(*pp)->link) {
		if (*pp == driver) {
			*pp = driver->link;
			break;
		}
	}
	// kbd_add_driver refuses a driver whose link is set, so this lets the driver be added again.
	driver->link = nullptr;
	return 0;
}

keyboard_switch_t *
kbd_get_switch(const char *name)
{
	const keyboard_driver_t *p = find_driver(name);
	return p != nullptr ? p->kbdsw : nullptr;
}

int
kbd_configure(int flags)
{
	// Results are dropped so that one driver's failure does not keep the others from configuring.
	for (keyboard_driver_t *p = keyboard_drivers; p != nullptr; p = p->link)
		if (p->configure != nullptr)
			(void)p->configure(flags);
	const keyboard_driver_t **list;
	SET_FOREACH(list, kbddriver_set)
		if ((*list)->configure != nullptr)
			(void)(*list)->configure(flags);
	return 0;
}

void
kbd_init_struct(keyboard_t *kbd, const char *name, int type, int unit, int config, int port,
		int port_size)
{
	kbd->kb_flags = KB_NO_DEVICE;
	// The name is kept as a pointer, so the string must outlive the record. The index is not set
	// here; kbd_register assigns it.
	kbd->kb_name = name;
	kbd->kb_type = type;
	kbd->kb_unit = unit;
	kbd->kb_config = config & ~KB_CONF_PROBE_ONLY;
	kbd->kb_led = 0;
	kbd->kb_io_base = port;
	kbd->kb_io_size = port_size;
	kbd->kb_data = nullptr;
	kbd->kb_keymap = nullptr;
	kbd->kb_accentmap = nullptr;
	kbd->kb_fkeytab = nullptr;
	kbd->kb_fkeytab_size = 0;
	kbd->kb_delay1 = 500;
	kbd->kb_delay2 = 100;
	kbd->kb_count = 0;
	memset(kbd->kb_lastact, 0, sizeof(kbd->kb_lastact));
}

void
kbd_set_maps(keyboard_t *kbd, keymap_t *keymap, accentmap_t *accmap, fkeytab_t *fkeymap,
	     int fkeymap_size)
{
	// The record keeps these pointers and the keymap requests later write through them, so the
	// tables must be writable and live as long as the keyboard.
	kbd->kb_keymap = keymap;
	kbd->kb_accentmap = accmap;
	kbd->kb_fkeytab = fkeymap;
	kbd->kb_fkeytab_size = fkeymap_size;
}

int
kbd_register(keyboard_t *kbd)
{
	// The multiplexer is looked up before the new keyboard enters the table, so a kbdmux
	// registering itself is not told to add itself. Without one the lookup gives -1, which
	// kbd_get_keyboard turns into null.
	keyboard_t *mux = kbd_get_keyboard(kbd_find_keyboard("kbdmux", -1));
	int index = 0;
	while (index < keyboards && keyboard[index] != nullptr)
		index++;
	// With the table full, index equals the old size, which is the first empty slot once the table
	// has grown.
	if (index >= keyboards && kbd_realloc_array() != 0)
		return -1;
	// A keyboard of no known driver is left as it was.
	const keyboard_driver_t *p = find_driver(kbd->kb_name);
	if (p == nullptr)
		return -1;
	kbd->kb_index = index;
	kbd->kb_flags &= ~KB_BUSY;
	kbd->kb_flags |= KB_VALID;
	kbd->kb_active = 0;
	kbd->kb_token = nullptr;
	kbd->kb_callback = {nullptr, nullptr};
	keyboard[index] = kbd;
	kbdsw[index] = p->kbdsw;
	// Done last, when the keyboard is already in the table. The multiplexer's answer is ignored,
	// so registration stands even if it declines.
	if (mux != nullptr) {
		keyboard_info_t ki{};
		strlcpy(ki.kb_name, kbd->kb_name, sizeof(ki.kb_name));
		ki.kb_unit = kbd->kb_unit;
		(void)kbd_switch(mux)->ioctl(mux, KBIO_ADD_KEYBOARD, &ki);
	}
	return index;
}

int
kbd_unregister(keyboard_t *kbd)
{
	// The slot must hold this very record, so a stale index cannot remove another keyboard.
	if (kbd->kb_index < 0 || kbd->kb_index >= keyboards || keyboard[kbd->kb_index] != kbd)
		return ENOENT;
	if (kbd_is_busy(kbd)) {
		// The owner's callback may refuse with an error, which is passed back, or release the
		// keyboard. Busy is tested again afterwards because a zero answer alone does not prove the
		// release.
		if (kbd->kb_callback.kc_func != nullptr) {
			int error = kbd->kb_callback.kc_func(kbd, KBDIO_UNLOADING,
							     kbd->kb_callback.kc_arg);
			if (error != 0)
				return error;
		}
		if (kbd_is_busy(kbd))
			return EBUSY;
	}
	kbd->kb_flags &= ~KB_VALID;
	keyboard[kbd->kb_index] = nullptr;
	kbdsw[kbd->kb_index] = nullptr;
	return 0;
}

int
kbd_find_keyboard2(const char *driver, int unit, int index)
{
	if (index < 0 || index >= keyboards)
		return -1;
	// A driver of "*" matches any name and a unit of -1 any unit. Starting at index lets a caller
	// resume a search just past its last match.
	for (int i = index; i < keyboards; i++) {
		keyboard_t *k = keyboard[i];
		if (k == nullptr || !kbd_is_valid(k))
			continue;
		if (strcmp("*", driver) != 0 && strcmp(k->kb_name, driver) != 0)
			continue;
		if (unit != -1 && k->kb_unit != unit)
			continue;
		return i;
	}
	return -1;
}

int
kbd_find_keyboard(const char *driver, int unit)
{
	return kbd_find_keyboard2(driver, unit, 0);
}

keyboard_t *
kbd_get_keyboard(int index)
{
	if (index < 0 || index >= keyboards || keyboard[index] == nullptr ||
	    !kbd_is_valid(keyboard[index]))
		return nullptr;
	return keyboard[index];
}

int
kbd_allocate(const char *driver, int unit, void *id, kbd_callback_func_t *func, void *arg)
{
	// A callback is mandatory, since kbd_unregister relies on it to ask the owner to let go. No
	// match, a busy keyboard and a null callback all give -1.
	if (func == nullptr)
		return -1;
	int index = kbd_find_keyboard(driver, unit);
	if (index < 0)
		return index;
	keyboard_t *kbd = keyboard[index];
	if (kbd_is_busy(kbd))
		return -1;
	kbd->kb_token = id;
	kbd->kb_flags |= KB_BUSY;
	kbd->kb_callback = {func, arg};
	kbdsw[index]->clear_state(kbd);
	return index;
}

int
kbd_release(keyboard_t *kbd, void *id)
{
	if (!kbd_is_valid(kbd) || !kbd_is_busy(kbd))
		return EINVAL;
	// Only the token given to kbd_allocate opens this: a wrong one is EPERM, while a keyboard
	// nobody holds is EINVAL.
	if (kbd->kb_token != id)
		return EPERM;
	kbd->kb_token = nullptr;
	kbd->kb_flags &= ~KB_BUSY;
	kbd->kb_callback = {nullptr, nullptr};
	kbd_switch(kbd)->clear_state(kbd);
	return 0;
}

int
kbd_change_callback(keyboard_t *kbd, void *id, kbd_callback_func_t *func, void *arg)
{
	if (!kbd_is_valid(kbd) || !kbd_is_busy(kbd))
		return EINVAL;
	if (kbd->kb_token != id)
		return EPERM;
	if (func == nullptr)
		return EINVAL;
	kbd->kb_callback = {func, arg};
	return 0;
}

void
genkbd_diag(keyboard_t *kbd, int level)
{
	if (level <= 0)
		return;
	const char *type;
	switch (kbd->kb_type) {
	case KB_OTHER: type = "generic"; break;
	case KB_84: type = "AT 84"; break;
	case KB_101: type = "AT 101/102"; break;
	default: type = "unknown"; break;
	}
	printf("kbd%d: %s%d, %s (%d), config:0x%x, flags:0x%x", kbd->kb_index, kbd->kb_name,
	       kbd->kb_unit, type, kbd->kb_type, kbd->kb_config, kbd->kb_flags);
	// The printed range includes its last port: base 0x60 with size 5 shows 0x60-0x64.
	if (kbd->kb_io_base > 0)
		printf(", port:0x%x-0x%x", kbd->kb_io_base, kbd->kb_io_base + kbd->kb_io_size - 1);
	printf("\n");
}

} // namespace kernel
