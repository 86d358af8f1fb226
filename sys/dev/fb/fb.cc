// The adapter registry and the shared frame-buffer requests. Slots keep
// their index for the life of a registration; the owner token is the only
// arbitration between users of an adapter.

#include "dev/fb/fbreg.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_DEVBUF);

namespace {

// One adapter can register before kernel malloc works.
video_adapter_t *adp_ini;
// Parallel to the adapter array: the same index gives an adapter and its switch. Both start as one
// static slot, so the first adapter needs no allocation.
const video_switch_t *vidsw_ini;
video_adapter_t **adapter = &adp_ini;
const video_switch_t **vidsw = &vidsw_ini;
int adapters = 1;
bool vid_malloc_ready;

// The driver name "*" matches every name and unit -1 every unit, so "*" with -1 takes any adapter.
bool
matches(const video_adapter_t *adp, const char *driver, int unit)
{
	return (strcmp(driver, "*") == 0 || strcmp(driver, adp->va_name) == 0) &&
	       (unit == -1 || unit == adp->va_unit);
}

// The next multiple of four slots; ENOMEM before kernel malloc works.
int
vid_realloc_array()
{
	if (!vid_malloc_ready)
		return ENOMEM;
	// One slot grows to (1 + 4) / 4 * 4 = 4, and four grow to 8, so there is always at least one
	// new slot.
	int newsize = ((adapters + 4) / 4) * 4;
	auto **na = static_cast<video_adapter_t **>(
	    malloc(sizeof(video_adapter_t *) * size_t(newsize), M_DEVBUF, M_WAITOK | M_ZERO));
	auto **nv = static_cast<const video_switch_t **>(
	    malloc(sizeof(video_switch_t *) * size_t(newsize), M_DEVBUF, M_WAITOK | M_ZERO));
	// Entries keep their positions, so the va_index of registered adapters stays valid. M_ZERO
	// leaves the added slots null, which marks them free.
	memcpy(na, adapter, sizeof(*na) * size_t(adapters));
	memcpy(nv, vidsw, sizeof(*nv) * size_t(adapters));
	// With a count of 1 the arrays are still the static slots, which must not be passed to free.
	if (adapters > 1) {
		free(adapter, M_DEVBUF);
		free(vidsw, M_DEVBUF);
	}
	adapter = na;
	vidsw = nv;
	adapters = newsize;
	if (bootverbose)
		printf("fb: new array size %d\n", adapters);
	return 0;
}

} // namespace

void
vid_malloc_init(void *)
{
	vid_malloc_ready = true;
}

// Runs last in the kernel memory stage, so the flag is set only after the stage's other steps.
SYSINIT(vid_mem, SI_SUB_KMEM, SI_ORDER_ANY, vid_malloc_init, nullptr);

// Keeps the name pointer without copying, so the string must outlive the adapter. Index and token
// are left for vid_register to set.
void
vid_init_struct(video_adapter_t *adp, const char *name, int type, int unit)
{
	adp->va_name = name;
	adp->va_type = type;
	adp->va_unit = unit;
	adp->va_flags = 0;
}

// Takes the lowest free slot, so the index of an unregistered adapter is used again. Returns the
// index, or -1 when the array cannot grow or no driver in the set has the adapter's name.
int
vid_register(video_adapter_t *adp)
{
	int index = 0;
	while (index < adapters && adapter[index] != nullptr)
		index++;
	// After growth index equals the old count, which is the first of the new empty slots.
	if (index >= adapters && vid_realloc_array() != 0)
		return -1;
	// Looked up before anything is stored, so a failure leaves the adapter and the slot untouched.
	const video_switch_t *sw = vid_get_switch(adp->va_name);
	if (sw == nullptr)
		return -1;
	adp->va_index = index;
	adp->va_token = nullptr;
	adapter[index] = adp;
	vidsw[index] = sw;
	return index;
}

int
vid_unregister(video_adapter_t *adp)
{
	int i = adp->va_index;
	// The slot must still point to this very adapter; a stale index whose slot was reused gives
	// ENOENT rather than removing another adapter.
	if (i < 0 || i >= adapters || adapter[i] != adp)
		return ENOENT;
	adapter[i] = nullptr;
	vidsw[i] = nullptr;
	return 0;
}

const video_switch_t *
vid_get_switch(const char *name)
{
	const video_driver_t **d;
	SET_FOREACH(d, videodriver_set)
		if (strcmp((*d)->name, name) == 0)
			return (*d)->vidsw;
	return nullptr;
}

const video_switch_t *
vid_switch_of(const video_adapter_t *adp)
{
	int i = adp->va_index;
	// Makes the same identity test as vid_unregister, so an adapter that is not registered yields
	// null instead of the switch of whoever holds its slot.
	return i >= 0 && i < adapters && adapter[i] == adp ? vidsw[i] : nullptr;
}

int
vid_find_adapter(const char *driver, int unit)
{
	for (int i = 0; i < adapters; i++)
		if (adapter[i] != nullptr && matches(adapter[i], driver, unit))
			return i;
	return -1;
}

int
vid_allocate(const char *driver, int unit, void *id)
{
	// Only the first match is considered: if it is claimed the result is -1, even when a later
	// adapter would match too.
	int i = vid_find_adapter(driver, unit);
	if (i < 0 || adapter[i]->va_token != nullptr)
		return -1;
	// The token is compared only by address, and null means free, so id must be a non-null pointer
	// that the owner can present again to vid_release.
	adapter[i]->va_token = id;
	return i;
}

int
vid_release(video_adapter_t *adp, void *id)
{
	// A free adapter gives EINVAL and another owner's gives EPERM, and in both cases the token
	// stays as it was.
	if (adp->va_token == nullptr)
		return EINVAL;
	if (adp->va_token != id)
		return EPERM;
	adp->va_token = nullptr;
	return 0;
}

video_adapter_t *
vid_get_adapter(int index)
{
	if (index < 0 || index >= adapters)
		return nullptr;
	// Can be null for an index in range, since slots may be empty.
	return adapter[index];
}

const char *
adapter_name(int type)
{
	static constexpr const char *names[] = {"MDA", "Hercules", "CGA", "EGA", "VGA",
						"PC-98x1", "TGA"};
	// Types start at 1 and the table at 0, so KD_VGA, 5, takes names[4], "VGA".
	return type >= KD_MONO && type <= KD_TGA ? names[type - 1] : "Unknown";
}

int
fb_type(int adapter_type)
{
	// Maps the types onto consecutive numbers from 20: KD_MONO gives 20 and KD_VGA gives 24.
	// Unknown types give -1.
	return adapter_type >= KD_MONO && adapter_type <= KD_TGA ? 20 + adapter_type - 1 : -1;
}

int
vid_configure(int flags)
{
	const video_driver_t **d;
	// A driver's result is dropped so that one failing does not keep the rest from being
	// configured.
	SET_FOREACH(d, videodriver_set)
		if ((*d)->configure != nullptr)
			(void)(*d)->configure(flags);
	return 0;
}

void
fb_dump_adp_info(const char *driver, const video_adapter_t *adp, int level)
{
	if (level <= 0)
		return;
	int i = adp->va_index;
	printf("%s%d: %s%d, %s, type:%s (%d), flags:0x%x\n", "fb", i, driver, adp->va_unit,
	       adp->va_name, adapter_name(adp->va_type), adp->va_type, adp->va_flags);
	printf("%s%d: port:0x%lx-0x%lx, crtc:0x%lx, mem:0x%lx 0x%x\n", "fb", i,
	       u_long(adp->va_io_base), u_long(adp->va_io_base + adp->va_io_size - 1),
	       u_long(adp->va_crtc_addr), u_long(adp->va_mem_base), adp->va_mem_size);
	printf("%s%d: init mode:%d, bios mode:%d, current mode:%d\n", "fb", i,
	       adp->va_initial_mode, adp->va_initial_bios_mode, adp->va_mode);
	printf("%s%d: window:%p size:%dk gran:%dk, buf:%p size:%dk\n", "fb", i,
	       reinterpret_cast<void *>(uintptr_t(adp->va_window)), adp->va_window_size / 1024,
	       adp->va_window_gran / 1024, reinterpret_cast<void *>(uintptr_t(adp->va_buffer)),
	       adp->va_buffer_size / 1024);
}

void
fb_dump_mode_info(const char *driver, const video_adapter_t *adp, const video_info_t *info,
		  int level)
{
	if (level <= 0)
		return;
	// The line is built by three calls to printf, and only the last one ends it.
	printf("%s%d: %s, mode:%d, flags:0x%x ", driver, adp->va_unit, adp->va_name,
	       info->vi_mode, info->vi_flags);
	if (info->vi_flags & V_INFO_GRAPHICS)
		printf("G %dx%dx%d, %d plane(s), font:%dx%d, ", info->vi_width, info->vi_height,
		       info->vi_depth, info->vi_planes, info->vi_cwidth, info->vi_cheight);
	else
		printf("T %dx%d, font:%dx%d, ", info->vi_width, info->vi_height, info->vi_cwidth,
		       info->vi_cheight);
	printf("win:0x%lx\n", u_long(info->vi_window));
}

int
fb_commonioctl(video_adapter_t *adp, u_long cmd, void *data)
{
	// The index is used directly, without the test in vid_switch_of, so adp must be registered.
	const video_switch_t *sw = vidsw[adp->va_index];
	int *ip = static_cast<int *>(data);
	switch (cmd) {
	case FBIO_ADAPTER:
		*ip = adp->va_index;
		return 0;
	case FBIO_ADPTYPE:
		*ip = adp->va_type;
		return 0;
	case FBIO_ADPINFO: {
		u_char *r = static_cast<u_char *>(data);
		// Writes four bytes at a fixed offset, so the user's layout does not depend on how
		// video_adapter_t is arranged or on the size of its pointers.
		auto put = [r](int off, u_int v) { memcpy(r + off, &v, 4); };
		put(0, u_int(adp->va_index));
		put(4, u_int(adp->va_type));
		size_t n = strlen(adp->va_name);
		// The name has 16 bytes, from 8 to 23. A shorter name is copied with its terminator; one
		// of 16 characters or more is cut there and has none.
		memcpy(r + 8, adp->va_name, n < 16 ? n + 1 : 16);
		put(24, u_int(adp->va_unit));
		put(28, u_int(adp->va_flags));
		put(32, adp->va_io_base);
		put(36, adp->va_io_size);
		put(40, adp->va_crtc_addr);
		put(44, adp->va_mem_base);
		put(48, adp->va_mem_size);
		put(52, adp->va_window);
		put(56, adp->va_window_size);
		put(60, adp->va_window_gran);
		put(64, adp->va_buffer);
		put(68, adp->va_buffer_size);
		put(72, u_int(adp->va_initial_mode));
		put(76, u_int(adp->va_initial_bios_mode));
		put(80, u_int(adp->va_mode));
		put(84, u_int(adp->va_line_width));
		put(88, u_int(adp->va_disp_start_x));
		put(92, u_int(adp->va_disp_start_y));
		put(96, adp->va_window_orig);
		return 0;
	}
	case FBIO_MODEINFO: {
		video_info_t *vi = static_cast<video_info_t *>(data);
		// The structure is both request and answer: vi_mode is read first, then the driver fills
		// in the rest. Any failure becomes ENODEV, whereas FBIO_FINDMODE passes the driver's own
		// result on.
		return sw->get_info(adp, vi->vi_mode, vi) != 0 ? ENODEV : 0;
	}
	case FBIO_FINDMODE:
		return sw->query_mode(adp, static_cast<video_info_t *>(data));
	case FBIO_GETMODE:
		*ip = adp->va_mode;
		return 0;
	case FBIO_SETMODE:
		return sw->set_mode(adp, *ip) != 0 ? ENODEV : 0;
	case FBIO_GETWINORG:
		*ip = int(adp->va_window_orig);
		return 0;
	case FBIO_GETDISPSTART:
		ip[0] = adp->va_disp_start_x;
		ip[1] = adp->va_disp_start_y;
		return 0;
	case FBIO_GETLINEWIDTH:
		*ip = adp->va_line_width;
		return 0;
	default:
		// Requests not handled here, such as FBIO_BLANK and FBIO_SETWINORG, end up with ENODEV.
		return ENODEV;
	}
}

} // namespace kernel
