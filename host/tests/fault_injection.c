/* Preloaded into the real program by the start-up tests to make one step fail:
 *   VELTRIP_FAULT=thread  the worker thread with the 8 MiB stack cannot be created
 *   VELTRIP_FAULT=icon    decoding the window icon fails, so building the context fails */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <png.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static int fault(const char* name) {
  const char* which = getenv("VELTRIP_FAULT");
  return which && strcmp(which, name) == 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pthread_create");  /* POSIX's way to take a function */
  size_t stack = 0;
  if (attr && pthread_attr_getstacksize(attr, &stack) == 0 && stack == 8u * 1024 * 1024 && fault("thread"))
    return EAGAIN;
  return real(thread, attr, start, arg);
}

int png_image_begin_read_from_memory(png_imagep image, png_const_voidp memory, size_t size) {
  static int (*real)(png_imagep, png_const_voidp, size_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "png_image_begin_read_from_memory");
  if (fault("icon")) return 0;
  return real(image, memory, size);
}
