/* A helper of the tests, preloaded into the picture program (LD_PRELOAD): it stands in front of
   libseccomp's seccomp_load, libjpeg's jpeg_read_header and libpng's png_read_info, calls the real
   ones, and says on the standard error, one a line, which header was read and whether the filter
   was in force by then ("probe: jpeg_read_header behind the wall", "... before the wall").
   Qt's JPEG plugin opens libjpeg as its own (not in the global scope), where RTLD_NEXT does not
   look: it is then asked for by name, loaded already. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <string.h>
#include <unistd.h>

static atomic_int walled;

static void say(const char* what) {
  char line[128] = "probe: ";
  strncat(line, what, sizeof line - strlen(line) - 2);
  strcat(line, "\n");
  ssize_t ignored = write(2, line, strlen(line));
  (void)ignored;
}

static void* real(const char* name, const char* library) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == NULL) {
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != NULL) found = dlsym(handle, name);
  }
  return found;
}

static int (*realjpegheader)(void*, int);
static void (*realpnginfo)(void*, void*);

static void seen(const char* call) {
  char what[96];
  strcpy(what, call);
  strcat(what, atomic_load(&walled) ? " behind the wall" : " before the wall");
  say(what);
}

int seccomp_load(void* filter) {
  /* Found now, while the libraries may still be looked for. */
  if (realjpegheader == NULL) realjpegheader = (int (*)(void*, int))real("jpeg_read_header", "libjpeg.so.62");
  if (realpnginfo == NULL) realpnginfo = (void (*)(void*, void*))real("png_read_info", "libpng16.so.16");
  int (*load)(void*) = (int (*)(void*))dlsym(RTLD_NEXT, "seccomp_load");
  const int status = load != NULL ? load(filter) : -1;
  if (status == 0) atomic_store(&walled, 1);
  say(status == 0 ? "seccomp_load" : "seccomp_load failed");
  return status;
}

int jpeg_read_header(void* cinfo, int image) {
  seen("jpeg_read_header");
  if (realjpegheader == NULL) realjpegheader = (int (*)(void*, int))real("jpeg_read_header", "libjpeg.so.62");
  return realjpegheader(cinfo, image);
}

void png_read_info(void* png, void* info) {
  seen("png_read_info");
  if (realpnginfo == NULL) realpnginfo = (void (*)(void*, void*))real("png_read_info", "libpng16.so.16");
  realpnginfo(png, info);
}
