/* The demo that `make run` runs: the library used through its public header only. */
#include <stdio.h>

#include "tolmek.h"

int main(void) {
  printf("%s\n", tolmek_version());

  HyperBlock* block = tolmek_create_block("[\"id\", \"name\"]", "[\"Int64\", \"Utf8\"]");
  if (block == NULL) {
    fprintf(stderr, "demo: could not create a block\n");
    return 1;
  }
  printf("global frame rows after append: %lld\n", (long long)tolmek_append_block(block));
  printf("quarantine log: %s\n", tolmek_get_quarantine_logs());
  tolmek_reset();
  return 0;
}
