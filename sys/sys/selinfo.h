#pragma once
// Select and poll wait records. Each pollable object embeds one selinfo per
// direction; a thread whose poll of the object found it not ready records
// itself there, and the object's wake-up takes it off the "select" channel.
//
// Locking: sellock guards si_thread, si_flags and every thread's td_selq.
// It nests inside the objects' own locks and outside sched_lock.

#include "sys/condvar.h"
#include "sys/knlist.h"
#include "sys/mutex.h"
#include "sys/queue.h"

namespace kernel {

struct thread;

struct selinfo {
	list_entry<selinfo> si_thrlist;	// on the owning thread's td_selq
	thread *si_thread;	// the selecting thread, null when none
	knlist si_note;		// event-queue notes on the object
	short si_flags;
};

enum : short { SI_COLL = 0x1 };	// a second thread selected while owned

using selinfo_list = list_head<selinfo, &selinfo::si_thrlist>;

extern mtx sellock;
extern cv selwait;	// every selecting thread sleeps on its address
extern u_int nselcoll;	// collision wake-ups, for threads between scans

// Creates sellock and selwait; the start-up calls it once (host tests too).
void selectinit(void *);

void selrecord(thread *selector, selinfo *sip);
void selwakeup(selinfo *sip);
void selwakeuppri(selinfo *sip, int pri);
// Forgets every record the thread owns (end of its select or poll).
void clear_selinfo_list(thread *td);

} // namespace kernel
