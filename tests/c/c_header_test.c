/* The public header, compiled as C and used through its declarations only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "tolmek.h"

static int failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

int main(void) {
  const char* version = tolmek_version();
  CHECK(version != NULL && strcmp(version, "Tolmek RarazEzoved v4.8 (Safe Buffer + Inference Fix)") == 0);
  tolmek_free_string((void*)version);

  HyperBlock* block = tolmek_create_block("[\"a\"]", "[\"Int64\"]");
  CHECK(block != NULL);
  CHECK(tolmek_append_block(block) == 0);
  CHECK(tolmek_get_row_count(NULL) == -1);
  CHECK(tolmek_slice_manager(NULL, 0, 1) == NULL);
  tolmek_free_manager(NULL);
  CHECK(strcmp(tolmek_get_quarantine_logs(), "[]") == 0);

  struct ArrowSchema schema;
  struct ArrowArray array;
  memset(&schema, 0, sizeof schema);
  memset(&array, 0, sizeof array);
  CHECK(sizeof(array.length) == 8 && schema.release == NULL);

  /* Loading the library must not replace the host's allocator. (Under Address- or
   * ThreadSanitizer the sanitizer's runtime is the allocator of the whole process, so there is
   * nothing to check.) */
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  Dl_info where;
  CHECK(dladdr(dlsym(RTLD_DEFAULT, "malloc"), &where) != 0 && strstr(where.dli_fname, "libc.so") != NULL);
  void* new_operator = dlsym(RTLD_DEFAULT, "_Znwm");
  CHECK(new_operator == NULL ||
        (dladdr(new_operator, &where) != 0 && strstr(where.dli_fname, "libstdc++") != NULL));
#endif

  printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
