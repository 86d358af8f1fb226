#pragma once
// GEOM control requests: the request a user program hands to "geom.ctl"
// (a class, a verb and named parameters, each readable and/or writable by
// the class, and an error text that goes back to the caller), and the
// helpers a class's control method uses on it. Requests come from user
// memory: every length is bounded before anything is allocated.

#include "sys/types.h"

namespace kernel {

struct sbuf;
struct g_class;
struct g_geom;
struct g_provider;

constexpr u_int GCTL_VERSION = 2;
constexpr u_long GEOM_CTL = 0x80244702;	// write, 36 bytes, 'G', 2
constexpr int GCTL_MAXNAMELEN = 63;	// a parameter name, its NUL included
// Bounds of what one request may ask the kernel to copy in.
constexpr u_int GCTL_MAXARGS = 1024;
constexpr int GCTL_MAXVALUE = 1 << 20;

enum : int {
	GCTL_PARAM_RD = 0x1,	// the class may read it
	GCTL_PARAM_WR = 0x2,	// the class may write it
	GCTL_PARAM_ASCII = 0x4,	// text: the value ends with a NUL
	GCTL_PARAM_NAMEKERNEL = 0x8,	// name copied in
	GCTL_PARAM_VALUEKERNEL = 0x10,	// value copied in
	GCTL_PARAM_CHANGED = 0x20,	// value written by the class
	GCTL_PARAM_RW = GCTL_PARAM_RD | GCTL_PARAM_WR,
};

struct gctl_req_arg {
	u_int nlen;		// name length with its NUL, 1 to 63
	char *name;		// user address, then the kernel copy
	off_t offset;		// not used by the kernel
	int flag;
	int len;		// value length, at least 1
	void *value;		// user address
	void *kvalue;		// kernel copy
};
static_assert(sizeof(gctl_req_arg) == 32);
static_assert(offsetof(gctl_req_arg, name) == 4);
static_assert(offsetof(gctl_req_arg, offset) == 8);
static_assert(offsetof(gctl_req_arg, flag) == 16);
static_assert(offsetof(gctl_req_arg, len) == 20);
static_assert(offsetof(gctl_req_arg, value) == 24);
static_assert(offsetof(gctl_req_arg, kvalue) == 28);

struct gctl_req {
	u_int version;
	u_int serial;		// not used by the kernel
	u_int narg;
	gctl_req_arg *arg;	// user address of narg records, then the kernel copy
	u_int lerror;		// length of the caller's error buffer
	char *error;		// user address of the error buffer
	void *reqt;		// not used by the kernel
	int nerror;		// kernel use
	sbuf *serror;		// kernel use: the first error text
};
static_assert(sizeof(gctl_req) == 36);
static_assert(offsetof(gctl_req, narg) == 8);
static_assert(offsetof(gctl_req, lerror) == 16);
static_assert(offsetof(gctl_req, nerror) == 28);
static_assert(offsetof(gctl_req, serror) == 32);

// Records the first error text of a request; see the definition for the
// rules when one is already there. 22 for a null request.
int gctl_error(gctl_req *req, const char *fmt, ...) __printflike(2, 3);
// The kernel copy of the first readable parameter of that name, or null.
void *gctl_get_param(gctl_req *req, const char *param, int *len);
char const *gctl_get_asciiparam(gctl_req *req, const char *param);
void *gctl_get_paraml(gctl_req *req, const char *param, int len);
void gctl_set_param(gctl_req *req, const char *param, void const *ptr, int len);
// Prints the request on the console.
void gctl_dump(gctl_req *req);

// The generic part of the control device's request handling: checks the
// error buffer and the version, copies the parameters in, runs dispatch
// (the class dispatcher, run in the event thread by the device) when all
// went well, copies changed parameters back, hands the error text to the
// caller and releases every copy. The request record itself is the
// ioctl's kernel copy.
using gctl_dispatch_t = void(gctl_req *req);
[[nodiscard]] int g_ctl_ioctl_ctl(gctl_req *req, gctl_dispatch_t *dispatch);

// The objects a request names by an ASCII parameter; null with the error
// text set when there is none of that name.
g_class *gctl_get_class(gctl_req *req, const char *arg);
g_geom *gctl_get_geom(gctl_req *req, g_class *mpr, const char *arg);
g_provider *gctl_get_provider(gctl_req *req, const char *arg);

// Creates the control device "geom.ctl"; run once by the start-up of GEOM.
void g_ctl_init();

// Set to print each request as it arrives (the device's debug switch).
extern bool gctl_debug;

} // namespace kernel
