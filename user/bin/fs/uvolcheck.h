/* Mounts and walks the volumes on md1..md4; the number of failed steps. */
int uvolcheck(void);
