/* Loaded into a program under test (LD_PRELOAD): its wall clock runs ZD_TEST_WALL_CLOCK_AHEAD
   seconds ahead of the machine's, as after a user set the date forward. The monotonic clocks and
   everything else stay as they are. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static long secondsAhead(void) {
    const char* value = getenv("ZD_TEST_WALL_CLOCK_AHEAD");
    return value ? atol(value) : 0;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
    static int (*real)(clockid_t, struct timespec*);
    if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    const int result = real(clock, now);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) now->tv_sec += secondsAhead();
    return result;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
    static int (*real)(struct timeval*, void*);
    if (!real) real = (int (*)(struct timeval*, void*))dlsym(RTLD_NEXT, "gettimeofday");
    const int result = real(now, zone);
    if (result == 0 && now) now->tv_sec += secondsAhead();
    return result;
}

time_t time(time_t* now) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (now) *now = ts.tv_sec;
    return ts.tv_sec;
}
