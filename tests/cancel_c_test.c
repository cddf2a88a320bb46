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
 * before.  The cases are those of fixtures/cancel_cases.h, which
 * cancellation_test.cpp runs too; the allocations are counted by the
 * counting allocator (fixtures/counting_alloc.c) linked into this
 * executable. */

#define _POSIX_C_SOURCE 200809L /* dirfd, nanosleep, strsignal */

#include "Kalvor.h"
#include "fixtures/cancel_cases.h"
#include "fixtures/counting_alloc.h"

#include <dirent.h>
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

struct job {
    const struct cancel_case *c;
    const char *path;
    atomic_int reached; /* the call that is to be cancelled is next */
    double sample;      /* where a reader's samples go: not a local of the thread */
};

/* The thread: the handle's creation or destruction, cancelled inside it.  A
 * handle to destroy has moved a few frames first (cancel_case_frames); a
 * request to be already pending is made by the thread itself, and nothing
 * that acts on it comes before the call. */
static void *work(void *arg) {
    struct job *job = arg;
    const struct cancel_case *c = job->c;
    Kalvor *handle = NULL;
    if (c->destroy) {
        handle = Kalvor__constructor(job->path, 44100, 2, c->for_reading);
        for (int i = 0; i < cancel_case_frames(c); ++i) {
            if (c->for_reading)
                Kalvor__read_mono(handle, &job->sample);
            else
                Kalvor__write_stereo(handle, 0.25, -0.25);
        }
    }
    if (cancel_case_pending(c)) pthread_cancel(pthread_self());
    atomic_store(&job->reached, 1);
    if (!c->destroy) handle = Kalvor__constructor(job->path, 44100, 2, c->for_reading);
    Kalvor__destructor(handle);
    pthread_testcancel(); /* a request the library left pending ends the thread here */
    return NULL;
}

/* Opens the FIFO's far end into fds (-1 where none): 0 if it is ready. */
static int prepare(const char *fifo, enum cancel_target target, int fds[2]) {
    if (target == CANCEL_FIFO_SILENT_WRITER) fds[0] = open(fifo, O_RDWR);
    if (target == CANCEL_FIFO_FULL) {
        fds[0] = open(fifo, O_RDONLY | O_NONBLOCK);
        fds[1] = open(fifo, O_WRONLY | O_NONBLOCK);
        if (fds[0] < 0 || fds[1] < 0) return -1;
        static const char block[4096] = {0};
        while (write(fds[1], block, sizeof block) > 0) continue;
        if (errno != EAGAIN) return -1;
    }
    return target == CANCEL_FIFO_SILENT_WRITER && fds[0] < 0 ? -1 : 0;
}

/* The case once: 0 if the thread was cancelled, 2 if it was not, 4 if the
 * setup failed. */
static int cancel_once(const struct cancel_case *c, const char *fifo, const char *file) {
    int fds[2] = {-1, -1};
    const char *path = c->target == CANCEL_REGULAR_FILE ? file : c->target == CANCEL_DEV_FULL ? "/dev/full" : fifo;
    struct job job = {c, path, 0, 0.0};
    if (!cancel_case_pending(c) && (mkfifo(fifo, 0600) != 0 || prepare(fifo, c->target, fds) != 0)) return 4;
    pthread_t thread;
    if (pthread_create(&thread, NULL, work, &job) != 0) return 4;
    if (!cancel_case_pending(c)) {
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
    const long allocations = counting_alloc_live();
    for (int i = 0; i < 3 && status == 0; ++i) status = cancel_once(c, fifo, file);
    if (status != 0) return status;
    const int descriptors_after = open_descriptors();
    const long allocations_after = counting_alloc_live();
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
    const char *meaning[] = {[2] = "the thread was not cancelled",
                             [4] = "the FIFO could not be set up",
                             [6] = "a descriptor was left open",
                             [7] = "an allocation was left"};
    setvbuf(stdout, NULL, _IOLBF, 0); /* each case's line after what its child said */
    int failed = 0;
    for (size_t i = 0; i < CANCEL_CASE_COUNT; ++i) {
        remove(fifo);
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            alarm(20);
            _exit(run_case(&cancel_cases[i], fifo, file));
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) status = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            printf("ok    %s\n", cancel_cases[i].name);
            continue;
        }
        failed = 1;
        if (WIFEXITED(status) && WEXITSTATUS(status) < 8 && meaning[WEXITSTATUS(status)] != NULL)
            printf("FAIL  %s: %s\n", cancel_cases[i].name, meaning[WEXITSTATUS(status)]);
        else if (WIFSIGNALED(status))
            printf("FAIL  %s: the child was killed by signal %d (%s)\n", cancel_cases[i].name, WTERMSIG(status),
                   WTERMSIG(status) == SIGALRM ? "it hung" : strsignal(WTERMSIG(status)));
        else
            printf("FAIL  %s: the child ended with wait status %d\n", cancel_cases[i].name, status);
    }
    remove(fifo);
    remove(file);
    rmdir(argv[1]);
    return failed;
}
