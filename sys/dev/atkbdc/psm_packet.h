// The PS/2 mouse's byte stream: bytes collected into packets with their
// synchronisation checked and recovered, packets decoded and re-encoded
// for the reader's level, and the readers' output ring. No hardware
// here: the driver feeds bytes in and acts on what comes back.
#pragma once

#include "dev/atkbdc/mouse.h"
#include "dev/atkbdc/psm_model.h"
#include "sys/time.h"

namespace kernel {

constexpr int PSM_PACKETQUEUE = 128;
constexpr int MOUSE_PS2_MAXPACKETSIZE = 16;
constexpr int PSM_BUFSIZE = 960;

struct packetbuf {
	u_char ipacket[MOUSE_PS2_MAXPACKETSIZE];
	int inputbytes;
};

struct ringbuf {
	int count;
	int head;
	int tail;
	u_char buf[PSM_BUFSIZE];
};

enum : int { PSM_NEED_SYNCBITS = 0x08 };

struct psm_stream {
	mousemode_t mode;
	int config;
	int flags;		// PSM_NEED_SYNCBITS, PSM_FLAGS_FINGERDOWN
	packetbuf pqueue[PSM_PACKETQUEUE];
	int pqueue_start;	// the first packet not yet processed
	int pqueue_end;		// the packet being collected
	int button;		// the last packet's buttons
	mousestatus_t status;	// cumulative, cleared by a status read
	ringbuf queue;		// what readers get
	psm_decoder dec;
	int syncerrors;
	int pkterrors;
	int cmdcount;
	int lasterr;		// cmdcount at the last sync error
	timeval inputtimeout;
	timeval lastinputerr;
};

// debug.psm settings.
extern int psmerrsecs, psmerrusecs, psmsecs, psmusecs, psmhz, pkterrthresh;

// What a byte asks of the driver.
enum : int {
	PSM_BYTE_NONE = 0,	// nothing (collecting, or a byte dropped)
	PSM_BYTE_PACKET,	// a packet was queued
	PSM_BYTE_REENABLE,	// disable and enable the device
	PSM_BYTE_REINIT,	// reinitialise the device with identification
};

// Empties the packets and the output ring and restarts synchronisation.
void psm_stream_flush(psm_stream *s);
int psm_stream_byte(psm_stream *s, int c, const timeval &now);
bool psm_packets_pending(const psm_stream *s);
bool psm_queue_full(const psm_stream *s);
// Decodes the queued packets, which arrived by now, into the status and
// the output ring.
void psm_stream_process(psm_stream *s, const timeval &now);

// Re-encodes a decoded packet for the reader's level (0 and 1); returns
// the new length.
int tame_mouse(const mousemode_t &mode, mousestatus_t *status, u_char *buf, int len);
// Copies at most len bytes out of the ring.
int ringbuf_take(ringbuf *r, u_char *dst, int len);

} // namespace kernel
