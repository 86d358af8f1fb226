// The CPU-frequency framework: one "cpufreq" device per CPU combines the
// settings of the frequency drivers beside it into levels sorted highest
// first, applies a level through the drivers, and keeps the levels that
// higher-priority requests replaced so that they can be restored.

#include "sys/bus_if.h"
#include "sys/cpu.h"
#include "sys/cpufreq.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kenv.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sbuf.h"
#include "sys/sched.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "machine/md_var.h"

namespace kernel {

int cf_lowest_freq;
int cf_verbose;
devclass_t cpufreq_dc;
eventhandler_tag cf_ev_tag;

SYSCTL_NODE(_debug, OID_AUTO, cpufreq, CTLFLAG_RD, nullptr, "cpufreq debugging");
SYSCTL_INT(_debug_cpufreq, OID_AUTO, lowest, CTLFLAG_RW, &cf_lowest_freq, 1,
    "Don't provide levels below this frequency.");
SYSCTL_INT(_debug_cpufreq, OID_AUTO, verbose, CTLFLAG_RW, &cf_verbose, 1,
    "Print verbose debugging messages");

#define CF_DEBUG(...)                                                         \
	do {                                                                  \
		if (cf_verbose)                                               \
			printf("cpufreq: " __VA_ARGS__);                      \
	} while (0)

namespace {

pcpu *
cf_pcpu(device_t dev)
{
	uintptr_t v = 0;
	if (BUS_READ_IVAR(device_get_parent(dev), dev, CPU_IVAR_PCPU, &v) != 0)
		return nullptr;
	return reinterpret_cast<pcpu *>(v);
}

// The CPU's measured clock in MHz.
int
cf_est_mhz(device_t dev, int *mhz)
{
	pcpu *pc = cf_pcpu(dev);
	if (pc == nullptr)
		return ENXIO;
	uint64_t rate;
	int error = cpu_est_clockrate(int(pc->pc_cpuid), &rate);
	if (error != 0)
		return error;
	*mhz = int(rate / 1000000);
	return 0;
}

// Runs a driver's set on the driver's CPU.
int
cf_drv_set_on_cpu(const cf_setting *set, const char *kind)
{
	if (!device_is_attached(set->dev))
		return ENXIO;
	pcpu *pc = cf_pcpu(set->dev);
	if (pc == nullptr)
		return ENXIO;
	thread *td = curthread;
	int cpu_id = int(pc->pc_cpuid);
	bool bound = cpu_id != int(PCPU_GET(cpuid));
	if (bound) {
		mtx_lock_spin(&sched_lock);
		sched_bind(td, cpu_id);
		mtx_unlock_spin(&sched_lock);
	}
	CF_DEBUG("setting %s freq %d on %s (cpu %d)\n", kind, set->freq,
	    device_get_nameunit(set->dev), cpu_id);
	int error = CPUFREQ_DRV_SET(set->dev, set);
	if (bound) {
		mtx_lock_spin(&sched_lock);
		sched_unbind(td);
		mtx_unlock_spin(&sched_lock);
	}
	return error;
}

int
cf_set_method(device_t dev, const cf_level *level, int priority)
{
	static bool tsc_warned;
	if (timecounter != nullptr && strcmp(timecounter->tc_name, "TSC") == 0) {
		if (!tsc_warned) {
			printf("cpufreq: frequency change with timecounter TSC not allowed, "
			       "see cpufreq(4)\n");
			tsc_warned = true;
		}
		return EBUSY;
	}
	auto *sc = static_cast<cpufreq_softc *>(device_get_softc(dev));
	cf_saved_freq *saved = nullptr;
	const cf_setting *last = nullptr;
	int error = 0;
	sx_xlock(&sc->lock);
	if (priority < sc->curr_priority) {
		CF_DEBUG("ignoring, curr prio %d less than %d\n", priority, sc->curr_priority);
		error = EPERM;
		goto out;
	}
	if (level == nullptr) {
		saved = sc->saved_freq;
		if (saved == nullptr) {
			CF_DEBUG("NULL level, no saved level\n");
			error = ENXIO;
			goto out;
		}
		level = &saved->level;
		priority = saved->priority;
		CF_DEBUG("restoring saved level, freq %d prio %d\n", level->total.freq, priority);
	}
	if (level->total.freq < cf_lowest_freq) {
		CF_DEBUG("rejecting freq %d, less than %d limit\n", level->total.freq, cf_lowest_freq);
		error = EINVAL;
		goto out;
	}
	if (CPUFREQ_CMP(sc->curr_level.total.freq, level->total.freq)) {
		CF_DEBUG("skipping freq %d, same as current level %d\n", level->total.freq,
		    sc->curr_level.total.freq);
	} else {
		if (level->abs_set.dev != nullptr) {
			last = &level->abs_set;
			error = cf_drv_set_on_cpu(last, "abs");
			if (error != 0)
				goto out;
		}
		for (int i = 0; i < level->rel_count; i++) {
			last = &level->rel_set[i];
			error = cf_drv_set_on_cpu(last, "rel");
			if (error != 0)
				goto out;
		}
	}
	// A replaced known level is kept for a later restore.
	if (sc->curr_level.total.freq != CPUFREQ_VAL_UNKNOWN && priority > sc->curr_priority) {
		CF_DEBUG("saving level, freq %d prio %d\n", sc->curr_level.total.freq,
		    sc->curr_priority);
		auto *s = static_cast<cf_saved_freq *>(malloc(sizeof(cf_saved_freq), M_TEMP, M_NOWAIT));
		if (s == nullptr) {
			error = ENOMEM;
			goto out;
		}
		s->level = sc->curr_level;
		s->priority = sc->curr_priority;
		s->next = sc->saved_freq;
		sc->saved_freq = s;
	}
	sc->curr_level = *level;
	sc->curr_priority = priority;
	// A restored level is measured again at the next get.
	if (saved != nullptr) {
		CF_DEBUG("resetting saved level\n");
		sc->curr_level.total.freq = CPUFREQ_VAL_UNKNOWN;
		sc->saved_freq = saved->next;
		free(saved, M_TEMP);
	}
out:
	sx_xunlock(&sc->lock);
	if (error != 0 && last != nullptr && last->dev != nullptr)
		device_printf(last->dev, "set freq failed, err %d\n", error);
	return error;
}

cf_level *
cf_levels_alloc()
{
	return static_cast<cf_level *>(malloc(CF_MAX_LEVELS * sizeof(cf_level), M_TEMP, M_NOWAIT));
}

// A device's levels, as many as CF_MAX_LEVELS allows.
int
cf_ask_levels(device_t dev, cf_level *levels, int *count)
{
	*count = CF_MAX_LEVELS;
	int error = CPUFREQ_LEVELS(dev, levels, count);
	if (error == E2BIG)
		printf("cpufreq: need to increase CF_MAX_LEVELS\n");
	return error;
}

int
cf_get_method(device_t dev, cf_level *level)
{
	auto *sc = static_cast<cpufreq_softc *>(device_get_softc(dev));
	sx_xlock(&sc->lock);
	if (sc->curr_level.total.freq != CPUFREQ_VAL_UNKNOWN) {
		CF_DEBUG("get returning known freq %d\n", sc->curr_level.total.freq);
		*level = sc->curr_level;
		sx_xunlock(&sc->lock);
		return 0;
	}
	sx_xunlock(&sc->lock);

	cf_level *levels = cf_levels_alloc();
	if (levels == nullptr)
		return ENOMEM;
	int count;
	int error = cf_ask_levels(sc->dev, levels, &count);
	if (error != 0) {
		free(levels, M_TEMP);
		return error;
	}
	device_t *devs;
	int numdevs;
	error = device_get_children(device_get_parent(dev), &devs, &numdevs);
	if (error != 0) {
		free(levels, M_TEMP);
		return error;
	}

	sx_xlock(&sc->lock);
	bool matched = false;
	for (int n = 0; n < numdevs && !matched; n++) {
		if (!device_is_attached(devs[n]))
			continue;
		cf_setting set;
		if (CPUFREQ_DRV_GET(devs[n], &set) != 0)
			continue;
		for (int i = 0; i < count; i++) {
			if (CPUFREQ_CMP(set.freq, levels[i].total.freq)) {
				sc->curr_level = levels[i];
				CF_DEBUG("get matched freq %d from drivers\n", set.freq);
				matched = true;
				break;
			}
		}
	}
	if (!matched) {
		int mhz;
		error = cf_est_mhz(dev, &mhz);
		if (error == 0) {
			for (int i = 0; i < count; i++) {
				if (CPUFREQ_CMP(mhz, levels[i].total.freq)) {
					sc->curr_level = levels[i];
					CF_DEBUG("get estimated freq %d\n", mhz);
					break;
				}
			}
		}
	}
	*level = sc->curr_level;
	sx_xunlock(&sc->lock);
	free(devs, M_TEMP);
	free(levels, M_TEMP);
	return error;
}

// Absolute settings become levels, kept sorted highest first.
int
cpufreq_insert_abs(cpufreq_softc *sc, const cf_setting *sets, int count)
{
	for (int i = 0; i < count; i++) {
		auto *level = static_cast<cf_level *>(
		    malloc(sizeof(cf_level), M_TEMP, M_NOWAIT | M_ZERO));
		if (level == nullptr)
			return ENOMEM;
		level->abs_set = sets[i];
		level->total = sets[i];
		level->total.dev = nullptr;
		sc->all_count++;
		if (sc->all_levels.empty()) {
			CF_DEBUG("adding abs setting %d at head\n", sets[i].freq);
			sc->all_levels.insert_head(level);
			continue;
		}
		cf_level *at = sc->all_levels.last();
		for (; at != nullptr; at = cf_level_lst::prev(&sc->all_levels, at)) {
			if (sets[i].freq <= at->total.freq) {
				CF_DEBUG("adding abs setting %d after %d\n", sets[i].freq, at->total.freq);
				sc->all_levels.insert_after(at, level);
				break;
			}
		}
		if (at == nullptr)
			sc->all_levels.insert_head(level);
	}
	return 0;
}

} // namespace

// A copy of level with a relative setting applied, inserted in order, or
// null when an equal level exists or the copy is not the cheaper way to
// reach its speed.
cf_level *
cpufreq_dup_set(cpufreq_softc *sc, cf_level *dup, const cf_setting *set)
{
	auto *fill = static_cast<cf_level *>(malloc(sizeof(cf_level), M_TEMP, M_NOWAIT));
	if (fill == nullptr)
		return nullptr;
	*fill = *dup;
	cf_setting *total = &fill->total;
	total->freq = int(int64_t(total->freq) * set->freq / 10000);
	if (total->power != CPUFREQ_VAL_UNKNOWN)
		total->power = int(int64_t(total->power) * set->freq / 10000);
	if (set->lat != CPUFREQ_VAL_UNKNOWN) {
		if (total->lat != CPUFREQ_VAL_UNKNOWN)
			total->lat += set->lat;
		else
			total->lat = set->lat;
	}
	CF_DEBUG("dup set considering derived setting %d\n", total->freq);

	// Only a driver's last setting applies.
	while (fill->rel_count > 0 && fill->rel_set[fill->rel_count - 1].dev == set->dev) {
		fill->rel_count--;
		CF_DEBUG("removed last relative driver: %s\n",
		    set->dev != nullptr ? device_get_nameunit(set->dev) : "");
	}

	cf_level *itr = sc->all_levels.last();
	for (; itr != nullptr; itr = cf_level_lst::prev(&sc->all_levels, itr)) {
		if (CPUFREQ_CMP(total->freq, itr->total.freq)) {
			CF_DEBUG("dup set rejecting %d (dupe)\n", total->freq);
			itr = nullptr;
			break;
		}
		if (total->freq < itr->total.freq) {
			if (fill->abs_set.freq <= itr->abs_set.freq) {
				CF_DEBUG("dup done, inserting new level %d after %d\n", total->freq,
				    itr->total.freq);
				sc->all_levels.insert_after(itr, fill);
				sc->all_count++;
			} else {
				CF_DEBUG("dup set rejecting %d (abs too big)\n", total->freq);
				itr = nullptr;
			}
			break;
		}
	}
	if (itr == nullptr) {
		CF_DEBUG("dup set freeing new level %d (not optimal)\n", total->freq);
		free(fill, M_TEMP);
		return nullptr;
	}
	return fill;
}

namespace {

void
cf_add_rel(cf_level *fill, const cf_setting *set)
{
	// A level holds 24 relative settings; a further one is not applied.
	if (fill->rel_count >= MAX_SETTINGS)
		return;
	fill->rel_set[fill->rel_count++] = *set;
	CF_DEBUG("expand set added rel setting %d%% to %d level\n", set->freq / 100,
	    fill->total.freq);
}

void
cpufreq_expand_set(cpufreq_softc *sc, cf_setting_array *arr)
{
	cf_level *search = sc->all_levels.last();
	for (; search != nullptr; search = cf_level_lst::prev(&sc->all_levels, search)) {
		for (int i = 0; i < arr->count; i++) {
			const cf_setting *set = &arr->sets[i];
			cf_level *fill = search;
			if (set->freq < 10000) {
				fill = cpufreq_dup_set(sc, search, set);
				if (fill == nullptr)
					break;
			}
			cf_add_rel(fill, set);
		}
	}
}

int
cf_levels_method(device_t dev, cf_level *levels, int *count)
{
	if (levels == nullptr || count == nullptr)
		return EINVAL;
	auto *sc = static_cast<cpufreq_softc *>(device_get_softc(dev));
	device_t *devs;
	int numdevs;
	int error = device_get_children(device_get_parent(dev), &devs, &numdevs);
	if (error != 0)
		return error;
	auto *sets = static_cast<cf_setting *>(
	    malloc(MAX_SETTINGS * sizeof(cf_setting), M_TEMP, M_NOWAIT));
	if (sets == nullptr) {
		free(devs, M_TEMP);
		return ENOMEM;
	}
	cf_setting_lst rel_sets;
	rel_sets.init();
	sx_xlock(&sc->lock);
	for (int n = 0; n < numdevs; n++) {
		if (!device_is_attached(devs[n]))
			continue;
		int type;
		if (CPUFREQ_DRV_TYPE(devs[n], &type) != 0)
			continue;
		if (type & CPUFREQ_FLAG_INFO_ONLY) {
			CF_DEBUG("skipping info-only driver %s\n", device_get_nameunit(devs[n]));
			continue;
		}
		int set_count = MAX_SETTINGS;
		if (CPUFREQ_DRV_SETTINGS(devs[n], sets, &set_count) != 0 || set_count <= 0)
			continue;
		if (set_count > MAX_SETTINGS)
			set_count = MAX_SETTINGS;
		switch (type & CPUFREQ_TYPE_MASK) {
		case CPUFREQ_TYPE_ABSOLUTE:
			error = cpufreq_insert_abs(sc, sets, set_count);
			break;
		case CPUFREQ_TYPE_RELATIVE: {
			CF_DEBUG("adding %d relative settings\n", set_count);
			auto *arr = static_cast<cf_setting_array *>(
			    malloc(sizeof(cf_setting_array), M_TEMP, M_NOWAIT));
			if (arr == nullptr) {
				error = ENOMEM;
				break;
			}
			bcopy(sets, arr->sets, size_t(set_count) * sizeof(cf_setting));
			arr->count = set_count;
			rel_sets.insert_tail(arr);
			break;
		}
		default:
			error = EINVAL;
			break;
		}
		if (error != 0)
			goto out;
	}

	// Without an absolute driver the full speed is the one level to
	// derive from.
	if (sc->all_levels.empty()) {
		if (sc->max_mhz == CPUFREQ_VAL_UNKNOWN) {
			error = cf_est_mhz(dev, &sc->max_mhz);
			if (error != 0) {
				sc->max_mhz = CPUFREQ_VAL_UNKNOWN;
				goto out;
			}
		}
		cf_setting full;
		full.freq = sc->max_mhz;
		full.volts = full.power = full.lat = CPUFREQ_VAL_UNKNOWN;
		full.dev = nullptr;
		for (int &w : full.spec)
			w = CPUFREQ_VAL_UNKNOWN;
		error = cpufreq_insert_abs(sc, &full, 1);
		if (error != 0)
			goto out;
	}
	for (cf_setting_array *arr = rel_sets.first(); arr; arr = cf_setting_lst::next(arr))
		cpufreq_expand_set(sc, arr);

	if (sc->all_count > *count) {
		*count = sc->all_count;
		error = E2BIG;
		goto out;
	}
	{
		int i = 0;
		for (cf_level *lev = sc->all_levels.first(); lev; lev = cf_level_lst::next(lev)) {
			if (lev->total.freq < cf_lowest_freq) {
				sc->all_count--;
				continue;
			}
			levels[i++] = *lev;
		}
		*count = sc->all_count;
	}
	error = 0;
out:
	// The list is built again for every request.
	while (cf_level *lev = sc->all_levels.first()) {
		sc->all_levels.remove(lev);
		free(lev, M_TEMP);
	}
	sc->all_count = 0;
	sx_xunlock(&sc->lock);
	while (cf_setting_array *arr = rel_sets.first()) {
		rel_sets.remove(arr);
		free(arr, M_TEMP);
	}
	free(devs, M_TEMP);
	free(sets, M_TEMP);
	return error;
}

int
cpufreq_curr_sysctl(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *sc = static_cast<cpufreq_softc *>(arg1);
	cf_level *levels = cf_levels_alloc();
	if (levels == nullptr)
		return ENOMEM;
	int error = CPUFREQ_GET(sc->dev, &levels[0]);
	if (error == 0) {
		int val = levels[0].total.freq;
		error = sysctl_handle_int(oidp, &val, 0, req);
		if (error == 0 && req->newptr != nullptr) {
			int max = devclass_get_maxunit(cpufreq_dc);
			for (int n = 0; n < max; n++) {
				device_t dev = devclass_get_device(cpufreq_dc, n);
				if (dev == nullptr)
					continue;
				int count;
				error = cf_ask_levels(dev, levels, &count);
				if (error != 0)
					break;
				int i = 0;
				while (i < count && !CPUFREQ_CMP(levels[i].total.freq, val))
					i++;
				if (i == count) {
					error = EINVAL;
					break;
				}
				error = CPUFREQ_SET(dev, &levels[i], CPUFREQ_PRIO_USER);
				if (error != 0)
					break;
			}
		}
	}
	free(levels, M_TEMP);
	return error;
}

// "freq/power" pairs, or "0" when there are none.
int
cf_pairs_string(sysctl_oid *oidp, sysctl_req *req, const int (*pairs)[2], int n)
{
	sbuf sb;
	if (sbuf_new(&sb, nullptr, 128, SBUF_AUTOEXTEND) == nullptr)
		return ENOMEM;
	if (n == 0)
		(void)sbuf_cpy(&sb, "0");
	for (int i = 0; i < n; i++)
		(void)sbuf_printf(&sb, "%d/%d ", pairs[i][0], pairs[i][1]);
	(void)sbuf_trim(&sb);
	sbuf_finish(&sb);
	int error = sysctl_handle_string(oidp, sbuf_data(&sb), sbuf_len(&sb), req);
	sbuf_delete(&sb);
	return error;
}

int
cpufreq_levels_sysctl(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *sc = static_cast<cpufreq_softc *>(arg1);
	cf_level *levels = cf_levels_alloc();
	if (levels == nullptr)
		return ENOMEM;
	int count;
	int error = cf_ask_levels(sc->dev, levels, &count);
	if (error != 0) {
		free(levels, M_TEMP);
		return error;
	}
	int pairs[CF_MAX_LEVELS][2];
	for (int i = 0; i < count; i++) {
		pairs[i][0] = levels[i].total.freq;
		pairs[i][1] = levels[i].total.power;
	}
	free(levels, M_TEMP);
	return cf_pairs_string(oidp, req, pairs, count);
}

int
cpufreq_settings_sysctl(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *dev = static_cast<device_t>(arg1);
	auto *sets = static_cast<cf_setting *>(
	    malloc(MAX_SETTINGS * sizeof(cf_setting), M_TEMP, M_NOWAIT));
	if (sets == nullptr)
		return ENOMEM;
	int count = MAX_SETTINGS;
	int error = CPUFREQ_DRV_SETTINGS(dev, sets, &count);
	if (error != 0) {
		free(sets, M_TEMP);
		return error;
	}
	if (count > MAX_SETTINGS)
		count = MAX_SETTINGS;
	int pairs[MAX_SETTINGS][2];
	for (int i = 0; i < count; i++) {
		pairs[i][0] = sets[i].freq;
		pairs[i][1] = sets[i].power;
	}
	free(sets, M_TEMP);
	return cf_pairs_string(oidp, req, pairs, count < 0 ? 0 : count);
}

// Nothing acts on frequency changes yet.
void
cpufreq_evaluate(void *)
{
}

int
cpufreq_attach(device_t dev)
{
	auto *sc = static_cast<cpufreq_softc *>(device_get_softc(dev));
	CF_DEBUG("initializing %s\n", device_get_nameunit(dev));
	sc->dev = dev;
	(void)sysctl_ctx_init(&sc->sysctl_ctx);
	sc->all_levels.init();
	sc->all_count = 0;
	sc->saved_freq = nullptr;
	sx_init(&sc->lock, "cpufreq lock");
	sc->curr_level.total.freq = CPUFREQ_VAL_UNKNOWN;
	sc->max_mhz = CPUFREQ_VAL_UNKNOWN;
	if (devclass_get_count(cpufreq_dc) == 1) {
		CF_DEBUG("initializing one-time data for %s\n", device_get_nameunit(dev));
		(void)TUNABLE_INT_FETCH("debug.cpufreq.lowest", &cf_lowest_freq);
		(void)TUNABLE_INT_FETCH("debug.cpufreq.verbose", &cf_verbose);
		sysctl_oid_list *cpu_tree =
		    SYSCTL_CHILDREN(device_get_sysctl_tree(device_get_parent(dev)));
		(void)SYSCTL_ADD_PROC(&sc->sysctl_ctx, cpu_tree, OID_AUTO, "freq",
		    CTLTYPE_INT | CTLFLAG_RW, sc, 0, cpufreq_curr_sysctl, "I",
		    "Current CPU frequency");
		(void)SYSCTL_ADD_PROC(&sc->sysctl_ctx, cpu_tree, OID_AUTO, "freq_levels",
		    CTLTYPE_STRING | CTLFLAG_RD, sc, 0, cpufreq_levels_sysctl, "A",
		    "CPU frequency levels");
		cf_ev_tag = EVENTHANDLER_REGISTER(cpufreq_changed, cpufreq_evaluate,
		    static_cast<void *>(nullptr), 10000);
	}
	return 0;
}

int
cpufreq_detach(device_t dev)
{
	auto *sc = static_cast<cpufreq_softc *>(device_get_softc(dev));
	CF_DEBUG("shutdown %s\n", device_get_nameunit(dev));
	(void)sysctl_ctx_free(&sc->sysctl_ctx);
	while (cf_saved_freq *s = sc->saved_freq) {
		sc->saved_freq = s->next;
		free(s, M_TEMP);
	}
	if (devclass_get_count(cpufreq_dc) == 1) {
		CF_DEBUG("final shutdown for %s\n", device_get_nameunit(dev));
		EVENTHANDLER_DEREGISTER(cpufreq_changed, cf_ev_tag);
		cf_ev_tag = nullptr;
	}
	sx_destroy(&sc->lock);
	return 0;
}

} // namespace

kobj_method cpufreq_methods[] = {
	KOBJMETHOD(device_probe, bus_generic_probe),
	KOBJMETHOD(device_attach, cpufreq_attach),
	KOBJMETHOD(device_detach, cpufreq_detach),
	KOBJMETHOD(cpufreq_set, cf_set_method),
	KOBJMETHOD(cpufreq_get, cf_get_method),
	KOBJMETHOD(cpufreq_levels, cf_levels_method),
	KOBJMETHOD_END,
};

constinit driver_t cpufreq_driver = {"cpufreq", cpufreq_methods, sizeof(cpufreq_softc),
    nullptr, 0, nullptr};

int
cpufreq_register(device_t dev)
{
	(void)SYSCTL_ADD_PROC(device_get_sysctl_ctx(dev),
	    SYSCTL_CHILDREN(device_get_sysctl_tree(dev)), OID_AUTO, "freq_settings",
	    CTLTYPE_STRING | CTLFLAG_RD, dev, 0, cpufreq_settings_sysctl, "A",
	    "CPU frequency driver settings");
	device_t parent = device_get_parent(dev);
	if (device_t cf_dev = device_find_child(parent, "cpufreq", -1)) {
		// A new driver: the full speed is measured again.
		static_cast<cpufreq_softc *>(device_get_softc(cf_dev))->max_mhz =
		    CPUFREQ_VAL_UNKNOWN;
		return 0;
	}
	device_t cf_dev = BUS_ADD_CHILD(parent, 0, "cpufreq", -1);
	if (cf_dev == nullptr)
		return ENOMEM;
	device_quiet(cf_dev);
	return device_probe_and_attach(cf_dev);
}

int
cpufreq_unregister(device_t dev)
{
	device_t parent = device_get_parent(dev);
	device_t *devs;
	int count;
	int error = device_get_children(parent, &devs, &count);
	if (error != 0)
		return error;
	device_t cf_dev = device_find_child(parent, "cpufreq", -1);
	if (cf_dev == nullptr) {
		device_printf(dev, "warning: cpufreq_unregister called with no cpufreq device active\n");
		free(devs, M_TEMP);
		return 0;
	}
	int drivers = 0;
	for (int i = 0; i < count; i++) {
		int type;
		if (device_is_attached(devs[i]) && CPUFREQ_DRV_TYPE(devs[i], &type) == 0)
			drivers++;
	}
	if (drivers <= 1)
		(void)device_delete_child(device_get_parent(cf_dev), cf_dev);
	free(devs, M_TEMP);
	return 0;
}

DRIVER_MODULE(cpufreq, cpu, ::kernel::cpufreq_driver, ::kernel::cpufreq_dc, nullptr, nullptr);

} // namespace kernel
