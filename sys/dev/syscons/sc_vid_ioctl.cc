// The console's adapter and mode requests: the adapter's type, index and
// information, the modes it can show and the one shown. Mode numbers
// from programs are looked up in the adapter's table before anything
// else happens: an unknown one gives EINVAL.

#include "dev/fb/fbreg.h"
#include "dev/syscons/syscons.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/timepps.h"

namespace kernel {

namespace {

enum : u_long {
	CONIO_GET_ADAPTER_TYPE = 0x40046301, CONIO_GET_MODE = 0x40046302,
	CONIO_GET_ADAPTER_INDEX = 0x40046364, CONIO_ADAPTER_INFO = 0xc0a46365,
	CONIO_MODE_INFO = 0xc0a46366, CONIO_MODE_INFO_52 = 0xc0346366,
	CONIO_FIND_MODE = 0xc0a46367, CONIO_FIND_MODE_52 = 0xc0346367,
	KBIO_SET_BORDER = 0x20004b0d,
};
constexpr size_t SHORT_INFO = 52;

// The adapter a request names: the console's for a negative index.
video_adapter_t *
pick_adapter(sc_softc *sc, int index)
{
	return index < 0 ? sc->adp : vid_get_adapter(index);
}

} // namespace

int
sc_vid_ioctl(tty *tp, u_long cmd, void *data, int, thread *)
{
	sc_softc *sc = &sc_console;
	sc_vty *v = tp_vty(tp);
	video_adapter_t *adp = sc->adp;
	switch (cmd) {
	case CONIO_GET_ADAPTER_TYPE:
	case CONIO_GET_ADAPTER_INDEX:
	case CONIO_GET_MODE:
		if (adp == nullptr)
			return ENODEV;
		*static_cast<int *>(data) = cmd == CONIO_GET_ADAPTER_TYPE ? adp->va_type :
					    cmd == CONIO_GET_ADAPTER_INDEX ? adp->va_index : adp->va_mode;
		return 0;
	case CONIO_ADAPTER_INFO:
	case FBIO_ADPINFO: {
		int index = cmd == FBIO_ADPINFO ? -1 : *static_cast<int *>(data);
		video_adapter_t *a = pick_adapter(sc, index);
		if (a == nullptr)
			return ENODEV;
		return fb_commonioctl(a, FBIO_ADPINFO, data);
	}
	case CONIO_MODE_INFO:
	case CONIO_MODE_INFO_52:
	case CONIO_FIND_MODE:
	case CONIO_FIND_MODE_52: {
		if (adp == nullptr)
			return ENODEV;
		bool find = cmd == CONIO_FIND_MODE || cmd == CONIO_FIND_MODE_52;
		size_t len = cmd == CONIO_MODE_INFO || cmd == CONIO_FIND_MODE ? sizeof(video_info_t)
									      : SHORT_INFO;
		video_info_t info{};
		memcpy(&info, data, len);
		int error = find ? fb_commonioctl(adp, FBIO_FINDMODE, &info)
				 : fb_commonioctl(adp, FBIO_MODEINFO, &info);
		if (error == ENODEV && !find)
			error = EINVAL;	// a mode the adapter does not have
		if (error == 0)
			memcpy(data, &info, len);
		return error;
	}
	case FBIO_MODEINFO:
	case FBIO_FINDMODE:
	case FBIO_ADAPTER:
	case FBIO_ADPTYPE:
	case FBIO_GETMODE:
	case FBIO_GETLINEWIDTH:
	case FBIO_GETDISPSTART:
	case FBIO_GETWINORG:
		return adp != nullptr ? fb_commonioctl(adp, cmd, data) : ENODEV;
	case FBIO_SETMODE: {
		if (adp == nullptr || !(adp->va_flags & V_ADP_MODECHANGE))
			return ENODEV;
		video_info_t info{};
		info.vi_mode = *static_cast<int *>(data);
		if (fb_commonioctl(adp, FBIO_MODEINFO, &info) != 0)
			return EINVAL;
		return fb_commonioctl(adp, FBIO_SETMODE, data);
	}
	case KBIO_SET_BORDER: {
		int colour = *static_cast<int *>(data);
		v->scr.border = colour;
		if (vty_index(v) == sc->cur && v->scr.hooks != nullptr &&
		    v->scr.hooks->set_border != nullptr)
			v->scr.hooks->set_border(&v->scr, colour);
		return 0;
	}
	default:
		return ENOIOCTL;
	}
}

} // namespace kernel
