/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* A thread cancelled (pthread_cancel) while Kalvor__constructor or
 * Kalvor__destructor blocks, or with the request already pending when it
 * calls them, leaves no descriptor open and nothing allocated: the guard of
 * cancel_posix.c releases the handle on the way out, whether the C library
 * unwinds the thread (glibc) or runs its cleanup handlers itself (musl).
 * In C, with no GoogleTest, so that a build without a C++ library runs it.
 *   kalvor_cancel_c_test DIR       (DIR: where its FIFO and file go)
 * Each case runs in a child process, which an alarm ends if it hangs: the
 * case once, to settle what a first cancellation allocates for good (glibc
 * loads its unwinder then), and three times more, after which the child
 * must have the descriptors (/proc/self/fd) and the allocations it had
 * before.  The allocations are counted by malloc, calloc, realloc and free
 * of this executable, which the library's calls and the C library's own
 * reach ahead of the C library's, and which hand each call on to the next
 * definition (dlsym RTLD_NEXT). */
#define _GNU_SOURCE /* RTLD_NEXT */

#include "Kalvor.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* ---- The allocation count ---------------------------------------------------
 *
 * Only a call from outside counts: the C library's calloc and realloc may
 * call malloc and free themselves (musl's do), and those nested calls pass
 * through uncounted.  dlsym may allocate while the next definitions are
 * looked up (older glibc's does): those allocations come from a small
 * arena and are never freed. */
static void *(*next_malloc)(size_t);
static void *(*next_calloc)(size_t, size_t);
static void *(*next_realloc)(void *, size_t);
static void (*next_free)(void *);
static atomic_long live_allocations;
static _Thread_local int depth;
static _Alignas(16) char arena[4096];
static size_t arena_used;
static int resolving;

static void *from_arena(size_t size) {
    const size_t rounded = (size + 15) & ~(size_t)15;
    if (rounded > sizeof arena - arena_used) return NULL;
    void *p = arena + arena_used;
    arena_used += rounded;
    return p;
}

static void next(const char *name, void *function_pointer) {
    void *address = dlsym(RTLD_NEXT, name);
    if (address == NULL) abort();
    memcpy(function_pointer, &address, sizeof address); /* no cast between object and function pointers */
}

static void resolve(void) {
    resolving = 1;
    next("malloc", &next_malloc);
    next("calloc", &next_calloc);
    next("realloc", &next_realloc);
    next("free", &next_free);
    resolving = 0;
}

static int outermost(void) {
    if (next_free == NULL && !resolving) resolve();
    return depth++ == 0;
}

void *malloc(size_t size) {
    if (resolving) return from_arena(size);
    const int counts = outermost();
    void *p = next_malloc(size);
    --depth;
    if (counts && p != NULL) ++live_allocations;
    return p;
}

void *calloc(size_t count, size_t size) {
    if (resolving) return from_arena(count * size); /* the arena is zero and never reused */
    const int counts = outermost();
    void *p = next_calloc(count, size);
    --depth;
    if (counts && p != NULL) ++live_allocations;
    return p;
}

void *realloc(void *old, size_t size) {
    const int counts = outermost();
    void *p = next_realloc(old, size);
    --depth;
    if (counts && old == NULL && p != NULL) ++live_allocations;
    if (counts && old != NULL && p == NULL && size == 0) --live_allocations; /* glibc frees it */
    return p;
}

void free(void *p) {
    if (p == NULL || ((char *)p >= arena && (char *)p < arena + sizeof arena)) return;
    const int counts = outermost();
    next_free(p);
    --depth;
    if (counts) --live_allocations;
}

/* The descriptors this process has open, less the one that lists them. */
static int open_descriptors(void) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == NULL) return -1;
    int count = 0;
    for (const struct dirent *entry; (entry = readdir(dir)) != NULL;)
        count += entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(dir);
    closedir(dir);
    return count;
}

/* ---- The cases ------------------------------------------------------------ */

/* What the handle's file is, and what holds a FIFO's far end. */
enum target {
    FIFO_NOBODY,        /* no peer: opening blocks */
    FIFO_SILENT_WRITER, /* a writer that writes nothing: reading the header blocks */
    FIFO_FULL,          /* a reader that never reads, and the FIFO full: writing blocks */
    REGULAR_FILE,       /* a WAVE file: nothing blocks, the request is already pending */
};

struct cancel_case {
    const char *name;
    int destroy; /* 0: cancelled in the constructor, 1: in the destructor */
    int for_reading;
    enum target target;
};

static const struct cancel_case cases[] = {
    {"constructor opening a FIFO to read, with no writer", 0, 1, FIFO_NOBODY},
    {"constructor opening a FIFO to write, with no reader", 0, 0, FIFO_NOBODY},
    {"constructor reading a header that never comes", 0, 1, FIFO_SILENT_WRITER},
    {"destructor writing out into a full FIFO", 1, 0, FIFO_FULL},
    {"constructor of a reader, request pending", 0, 1, REGULAR_FILE},
    {"constructor of a writer, request pending", 0, 0, REGULAR_FILE},
    {"destructor of a writer, request pending", 1, 0, REGULAR_FILE},
};

struct job {
    const struct cancel_case *c;
    const char *path;
    atomic_int reached; /* the call that is to be cancelled is next */
};

/* The thread: the handle's creation or destruction, cancelled inside it.  A
 * handle to destroy has a few frames in its buffer, so that its destructor
 * has bytes to write out; a request to be already pending is made by the
 * thread itself, and nothing that acts on it comes before the call. */
static void *work(void *arg) {
    struct job *job = arg;
    const struct cancel_case *c = job->c;
    Kalvor *handle = NULL;
    if (c->destroy) {
        handle = Kalvor__constructor(job->path, 44100, 2, c->for_reading);
        for (int i = 0; i < 10; ++i) Kalvor__write_stereo(handle, 0.25, -0.25);
    }
    if (c->target == REGULAR_FILE) pthread_cancel(pthread_self());
    atomic_store(&job->reached, 1);
    if (!c->destroy) handle = Kalvor__constructor(job->path, 44100, 2, c->for_reading);
    Kalvor__destructor(handle);
    pthread_testcancel(); /* a request the library left pending ends the thread here */
    return NULL;
}

/* Opens the FIFO's far end into fds (-1 where none): 0 if it is ready. */
static int prepare(const char *fifo, enum target target, int fds[2]) {
    if (target == FIFO_SILENT_WRITER) fds[0] = open(fifo, O_RDWR);
    if (target == FIFO_FULL) {
        fds[0] = open(fifo, O_RDONLY | O_NONBLOCK);
        fds[1] = open(fifo, O_WRONLY | O_NONBLOCK);
        if (fds[0] < 0 || fds[1] < 0) return -1;
        static const char block[4096] = {0};
        while (write(fds[1], block, sizeof block) > 0) continue;
        if (errno != EAGAIN) return -1;
    }
    return target == FIFO_SILENT_WRITER && fds[0] < 0 ? -1 : 0;
}

/* The case once: 0 if the thread was cancelled, 2 if it was not, 4 if the
 * setup failed. */
static int cancel_once(const struct cancel_case *c, const char *fifo, const char *file) {
    int fds[2] = {-1, -1};
    struct job job = {c, c->target == REGULAR_FILE ? file : fifo, 0};
    if (c->target != REGULAR_FILE && (mkfifo(fifo, 0600) != 0 || prepare(fifo, c->target, fds) != 0)) return 4;
    pthread_t thread;
    if (pthread_create(&thread, NULL, work, &job) != 0) return 4;
    if (c->target != REGULAR_FILE) {
        /* Time to get into the kernel; a request made earlier waits for it. */
        const struct timespec moment = {0, 20 * 1000 * 1000};
        while (!atomic_load(&job.reached)) nanosleep(&moment, NULL);
        nanosleep(&moment, NULL);
        pthread_cancel(thread);
    }
    void *result = NULL;
    pthread_join(thread, &result);
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
    remove(fifo);
    return result == PTHREAD_CANCELED ? 0 : 2;
}

/* The child: 0 if the case left nothing behind; 2 or 4 as cancel_once; 6: a
 * descriptor was left open; 7: an allocation was left. */
static int run_case(const struct cancel_case *c, const char *fifo, const char *file) {
    Kalvor *wave = Kalvor__constructor(file, 44100, 2, 0); /* the regular file, one frame */
    Kalvor__write_stereo(wave, 0.5, -0.5);
    Kalvor__destructor(wave);
    int status = cancel_once(c, fifo, file);
    const int descriptors = open_descriptors();
    const long allocations = atomic_load(&live_allocations);
    for (int i = 0; i < 3 && status == 0; ++i) status = cancel_once(c, fifo, file);
    if (status != 0) return status;
    const int descriptors_after = open_descriptors();
    const long allocations_after = atomic_load(&live_allocations);
    if (descriptors < 0 || descriptors_after != descriptors) {
        fprintf(stderr, "  open descriptors: %d before, %d after\n", descriptors, descriptors_after);
        return 6;
    }
    if (allocations_after != allocations) {
        fprintf(stderr, "  live allocations: %ld before, %ld after\n", allocations, allocations_after);
        return 7;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    if (mkdir(argv[1], 0700) != 0 && errno != EEXIST) return 2;
    char fifo[4096], file[4096];
    snprintf(fifo, sizeof fifo, "%s/cancel.fifo", argv[1]);
    snprintf(file, sizeof file, "%s/cancel.wav", argv[1]);
    const char *meaning[] = {[2] = "the thread was not cancelled", [4] = "the FIFO could not be set up",
                             [6] = "a descriptor was left open", [7] = "an allocation was left"};
    setvbuf(stdout, NULL, _IOLBF, 0); /* each case's line after what its child said */
    int failed = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        remove(fifo);
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            alarm(20);
            _exit(run_case(&cases[i], fifo, file));
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) status = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            printf("ok    %s\n", cases[i].name);
            continue;
        }
        failed = 1;
        if (WIFEXITED(status) && WEXITSTATUS(status) < 8 && meaning[WEXITSTATUS(status)] != NULL)
            printf("FAIL  %s: %s\n", cases[i].name, meaning[WEXITSTATUS(status)]);
        else if (WIFSIGNALED(status))
            printf("FAIL  %s: the child was killed by signal %d (%s)\n", cases[i].name, WTERMSIG(status),
                   WTERMSIG(status) == SIGALRM ? "it hung" : strsignal(WTERMSIG(status)));
        else
            printf("FAIL  %s: the child ended with wait status %d\n", cases[i].name, status);
    }
    remove(fifo);
    remove(file);
    rmdir(argv[1]);
    return failed;
}
