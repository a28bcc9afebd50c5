/* Runs two commands in turn, RUNS times each, and prints the median wall
 * time and the largest peak resident set of each, and the ratio of the
 * medians (first over second). Standard output of the commands goes to
 * /dev/null; a command that fails stops the measurement.
 *
 *   paired RUNS NAME-A CMD-A... -- NAME-B CMD-B...
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* Milliseconds the command took; its peak RSS in KiB in *rss. */
static double timed(char** argv, long* rss) {
  double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    fprintf(stderr, "failed: %s\n", argv[0]);
    exit(1);
  }
  double took = now() - start;
  if (ru.ru_maxrss > *rss) *rss = ru.ru_maxrss;
  return took;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: paired RUNS NAME-A CMD-A... -- NAME-B CMD-B...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  char* name_a = argv[2];
  char** cmd_a = argv + 3;
  char** cmd_b = NULL;
  char* name_b = NULL;
  for (int i = 3; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      name_b = argv[i + 1];
      cmd_b = argv + i + 2;
      break;
    }
  if (runs < 1 || !cmd_b || !name_b || !cmd_b[0]) return 2;
  double* a = calloc(runs, sizeof *a);
  double* b = calloc(runs, sizeof *b);
  long rss_a = 0, rss_b = 0;
  timed(cmd_a, &rss_a); /* warm caches */
  timed(cmd_b, &rss_b);
  for (int i = 0; i < runs; ++i) {
    a[i] = timed(cmd_a, &rss_a);
    b[i] = timed(cmd_b, &rss_b);
  }
  double ma = median(a, runs), mb = median(b, runs);
  printf("%-28s median %7.2f ms   peak RSS %6.1f MiB\n", name_a, ma, rss_a / 1024.0);
  printf("%-28s median %7.2f ms   peak RSS %6.1f MiB\n", name_b, mb, rss_b / 1024.0);
  printf("ratio %s / %s: %.2f\n", name_a, name_b, ma / mb);
  return 0;
}
