/*
 * The kernel event queue as user programs see it: its two calls, the
 * filters and flags the programs use, and the record kevent(2) passes.
 */
#ifndef UKEVENT_H
#define UKEVENT_H

#define SYS_kqueue 362
#define SYS_kevent 363

#define EVFILT_READ (-1)
#define EVFILT_WRITE (-2)
#define EVFILT_VNODE (-4)
#define EVFILT_SIGNAL (-6)
#define EVFILT_FS (-9)
#define EVFILT_ACK (-10)

#define EV_ADD 0x0001
#define EV_EOF 0x8000

#define NOTE_DELETE 0x0001
#define NOTE_WRITE 0x0002

struct kevent {
	unsigned int ident;
	short filter;
	unsigned short flags;
	unsigned int fflags;
	int data;
	void *udata;
};

#endif
