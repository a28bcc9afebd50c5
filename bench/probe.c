/* Times metadata requests on a drive's folder: each probe stats a name not
 * asked for before (so the kernel's cache of names can't answer it) and,
 * unless told "stat", lists a small folder. Prints one line per probe: the
 * microseconds it took. Stops after COUNT probes, or once process UNTIL has
 * ended (when given), whichever comes first.
 *
 *   probe MODE DIR FIRST COUNT PAUSE-MS [UNTIL]
 *
 * MODE: "stat" or "statls". Names stat'ed: DIR/many/fileNNNNN.txt from
 * FIRST on; the folder listed: DIR/small.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long long nowus(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: probe stat|statls DIR FIRST COUNT PAUSE-MS [UNTIL]\n");
    return 2;
  }
  int list = strcmp(argv[1], "statls") == 0;
  const char* dir = argv[2];
  int first = atoi(argv[3]), count = atoi(argv[4]), pause = atoi(argv[5]);
  pid_t until = argc > 6 ? (pid_t)atoi(argv[6]) : 0;
  char path[4096], small[4096];
  snprintf(small, sizeof small, "%s/small", dir);
  for (int i = 0; i < count; ++i) {
    if (until > 0 && kill(until, 0) != 0) break;
    snprintf(path, sizeof path, "%s/many/file%05d.txt", dir, first + i);
    long long start = nowus();
    struct stat st;
    if (stat(path, &st) != 0) {
      perror(path);
      return 1;
    }
    if (list) {
      DIR* d = opendir(small);
      if (!d) {
        perror(small);
        return 1;
      }
      while (readdir(d)) {
      }
      closedir(d);
    }
    printf("%lld\n", nowus() - start);
    fflush(stdout);
    if (pause > 0) usleep((useconds_t)pause * 1000);
  }
  return 0;
}
