/* A host that loads libKalvor at run time, as plug-in hosts do: dlopen the
 * shared library, look up the six functions with dlsym, write a file and
 * read it back.
 *
 *   kalvor_dlopen_host path/to/libKalvor.so out.wav
 */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void *(*constructor_fn)(const char *, int32_t, int32_t, bool);
typedef void (*destructor_fn)(void *);
typedef void (*write_mono_fn)(void *, double);
typedef void (*write_stereo_fn)(void *, double, double);
typedef void (*read_mono_fn)(void *, double *);
typedef void (*read_stereo_fn)(void *, double *, double *);

static void *symbol(void *library, const char *name) {
    void *address = dlsym(library, name);
    if (address == NULL) fprintf(stderr, "missing symbol %s: %s\n", name, dlerror());
    return address;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY FILE.wav\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* dlsym returns a function's address as a void *.  POSIX guarantees
     * that it converts to a function pointer, but ISO C has no such
     * conversion, so the address's bytes are copied into the function
     * pointer with memcpy (both are pointers of the same size on every
     * POSIX system). */
    constructor_fn create;
    destructor_fn destroy;
    write_mono_fn write_mono;
    write_stereo_fn write_stereo;
    read_mono_fn read_mono;
    read_stereo_fn read_stereo;
    void *addresses[6] = {symbol(library, "Kalvor__constructor"), symbol(library, "Kalvor__destructor"),
                          symbol(library, "Kalvor__write_mono"),  symbol(library, "Kalvor__write_stereo"),
                          symbol(library, "Kalvor__read_mono"),   symbol(library, "Kalvor__read_stereo")};
    for (int i = 0; i < 6; ++i)
        if (addresses[i] == NULL) return 1;
    memcpy(&create, &addresses[0], sizeof create);
    memcpy(&destroy, &addresses[1], sizeof destroy);
    memcpy(&write_mono, &addresses[2], sizeof write_mono);
    memcpy(&write_stereo, &addresses[3], sizeof write_stereo);
    memcpy(&read_mono, &addresses[4], sizeof read_mono);
    memcpy(&read_stereo, &addresses[5], sizeof read_stereo);

    void *out = create(argv[2], 48000, 2, false);
    for (int i = 0; i < 480; ++i) write_stereo(out, i / 1024.0, -i / 1024.0);
    write_mono(out, 0.25);
    write_mono(out, -0.25);
    destroy(out);

    void *in = create(argv[2], 48000, 2, true);
    int bad = 0;
    for (int i = 0; i < 480; ++i) {
        double left, right;
        read_stereo(in, &left, &right);
        bad += left != i / 1024.0 || right != -i / 1024.0;
    }
    double left, right, mono = 1.0;
    read_stereo(in, &left, &right);
    read_mono(in, &mono);
    destroy(in);
    bad += left != 0.25 || right != -0.25 || mono != 0.0;
    dlclose(library);
    printf("dlopen host: 481 frames written and read back through dlsym, %d wrong\n", bad);
    return bad == 0 ? 0 : 1;
}
