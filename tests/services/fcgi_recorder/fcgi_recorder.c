/* A stand-in for the FastCGI library, for tests of a host that loaded it
 * before the runtime. Every call except FCGX_IsCGI appends one line to the
 * file named by PYVRQ_FCGI_LOG ("fwrite 1 512": stream index and bytes);
 * written bytes are appended to that name plus ".out"; reads take the bytes
 * of the file named by PYVRQ_FCGI_INPUT. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    void* stdio;
    void* stream;
} RecorderFile;

__attribute__((visibility("default"))) RecorderFile _fcgi_sF[3];

static int accepted;
static long input_position;

static void record(const char* format, long a, long b, long c) {
    const char* path = getenv("PYVRQ_FCGI_LOG");
    if (!path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, format, a, b, c);
    fputc('\n', f);
    fclose(f);
}

static long stream_index(RecorderFile* file) { return file ? (long)(file - _fcgi_sF) : -1; }

__attribute__((visibility("default"))) int FCGI_Accept(void) {
    record("accept %ld", accepted, 0, 0);
    return accepted++ < 1 ? 0 : -1;
}

__attribute__((visibility("default"))) int FCGX_IsCGI(void) { return getenv("PYVRQ_FCGI_IS_CGI") ? 1 : 0; }

__attribute__((visibility("default"))) size_t FCGI_fwrite(const void* data, size_t size, size_t count,
                                                          RecorderFile* file) {
    record("fwrite %ld %ld", stream_index(file), (long)(size * count), 0);
    const char* path = getenv("PYVRQ_FCGI_LOG");
    if (!path) return count;
    char out[4096];
    snprintf(out, sizeof out, "%s.out", path);
    FILE* f = fopen(out, "ab");
    if (!f) return 0;
    size_t n = fwrite(data, size, count, f);
    fclose(f);
    return n;
}

__attribute__((visibility("default"))) size_t FCGI_fread(void* data, size_t size, size_t count, RecorderFile* file) {
    record("fread %ld %ld", stream_index(file), (long)(size * count), 0);
    const char* path = getenv("PYVRQ_FCGI_INPUT");
    if (!path) return 0;
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    size_t n = 0;
    if (fseek(f, input_position, SEEK_SET) == 0) n = fread(data, size, count, f);
    fclose(f);
    input_position += (long)(n * size);
    return n;
}

__attribute__((visibility("default"))) int FCGI_fseek(RecorderFile* file, long offset, int whence) {
    record("fseek %ld %ld %ld", stream_index(file), offset, whence);
    if (whence == SEEK_SET) input_position = offset;
    return 0;
}
