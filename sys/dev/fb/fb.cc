// The adapter registry and the shared frame-buffer requests. Slots keep
// their index for the life of a registration; the owner token is the only
// arbitration between users of an adapter.

#include "dev/fb/fbreg.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int MAX_ADAPTERS = 8;
constexpr int MAX_DRIVERS = 4;
const video_driver_t *drivers[MAX_DRIVERS];
video_adapter_t *adapter[MAX_ADAPTERS];
const video_switch_t *vidsw[MAX_ADAPTERS];

bool
matches(const video_adapter_t *adp, const char *driver, int unit)
{
	return (strcmp(driver, "*") == 0 || strcmp(driver, adp->va_name) == 0) &&
	       (unit == -1 || unit == adp->va_unit);
}

} // namespace

void
vid_add_driver(const video_driver_t *drv)
{
	for (const video_driver_t *&d : drivers) {
		if (d == drv)
			return;
		if (d == nullptr) {
			d = drv;
			return;
		}
	}
}

void
vid_init_struct(video_adapter_t *adp, const char *name, int type, int unit)
{
	adp->va_name = name;
	adp->va_type = type;
	adp->va_unit = unit;
	adp->va_flags = 0;
}

int
vid_register(video_adapter_t *adp)
{
	int index = 0;
	while (index < MAX_ADAPTERS && adapter[index] != nullptr)
		index++;
	if (index >= MAX_ADAPTERS)
		return -1;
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
	if (i < 0 || i >= MAX_ADAPTERS || adapter[i] != adp)
		return ENOENT;
	adapter[i] = nullptr;
	vidsw[i] = nullptr;
	return 0;
}

const video_switch_t *
vid_get_switch(const char *name)
{
	for (const video_driver_t *d : drivers)
		if (d != nullptr && strcmp(d->name, name) == 0)
			return d->vidsw;
	return nullptr;
}

const video_switch_t *
vid_switch_of(const video_adapter_t *adp)
{
	int i = adp->va_index;
	return i >= 0 && i < MAX_ADAPTERS && adapter[i] == adp ? vidsw[i] : nullptr;
}

int
vid_find_adapter(const char *driver, int unit)
{
	for (int i = 0; i < MAX_ADAPTERS; i++)
		if (adapter[i] != nullptr && matches(adapter[i], driver, unit))
			return i;
	return -1;
}

int
vid_allocate(const char *driver, int unit, void *id)
{
	int i = vid_find_adapter(driver, unit);
	if (i < 0 || adapter[i]->va_token != nullptr)
		return -1;
	adapter[i]->va_token = id;
	return i;
}

int
vid_release(video_adapter_t *adp, void *id)
{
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
	if (index < 0 || index >= MAX_ADAPTERS)
		return nullptr;
	return adapter[index];
}

const char *
adapter_name(int type)
{
	static constexpr const char *names[] = {"MDA", "Hercules", "CGA", "EGA", "VGA",
						"PC-98x1", "TGA"};
	return type >= KD_MONO && type <= KD_TGA ? names[type - 1] : "Unknown";
}

int
fb_type(int adapter_type)
{
	return adapter_type >= KD_MONO && adapter_type <= KD_TGA ? 20 + adapter_type - 1 : -1;
}

int
fb_commonioctl(video_adapter_t *adp, u_long cmd, void *data)
{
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
		auto put = [r](int off, u_int v) { memcpy(r + off, &v, 4); };
		put(0, u_int(adp->va_index));
		put(4, u_int(adp->va_type));
		size_t n = strlen(adp->va_name);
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
		return ENODEV;
	}
}

} // namespace kernel
