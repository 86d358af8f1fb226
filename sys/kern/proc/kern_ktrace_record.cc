// The kernel-tracing record makers. Each copies its variable data into a
// buffer of its own before it takes a request, so that a request is never
// held across anything that may sleep.

#include "sys/ktrace.h"
#include "sys/ktrace_pool.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

// Turns system calls, returns, path names, I/O data, signals and context switches into trace
// records. Each maker asks ktr_getrequest for a request of one type, fills in the event's fields
// and hands it on through ktr_submitrequest; with no request to be had, the event goes unrecorded
// and the caller gets no sign of it. ktr_cloneuio and ktrgenio work as a pair: the first copies an
// I/O descriptor, the second reads the data through such a copy and frees it.
void
ktrsyscall(int code, int narg, register_t args[])
{
	size_t buflen = sizeof(register_t) * size_t(narg);
	void *buf = nullptr;
	if (buflen > 0) {
		buf = malloc(buflen, M_KTRACE, M_WAITOK);
		bcopy(args, buf, buflen);
	}
	ktr_request *req = ktr_getrequest(KTR_SYSCALL);
	if (req == nullptr) {
		if (buf != nullptr)
			free(buf, M_KTRACE);
		return;
	}
	req->ktr_data.sc.ktr_code = int16_t(code);
	req->ktr_data.sc.ktr_narg = int16_t(narg);
	if (buflen > 0) {
		req->ktr_hdr.ktr_len = int32_t(buflen);
		req->ktr_buffer = buf;
	}
	ktr_submitrequest(req);
}

void
ktrsysret(int code, int error, register_t retval)
{
	ktr_request *req = ktr_getrequest(KTR_SYSRET);
	if (req == nullptr)
		return;
	req->ktr_data.sr.ktr_code = int16_t(code);
	req->ktr_data.sr.ktr_eosys = 0;
	req->ktr_data.sr.ktr_error = error;
	req->ktr_data.sr.ktr_retval = int32_t(retval);
	ktr_submitrequest(req);
}

void
ktrnamei(const char *path)
{
	// The length leaves out the terminating NUL: "/etc" is recorded as 4 bytes, so a reader must
	// go by ktr_len.
	size_t namelen = strlen(path);
	char *buf = nullptr;
	if (namelen > 0) {
		buf = static_cast<char *>(malloc(namelen, M_KTRACE, M_WAITOK));
		bcopy(path, buf, namelen);
	}
	ktr_request *req = ktr_getrequest(KTR_NAMEI);
	if (req == nullptr) {
		if (buf != nullptr)
			free(buf, M_KTRACE);
		return;
	}
	if (namelen > 0) {
		req->ktr_hdr.ktr_len = int32_t(namelen);
		req->ktr_buffer = buf;
	}
	ktr_submitrequest(req);
}

// Descriptor and iovec array share one allocation, so a single free releases both; the data the
// iovecs point at is not copied.
uio *
ktr_cloneuio(const uio *src)
{
	size_t iovlen = size_t(src->uio_iovcnt) * sizeof(iovec);
	auto *u = static_cast<uio *>(malloc(sizeof(uio) + iovlen, M_KTRACE, M_WAITOK));
	*u = *src;
	u->uio_iov = reinterpret_cast<iovec *>(u + 1);
	bcopy(src->uio_iov, u->uio_iov, iovlen);
	return u;
}

void
ktrgenio(int fd, int rw, uio *uio, int error)
{
	// The descriptor is freed on every path, so the caller must not use it again; a failed
	// transfer leaves no record.
	if (error != 0) {
		free(uio, M_KTRACE);
		return;
	}
	uio->uio_offset = 0;
	// uiomove copies out of the described buffers only for UIO_WRITE, so this is set whatever
	// direction rw records.
	uio->uio_rw = UIO_WRITE;
	int datalen = uio->uio_resid;
	if (u_int(datalen) > ktr_genio_limit())
		datalen = int(ktr_genio_limit());
	void *buf = nullptr;
	if (datalen > 0) {
		buf = malloc(size_t(datalen), M_KTRACE, M_WAITOK);
		// The copy reads the caller's buffers: a fault drops the record.
		if (uiomove(buf, datalen, uio) != 0) {
			free(buf, M_KTRACE);
			free(uio, M_KTRACE);
			return;
		}
	}
	free(uio, M_KTRACE);
	ktr_request *req = ktr_getrequest(KTR_GENIO);
	if (req == nullptr) {
		if (buf != nullptr)
			free(buf, M_KTRACE);
		return;
	}
	req->ktr_data.gio.ktr_fd = fd;
	req->ktr_data.gio.ktr_rw = rw;
	req->ktr_hdr.ktr_len = datalen;
	req->ktr_buffer = buf;
	ktr_submitrequest(req);
}

void
ktrpsig(int sig, uintptr_t action, const uint32_t mask[4], int code)
{
	ktr_request *req = ktr_getrequest(KTR_PSIG);
	if (req == nullptr)
		return;
	ktr_psig &kp = req->ktr_data.psig;
	kp.signo = int8_t(sig);
	kp.action = uint32_t(action);
	kp.code = code;
	for (int i = 0; i < 4; i++)
		kp.mask[i] = mask[i];
	ktr_submitrequest(req);
}

void
ktrcsw(int out, int user)
{
	ktr_request *req = ktr_getrequest(KTR_CSW);
	if (req == nullptr)
		return;
	req->ktr_data.csw.out = out;
	req->ktr_data.csw.user = user;
	ktr_submitrequest(req);
}

} // namespace kernel
