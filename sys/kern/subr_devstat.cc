// Device statistics: records in pages that only grow, the device list in
// priority order, lock-free transaction accounting, and the exports.
//
// devstat_mutex guards the page list, the device list and the generation;
// transaction starts and ends rely on the two sequence counters.

#include "sys/devicestat.h"
#include "sys/bio.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Keeps transaction counters for each device and exports them through sysctl. devstat_new_entry
// takes a zeroed record from the pages and links it by priority, drivers bracket each transaction
// with a start and an end call, and devstat_remove_entry wipes the record for reuse. Each addition
// or removal raises devstat_generation, by which sysctl_devstat notices that the list changed
// during its walk. The transaction calls take no lock and accept a null record, which they ignore.
MALLOC_DEFINE(M_DEVSTAT, "devstat", "Device statistics");

constexpr int DEVSTAT_PAGE_SIZE = 4096;
constexpr int statsperpage = DEVSTAT_PAGE_SIZE / int(sizeof(devstat));
// Holds for records of 228 to 240 bytes; growing or shrinking devstat beyond that stops the build.
static_assert(statsperpage == 17);

// Describes one page of records. It is allocated apart from the page, which therefore holds
// nothing but devstat slots, and nfree must match the slots whose allocated field is 0.
struct statspage {
	tailq_entry<statspage> list;
	devstat *stat;
	u_int nfree;
};

// Both queues start out valid and empty, with the tail pointer at their own first field, so they
// need no set-up at run time.
static tailq_head<statspage, &statspage::list> pagelist = {nullptr, &pagelist.tqh_first};
static stailq_head<devstat, &devstat::dev_links> device_statq = {nullptr,
    &device_statq.stqh_first};
static mtx devstat_mutex;
static bool devstat_initted;
static cdev *devstat_dev;

int devstat_num_devs;
long devstat_generation = 1;
static uint32_t devstat_current_devnumber;
static int devstat_version = DEVSTAT_VERSION;

static int devstat_mmap(cdev *, vm_offset_t offset, vm_paddr_t *paddr, int nprot);

static cdevsw devstat_cdevsw = {
	D_VERSION, D_NEEDGIANT, "devstat", nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, devstat_mmap, nullptr, nullptr, nullptr, nullptr, nullptr,
	0, 0, 0, 0, {}, nullptr, 0, nullptr,
};

static void
devstat_init_once()
{
	if (devstat_initted)
		return;
	mtx_init(&devstat_mutex, "devstat", nullptr, MTX_DEF);
	devstat_initted = true;
}

static devstat *
devstat_alloc()
{
	if (devstat_dev == nullptr)
		devstat_dev = make_dev(&devstat_cdevsw, 0, 0, 0, 0400, "devstat");
	mtx_lock(&devstat_mutex);
	for (;;) {
		for (statspage *sp = pagelist.first(); sp; sp = pagelist.next(sp)) {
			if (sp->nfree == 0)
				continue;
			for (int i = 0; i < statsperpage; i++) {
				devstat *dsp = &sp->stat[i];
				if (dsp->allocated == 0) {
					dsp->allocated = 1;
					sp->nfree--;
					mtx_unlock(&devstat_mutex);
					return dsp;
				}
			}
		}
		// Allocating with M_WAITOK may sleep, which is not allowed while holding the mutex. The
		// search then starts over from the first page.
		mtx_unlock(&devstat_mutex);
		auto *spp = static_cast<statspage *>(
		    malloc(sizeof(statspage), M_DEVSTAT, M_WAITOK | M_ZERO));
		spp->stat = static_cast<devstat *>(
		    malloc(DEVSTAT_PAGE_SIZE, M_DEVSTAT, M_WAITOK | M_ZERO));
		spp->nfree = statsperpage;
		mtx_lock(&devstat_mutex);
		// Another page may have come meanwhile; the search sees it first.
		pagelist.insert_tail(spp);
	}
}

// Called with devstat_mutex held. The page is found by address range, and the bzero both marks the
// slot free and gives its next user a zeroed record.
static void
devstat_free(devstat *dsp)
{
	for (statspage *sp = pagelist.first(); sp; sp = pagelist.next(sp)) {
		if (dsp >= sp->stat && dsp < sp->stat + statsperpage) {
			bzero(dsp, sizeof(*dsp));
			sp->nfree++;
			return;
		}
	}
}

// devstat_mutex held.
static void
devstat_add_entry(devstat *ds, const void *dev_name, int unit_number,
    uint32_t block_size, u_int flags, u_int device_type, u_int priority)
{
	auto &q = device_statq;
	devstat_num_devs++;
	if (q.empty()) {
		q.insert_tail(ds);
	} else {
		bool placed = false;
		for (devstat *ds_tmp = q.first(); ds_tmp; ds_tmp = q.next(ds_tmp)) {
			devstat *ds_next = q.next(ds_tmp);
			// The list runs from high to low priority, and a new entry goes behind the last one of
			// equal or higher priority. Adding 20 to 30, 20, 10 places it after the existing 20,
			// so equals keep their order of arrival.
			if (ds_tmp->priority >= priority &&
			    (ds_next == nullptr || ds_next->priority < priority)) {
				q.insert_after(ds_tmp, ds);
				placed = true;
				break;
			}
			if (ds_tmp->priority < priority) {
				if (ds_tmp == q.first()) {
					q.insert_head(ds);
				} else {
					// In a correctly sorted list the test above has already found the place, so
					// this is reached only when the order is broken.
					q.insert_tail(ds);
					printf("devstat_add_entry: HELP! sorting problem detected "
					    "for name %p unit %d\n", dev_name, unit_number);
				}
				placed = true;
				break;
			}
		}
		if (!placed)
			q.insert_tail(ds);
	}
	// Numbers come from a running counter and are not handed back when a device is removed.
	ds->device_number = devstat_current_devnumber++;
	ds->unit_number = unit_number;
	strlcpy(ds->device_name, static_cast<const char *>(dev_name), DEVSTAT_NAME_LEN);
	ds->block_size = block_size;
	ds->flags = flags;
	ds->device_type = device_type;
	ds->priority = priority;
	binuptime(&ds->creation_time);
	devstat_generation++;
}

devstat *
devstat_new_entry(const void *dev_name, int unit_number, uint32_t block_size,
    u_int flags, u_int device_type, u_int priority)
{
	devstat_init_once();
	devstat *ds = devstat_alloc();
	mtx_lock(&devstat_mutex);
	// With unit -1, dev_name is kept as a bare pointer in id and is not read as a string; the
	// record does not count in devstat_num_devs.
	if (unit_number == -1) {
		// Identification only: not listed.
		ds->id = dev_name;
		binuptime(&ds->creation_time);
		devstat_generation++;
	} else {
		devstat_add_entry(ds, dev_name, unit_number, block_size, flags, device_type,
		    priority);
	}
	mtx_unlock(&devstat_mutex);
	return ds;
}

void
devstat_remove_entry(devstat *ds)
{
	if (ds == nullptr)
		return;
	mtx_lock(&devstat_mutex);
	ds->sequence1++;
	// A set id marks a record that was never linked, so there is nothing to take off the list or
	// the count.
	if (ds->id == nullptr) {
		devstat_num_devs--;
		device_statq.remove(ds);
	}
	devstat_free(ds);
	devstat_generation++;
	mtx_unlock(&devstat_mutex);
}

void
devstat_start_transaction(devstat *ds, struct bintime *now)
{
	if (ds == nullptr)
		return;
	// sequence1 rises before the update and sequence0 after it, so a copy in which the two differ
	// was taken in the middle of a change.
	__atomic_add_fetch(&ds->sequence1, 1, __ATOMIC_RELEASE);
	// Equal counts mean the device was idle, and only then does a new busy period begin; an
	// overlapping start leaves busy_from alone.
	if (ds->start_count == ds->end_count) {
		if (now != nullptr)
			ds->busy_from = *now;
		else
			binuptime(&ds->busy_from);
	}
	ds->start_count++;
	__atomic_add_fetch(&ds->sequence0, 1, __ATOMIC_RELEASE);
}

void
devstat_start_transaction_bio(devstat *ds, bio *bp)
{
	if (ds == nullptr)
		return;
	binuptime(&bp->bio_t0);
	devstat_start_transaction(ds, &bp->bio_t0);
}

void
devstat_end_transaction(devstat *ds, uint32_t bytes, int tag_type, int flags,
    struct bintime *now, struct bintime *then)
{
	if (ds == nullptr)
		return;
	struct bintime dt, lnow;
	if (now == nullptr) {
		now = &lnow;
		binuptime(now);
	}
	__atomic_add_fetch(&ds->sequence1, 1, __ATOMIC_RELEASE);
	// The flags argument is an array index such as DEVSTAT_READ, not a bit mask; it has nothing to
	// do with ds->flags.
	ds->bytes[flags] += bytes;
	ds->operations[flags]++;
	if (!(ds->flags & DEVSTAT_NO_ORDERED_TAGS) && tag_type != DEVSTAT_TAG_NONE)
		ds->tag_types[tag_type]++;
	if (then != nullptr) {
		dt = *now;
		bintime_sub(&dt, then);
		bintime_add(&ds->duration[flags], &dt);
	}
	// Adds the time since the last end, or since the busy period began, so overlaps count once.
	// Starts at 0 and 2 with ends at 5 and 8 add 5 and 3, giving 8 busy, while the durations add
	// up to 5 + 6 = 11.
	dt = *now;
	bintime_sub(&dt, &ds->busy_from);
	bintime_add(&ds->busy_time, &dt);
	ds->busy_from = *now;
	ds->end_count++;
	__atomic_add_fetch(&ds->sequence0, 1, __ATOMIC_RELEASE);
}

void
devstat_end_transaction_bio(devstat *ds, bio *bp)
{
	if (ds == nullptr)
		return;
	int flg;
	switch (bp->bio_cmd) {
	case BIO_READ: flg = DEVSTAT_READ; break;
	case BIO_WRITE: flg = DEVSTAT_WRITE; break;
	case BIO_DELETE: flg = DEVSTAT_FREE; break;
	default: flg = DEVSTAT_NO_DATA; break;
	}
	// Counts the bytes really moved: 8192 requested with 2048 left gives 6144. bio_t0 must have
	// been set by devstat_start_transaction_bio, or the duration is meaningless.
	devstat_end_transaction(ds, uint32_t(bp->bio_bcount - bp->bio_resid),
	    DEVSTAT_TAG_SIMPLE, flg, nullptr, &bp->bio_t0);
}

static int
sysctl_devstat(sysctl_oid *, void *, int, sysctl_req *req)
{
	long mygen = devstat_generation;
	// The generation goes out first, ahead of the records, and is all a reader gets when no
	// devices are listed.
	int error = SYSCTL_OUT(req, &mygen, sizeof(mygen));
	if (devstat_num_devs == 0 || error != 0)
		return error;
	mtx_lock(&devstat_mutex);
	devstat *nds = device_statq.first();
	if (mygen != devstat_generation)
		error = EBUSY;
	mtx_unlock(&devstat_mutex);
	for (; nds != nullptr && error == 0;) {
		error = SYSCTL_OUT(req, nds, sizeof(devstat));
		if (error != 0)
			return error;
		// Copying out happens without the mutex, so the record may have been removed meanwhile.
		// Its link is followed only if the generation is unchanged; otherwise the reader gets
		// EBUSY and has to start again.
		mtx_lock(&devstat_mutex);
		if (mygen != devstat_generation)
			error = EBUSY;
		else
			nds = device_statq.next(nds);
		mtx_unlock(&devstat_mutex);
	}
	return error;
}

SYSCTL_NODE(_kern, OID_AUTO, devstat, CTLFLAG_RD, nullptr, "Device Statistics");
SYSCTL_PROC(_kern_devstat, OID_AUTO, all, CTLFLAG_RD | CTLTYPE_OPAQUE, nullptr, 0,
    sysctl_devstat, "S,devstat", "All devices in the devstat list");
SYSCTL_INT(_kern_devstat, OID_AUTO, numdevs, CTLFLAG_RD, &devstat_num_devs, 0,
    "Number of devices in the devstat list");
SYSCTL_LONG(_kern_devstat, OID_AUTO, generation, CTLFLAG_RD, &devstat_generation, 0,
    "Devstat list generation");
SYSCTL_INT(_kern_devstat, OID_AUTO, version, CTLFLAG_RD, &devstat_version, 0,
    "Devstat list version number");
SYSCTL_NODE(_debug, OID_AUTO, sizeof, CTLFLAG_RW, nullptr, "Sizeof various things");
// With no variable behind it, the node reports the constant passed as its value.
SYSCTL_INT(_debug_sizeof, OID_AUTO, devstat, CTLFLAG_RD, nullptr, sizeof(devstat),
    "sizeof(struct devstat)");

static int
devstat_mmap(cdev *, vm_offset_t offset, vm_paddr_t *paddr, int nprot)
{
	constexpr int VM_PROT_READ = 1;
	if (nprot != VM_PROT_READ)
		return -1;
	u_int i = 0;
	for (statspage *sp = pagelist.first(); sp; sp = pagelist.next(sp), i++) {
		// The offset selects a page by its position in the list, so 5000 falls in the second one.
		if (i == offset / DEVSTAT_PAGE_SIZE) {
			// Kernel addresses translate to physical ones only once
			// the kernel map can be asked; until then the pages
			// cannot be mapped.
			(void)paddr;
			return -1;
		}
	}
	return -1;
}

} // namespace kernel
