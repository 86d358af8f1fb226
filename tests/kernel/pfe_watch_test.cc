// "selftest=pfe,pfewatch": the preloaded flags watcher (uifwatch) runs beside
// the "pfe" self-test, with the port of the boot variable "pfewatch.port",
// the logical interface of "pfewatch.name" and "pfewatch.seconds", while a
// test engine outside reports the port's media going down and up.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

char watch_port[96], watch_name[64], watch_secs[16];

void
pfe_watch_runner(void *)
{
	const char *data;
	size_t size;
	if (getenv_string("pfewatch.port", watch_port, sizeof watch_port) == 0 ||
	    getenv_string("pfewatch.name", watch_name, sizeof watch_name) == 0 ||
	    getenv_string("pfewatch.seconds", watch_secs, sizeof watch_secs) == 0 ||
	    !uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: pfewatch no program\n");
		selftest_exit(false);
	}
	uprog_image("/bin/uifwatch", data, size);
	const char *const argv[] = {"uifwatch", watch_port, watch_name, watch_secs, nullptr};
	uprog_thread_end("pfewatch", uprog_run("pfewatch", "/bin/uifwatch", argv));
}

void
pfe_watch_selftest(void *)
{
	if (!selftest_enabled("pfewatch"))
		return;
	selftest_thread("pfewatch", pfe_watch_runner, "stpfewatch");
}

} // namespace

SYSINIT(pfe_watch_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_watch_selftest, nullptr);

} // namespace kernel
