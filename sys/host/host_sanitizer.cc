// Sanitizer defaults for host test programs. Under the user-mode emulator
// the leak checker cannot stop the process's threads and hangs at exit, so
// it is switched off there; everything else stays on.

extern "C" const char *
__asan_default_options()
{
#ifdef KERN_HOST_EMULATED
	return "detect_leaks=0";
#else
	return "";
#endif
}
