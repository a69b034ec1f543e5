/* A library someone else put into the current folder: loaded, it leaves a file there. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void announce_loaded(void) {
    int fd = open("planted-library-was-loaded", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}
