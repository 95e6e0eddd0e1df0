/* The demo that `make run` runs: the library used through its public header only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tolmek.h"

/* Writes a small CSV file of `rows` lines into a fresh temporary directory; returns its path. */
static int write_sample_csv(char* path, size_t size, int rows) {
  /* mkdtemp replaces the XXXXXX in place with a fresh directory name. The path argument receives
     its own copy, so it outlives dir. */
  char dir[] = "/tmp/tolmek-demo-XXXXXX";
  if (mkdtemp(dir) == NULL) return 0;
  snprintf(path, size, "%s/trades.csv", dir);
  FILE* out = fopen(path, "w");
  if (out == NULL) return 0;
  fprintf(out, "id,price,qty,flag,name,ts\n");
  for (int i = 0; i < rows; ++i) {
    /* Six fields per row, matching the header. Row 7 gives "7,107.07,0,true,alpha,2024-01-08
       07:30:00". */
    fprintf(out, "%d,%d.%02d,%d,%s,%s,2024-01-%02d %02d:30:00\n", i, 100 + i % 50, i % 100, i % 7,
            i % 2 ? "true" : "false", i % 3 ? "alpha" : "beta", 1 + i % 28, i % 24);
  }
  /* Returns 1 only when fclose succeeds, so a failed flush of buffered rows is reported too. */
  return fclose(out) == 0;
}

static void remove_sample(const char* path) {
  char dir[512];
  snprintf(dir, sizeof dir, "%s", path);
  /* Cuts a copy of the path at its last slash to get the directory. The file is unlinked first,
     since rmdir removes only an empty directory. */
  char* slash = strrchr(dir, '/');
  unlink(path);
  if (slash != NULL) {
    *slash = '\0';
    rmdir(dir);
  }
}

int main(void) {
  printf("%s\n", tolmek_version());

  char path[512];
  if (!write_sample_csv(path, sizeof path, 1000)) {
    fprintf(stderr, "demo: could not write the sample CSV file\n");
    return 1;
  }
  /* The text result is printed at once, before the next text-returning call can replace it. NULL
     options leave quoted mode off. */
  printf("inspection: %s\n", tolmek_inspect_file_lazy(path, NULL));

  const char* schema =
      "{\"column_names\":[\"id\",\"price\",\"qty\",\"flag\",\"name\",\"ts\"],"
      "\"column_types\":[\"Int64\",\"Float64\",\"Int64\",\"Boolean\",\"Utf8\",\"Timestamp\"]}";
  /* Small chunks, so that the file is parsed in parallel pieces and reassembled in file order. */
  const char* config =
      "{\"delimiter\":44,\"quote_char\":34,\"has_header\":true,\"chunk_size\":4096}";
  HyperBlockManager* frame = tolmek_load_manager_csv(path, schema, config);
  if (frame == NULL) {
    remove_sample(path);
    return 1;
  }
  printf("loaded rows: %lld\n", (long long)tolmek_get_row_count(frame));

  /* These hold rows 100 to 349 (250 rows) and the last 10 rows. Each frame, the source included,
     is freed exactly once. */
  HyperBlockManager* middle = tolmek_slice_manager(frame, 100, 250);
  HyperBlockManager* tail = tolmek_tail_manager(frame, 10);
  printf("slice 100..350 rows: %lld, tail rows: %lld\n", (long long)tolmek_get_row_count(middle),
         (long long)tolmek_get_row_count(tail));
  tolmek_free_manager(middle);
  tolmek_free_manager(tail);
  tolmek_free_manager(frame);

  /* A "{}" schema infers the types, and a "{}" config takes the defaults. A failed load gives
     null, whose row count prints -1 and whose free does nothing. */
  HyperBlockManager* inferred = tolmek_load_manager_csv(path, "{}", "{}");
  printf("loaded with an inferred schema: %lld rows\n", (long long)tolmek_get_row_count(inferred));
  tolmek_free_manager(inferred);

  /* Appends the file's rows to the global frame and prints its count after the append.
     tolmek_reset empties the global frame before the sample file is removed. */
  printf("global frame rows after scan: %lld\n", (long long)tolmek_scan_csv(path, schema, config));
  tolmek_reset();
  remove_sample(path);
  return 0;
}
