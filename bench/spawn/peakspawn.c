/* Runs a program and reports its own resource use on descriptor 3.
 *
 *   kivpeakspawn PROGRAM [ARGS...]
 *
 * A child forked from a large process inherits that process's resident size
 * as its high-water mark, and exec keeps it in ru_maxrss; so the benchmarks
 * start this small program, which forks the measured one from its own small
 * image. Once the program ends, one line goes to descriptor 3:
 *   "STATUS MAXRSS_KIB USER_SECONDS SYSTEM_SECONDS"
 * (STATUS the exit status, or 128 + the signal), and this program exits with
 * STATUS. Its own failures exit 125 (no descriptor 3, bad arguments) or 127
 * (the program could not be started). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2 || fcntl(3, F_SETFD, FD_CLOEXEC) != 0)
        return 125;
    const pid_t pid = fork();
    if (pid < 0)
        return 125;
    if (pid == 0) {
        execve(argv[1], argv + 1, environ);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    pid_t waited;
    do
        waited = wait4(pid, &status, 0, &usage);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
        return 125;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (dprintf(3, "%d %ld %ld.%06ld %ld.%06ld\n", code, usage.ru_maxrss, (long)usage.ru_utime.tv_sec,
                (long)usage.ru_utime.tv_usec, (long)usage.ru_stime.tv_sec, (long)usage.ru_stime.tv_usec) < 0)
        return 125;
    return code;
}
