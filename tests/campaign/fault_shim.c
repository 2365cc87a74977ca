/* Loaded with LD_PRELOAD into a program under test: fails the N-th call of one family of
 * system calls with a chosen error, once, and otherwise passes every call through.
 *
 *   LANJIAN_FAULT_CALL   write | fsync | rename | open | mkdir | unlink | pthread_create
 *   LANJIAN_FAULT_NTH    which call of that family fails (1 = the first); 0 counts only
 *   LANJIAN_FAULT_ERRNO  the error number to fail with (EIO = 5, ENOSPC = 28, ...)
 *   LANJIAN_FAULT_REPORT a file that receives "fired" when the fault fired, and the number
 *                        of calls the family made when the process exits normally
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* family;
static long nth;
static int error_number;
static atomic_long calls;

static void report(const char* line) {
  const char* path = getenv("LANJIAN_FAULT_REPORT");
  if (!path) return;
  static int (*real_open)(const char*, int, ...);
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_open) real_open = dlsym(RTLD_NEXT, "open");
  if (!real_write) real_write = dlsym(RTLD_NEXT, "write");
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (real_write(fd, line, strlen(line)) < 0) {
    /* the report is best effort; the harness notices a missing line */
  }
  close(fd);
}

__attribute__((constructor)) static void read_plan(void) {
  family = getenv("LANJIAN_FAULT_CALL");
  const char* n = getenv("LANJIAN_FAULT_NTH");
  const char* e = getenv("LANJIAN_FAULT_ERRNO");
  nth = n ? atol(n) : 0;
  error_number = e ? atoi(e) : EIO;
}

__attribute__((destructor)) static void report_count(void) {
  if (!family) return;
  char line[64];
  snprintf(line, sizeof line, "calls %ld\n", atomic_load(&calls));
  report(line);
}

/* Whether this call of `name`'s family is the one to fail. */
static int should_fail(const char* name) {
  if (!family || strcmp(family, name) != 0) return 0;
  const long number = atomic_fetch_add(&calls, 1) + 1;
  if (number != nth) return 0;
  report("fired\n");
  return 1;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
#define FAIL_IF(group)      \
  if (should_fail(group)) { \
    errno = error_number;   \
    return -1;              \
  }

ssize_t write(int fd, const void* buffer, size_t size) {
  FAIL_IF("write");
  return REAL(write)(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  FAIL_IF("write");
  return REAL(pwrite)(fd, buffer, size, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  FAIL_IF("write");
  return REAL(pwrite64)(fd, buffer, size, offset);
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
  FAIL_IF("write");
  return REAL(writev)(fd, parts, count);
}
int fsync(int fd) {
  FAIL_IF("fsync");
  return REAL(fsync)(fd);
}
int fdatasync(int fd) {
  FAIL_IF("fsync");
  return REAL(fdatasync)(fd);
}
int rename(const char* from, const char* to) {
  FAIL_IF("rename");
  return REAL(rename)(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  FAIL_IF("rename");
  return REAL(renameat)(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  FAIL_IF("rename");
  return REAL(renameat2)(from_dir, from, to_dir, to, flags);
}
int mkdir(const char* path, mode_t mode) {
  FAIL_IF("mkdir");
  return REAL(mkdir)(path, mode);
}
int mkdirat(int dir, const char* path, mode_t mode) {
  FAIL_IF("mkdir");
  return REAL(mkdirat)(dir, path, mode);
}
int unlink(const char* path) {
  FAIL_IF("unlink");
  return REAL(unlink)(path);
}
int unlinkat(int dir, const char* path, int flags) {
  FAIL_IF("unlink");
  return REAL(unlinkat)(dir, path, flags);
}

/* open's mode is only there with O_CREAT or O_TMPFILE. */
static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}
#define OPEN_LIKE(name, ...)                             \
  {                                                      \
    va_list arguments;                                   \
    va_start(arguments, flags);                          \
    const mode_t mode = mode_argument(flags, arguments); \
    va_end(arguments);                                   \
    FAIL_IF("open");                                     \
    return REAL(name)(__VA_ARGS__, flags, mode);         \
  }
int open(const char* path, int flags, ...)
    OPEN_LIKE(open, path) int open64(const char* path, int flags, ...)
        OPEN_LIKE(open64, path) int openat(int dir, const char* path, int flags, ...)
            OPEN_LIKE(openat, dir, path) int openat64(int dir, const char* path, int flags, ...)
                OPEN_LIKE(openat64, dir, path)

                    int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                       void* (*start)(void*), void* argument) {
  if (should_fail("pthread_create")) return EAGAIN;
  return REAL(pthread_create)(thread, attributes, start, argument);
}
