// Runs one command and reports what it cost, measured from a small process so that the figures
// are the command's own: a child forked from the (large) harness would inherit the harness's
// peak RSS across exec and pay for copying its page tables.
//
// Usage: measure RESULT_FILE PROGRAM [ARGS...]
// Standard input, output and error pass through to the command. RESULT_FILE gets one line:
//   start_ns end_ns user_us sys_us maxrss_kib status
// with CLOCK_MONOTONIC times taken just before fork and just after wait4, and the status as the
// exit code, or minus the signal number that ended the command (127 when it could not start).
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure RESULT_FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  long long start = now_ns();
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("wait4");
    return 1;
  }
  long long end = now_ns();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  FILE* f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  fprintf(f, "%lld %lld %lld %lld %ld %d\n", start, end,
          (long long)ru.ru_utime.tv_sec * 1000000 + ru.ru_utime.tv_usec,
          (long long)ru.ru_stime.tv_sec * 1000000 + ru.ru_stime.tv_usec, ru.ru_maxrss, code);
  return fclose(f) == 0 ? 0 : 1;
}
