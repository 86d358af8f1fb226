// PS/2 mouse models: the command helpers on the auxiliary port, the
// ordered model probes that switch a known model into its extended mode,
// and the decoding of each model's packets into buttons and movement.
#pragma once

#include "dev/atkbdc/atkbdc.h"
#include "dev/atkbdc/mouse.h"
#include "sys/time.h"

namespace kernel {

// Device commands.
enum : int {
	PSMC_SET_SCALING11 = 0xe6, PSMC_SET_SCALING21 = 0xe7, PSMC_SET_RESOLUTION = 0xe8,
	PSMC_SEND_DEV_STATUS = 0xe9, PSMC_SET_STREAM_MODE = 0xea, PSMC_SEND_DEV_DATA = 0xeb,
	PSMC_SEND_DEV_ID = 0xf2, PSMC_SET_SAMPLING_RATE = 0xf3, PSMC_ENABLE_DEV = 0xf4,
	PSMC_DISABLE_DEV = 0xf5, PSMC_RESET_DEV = 0xff,
};

// Device flags (the configuration).
enum : int {
	PSM_CONFIG_RESOLUTION = 0x000f, PSM_CONFIG_ACCEL = 0x00f0, PSM_CONFIG_NOCHECKSYNC = 0x0100,
	PSM_CONFIG_NOIDPROBE = 0x0200, PSM_CONFIG_NORESET = 0x0400, PSM_CONFIG_FORCETAP = 0x0800,
	PSM_CONFIG_IGNPORTERROR = 0x1000, PSM_CONFIG_HOOKRESUME = 0x2000,
	PSM_CONFIG_INITAFTERSUSPEND = 0x4000,
};

constexpr int MOUSE_PS2_PACKETSIZE = 3;
constexpr int MOUSE_PS2_SYNCMASK = 0xc8;

// The touchpad's identification, the record of MOUSE_SYN_GETHWINFO.
struct synapticshw_t {
	int infoMajor, infoMinor, infoRot180, infoPortrait, infoSensor, infoHardware;
	int infoNewAbs, capPen, infoSimplC, infoGeometry, capExtended, capSleep;
	int capFourButtons, capMultiFinger, capPalmDetect, capPassthrough;
};
static_assert(sizeof(synapticshw_t) == 64);

// The touchpad's settings (hw.psm.synaptics).
struct synaptics_settings {
	int directional_scrolls = 1;
	int low_speed_threshold = 20;
	int min_movement = 2;
	int squelch_level = 3;
};

struct psm_decoder;

// What a probe learns beside the model.
struct psm_probe_info {
	mousehw_t *hw;
	int *config;
	psm_decoder *dec;	// the touchpad's identification and state; may be null
};

struct psm_model {
	int model;
	int syncmask;
	int packetsize;
	int (*probefunc)(KBDC kbdc, psm_probe_info *pi);
};

// The models in probe order, the generic model last.
extern const psm_model vendortype[12];
const char *model_name(int model);
// Runs the probes in order: the first model that answers, else the
// generic one; hw->model is set, and what the probe learnt.
const psm_model *psm_identify(KBDC kbdc, int unit, mousehw_t *hw, int *config,
			      psm_decoder *dec = nullptr);
const psm_model *psm_find_model(int model);
extern int synaptics_support;	// hw.psm.synaptics_support
// A touch pressed harder than tap_threshold and lifted within tap_timeout
// µs of the last lift is a tap (hw.psm).
extern int tap_threshold, tap_timeout;

// Log level of the probes' replies (debug.psm.loglevel).
extern int verbose_psm;

int enable_aux_dev(KBDC kbdc);
int disable_aux_dev(KBDC kbdc);
int get_mouse_status(KBDC kbdc, int *status, int flag, int len);
int get_aux_id(KBDC kbdc);
int set_mouse_sampling_rate(KBDC kbdc, int rate);
int set_mouse_scaling(KBDC kbdc, int scale);
int set_mouse_resolution(KBDC kbdc, int val);
int set_mouse_mode(KBDC kbdc);
int get_mouse_buttons(KBDC kbdc);
int mouse_id_proc1(KBDC kbdc, int res, int scale, int *status);
int mouse_ext_command(KBDC kbdc, int command);

// A model's packet state between packets.
struct psm_decoder {
	int model;
	int config;
	int flags;		// PSM_FLAGS_FINGERDOWN, PSM_FLAGS_AVERAGED
	int xold, yold;		// the last absolute position of a pad
	// The touchpad.
	synapticshw_t synhw{};
	synaptics_settings syn{};
	int xaverage, yaverage;	// smoothed movement of the current touch
	int squelch;		// movement held back until it adds up
	int zmax;		// the highest pressure of the current touch
	int touchpad_buttons, guest_buttons;
	timeval taptimeout;	// a lift before this is a tap
	timeval now;		// the time of the packet being decoded
};
enum : int { PSM_FLAGS_FINGERDOWN = 0x01, PSM_FLAGS_AVERAGED = 0x02 };

struct psm_motion {
	int buttons;
	int x, y, z;
};

// The touchpad's probe (only with hw.psm.synaptics_support) and its
// packets' decoding.
int enable_synaptics(KBDC kbdc, psm_probe_info *pi);
bool decode_synaptics(psm_decoder *d, const u_char *pb, psm_motion *m);

// Decodes one packet of len bytes (at least the model's packet size);
// pb[0] may be rewritten (the x and y sign bits follow the result for
// models whose packets carry absolute positions). m->buttons enters as
// the last packet's buttons. False for a packet to be dropped whole (a
// touchpad packet of another format).
bool psm_decode_packet(psm_decoder *d, u_char *pb, int len, psm_motion *m);

} // namespace kernel
