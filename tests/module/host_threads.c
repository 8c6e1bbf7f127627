/* Threads of a host, for tests that fork beside them: each calls functions
 * of the module's runtime in a loop until told to stop. They are started
 * here, in C, so that they never wait for the interpreter: a fork from the
 * interpreter's thread finds them anywhere inside the runtime, as it would
 * find a host's own threads.
 *
 * Each thread writes the runtime's log, reads the local clock, turns it into
 * a file date, and turns a GBK text into UTF-16 (a converter opened and
 * closed for the call). The module's functions are passed in by address. */
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

typedef void (*write_to_log_fn)(const char*);
typedef double (*now_fn)(void);
typedef time_t (*file_date_fn)(double);
typedef uint16_t* (*unicode_encode_fn)(const char*, int);
typedef void (*free_fn)(void*);

enum { MAX_THREADS = 64 };

static struct {
    write_to_log_fn write_to_log;
    now_fn now;
    file_date_fn file_date;
    unicode_encode_fn unicode_encode;
    free_fn release;
} calls;

static atomic_bool stopping;
static atomic_ulong rounds;
static pthread_t threads[MAX_THREADS];
static int started;

/* One round of the calls; 1 when each gave a plausible answer. */
int host_threads_round(void) {
    /* "银行" in GBK. */
    static const char gbk[] = "\xd2\xf8\xd0\xd0";
    calls.write_to_log("a host thread's record, written while the process forks");
    const double now = calls.now();
    const time_t file_date = calls.file_date(now);
    uint16_t* wide = calls.unicode_encode(gbk, 936);
    const int encoded = wide != NULL && wide[0] == 0x94f6 && wide[1] == 0x884c && wide[2] == 0;
    calls.release(wide);
    return now > 40000.0 && file_date > 0 && encoded;
}

static void* keep_calling(void* unused) {
    (void)unused;
    while (!atomic_load(&stopping)) {
        host_threads_round();
        atomic_fetch_add(&rounds, 1);
    }
    return NULL;
}

/* Takes the module's functions, then starts `count` threads (at most 64).
 * The number started. */
int host_threads_start(int count, write_to_log_fn write_to_log, now_fn now, file_date_fn file_date,
                       unicode_encode_fn unicode_encode, free_fn release) {
    calls.write_to_log = write_to_log;
    calls.now = now;
    calls.file_date = file_date;
    calls.unicode_encode = unicode_encode;
    calls.release = release;
    atomic_store(&stopping, 0);
    for (started = 0; started < count && started < MAX_THREADS; ++started) {
        if (pthread_create(&threads[started], NULL, keep_calling, NULL) != 0) break;
    }
    return started;
}

/* The rounds the threads finished so far. */
unsigned long host_threads_rounds(void) { return atomic_load(&rounds); }

/* Stops the threads and waits for them. */
void host_threads_stop(void) {
    atomic_store(&stopping, 1);
    for (int i = 0; i < started; ++i) pthread_join(threads[i], NULL);
    started = 0;
}
