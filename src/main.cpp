// quenmar-desktop: the desktop shell of the Quenmar portal.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>

#include "app/startup.hpp"

int main(int argc, char** argv) {
    // Closed standard streams are reopened on /dev/null so that no later file takes their numbers.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Page calls may carry texts of a megabyte or more, several copies each: blocks up to 8 MiB come
    // from the heap and up to 16 MiB of it stays mapped, instead of every call mapping fresh pages
    // and faulting them in (a tenth of such a call's time went there).
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    quenmar::app::app_main(argc, argv);
}
