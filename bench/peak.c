/* Runs a command and writes its wall time and peak memory to a file:
 *   quenmar-bench-peak OUTFILE COMMAND [ARG...]   ->   {"status": n, "seconds": s, "peak_kib": k}
 * A process's peak counts the memory of whatever made it until it exec'd; started from this small
 * program (through vfork) that is this program's, not a script interpreter's tens of MiB. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: quenmar-bench-peak OUTFILE COMMAND [ARG...]\n");
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) {
        perror(argv[2]);
        return 127;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) return 126;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    FILE* out = fopen(argv[1], "w");
    if (!out) return 125;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    fprintf(out, "{\"status\": %d, \"seconds\": %.6f, \"peak_kib\": %ld}\n", code,
            (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9, usage.ru_maxrss);
    fclose(out);
    return code;
}
