/*
 * tolmek.h - the C interface of libtolmek, a columnar data-frame engine.
 *
 * Conventions, for every function below:
 * - Frame handles (HyperBlockManager*) returned by the library belong to the caller, who releases
 *   each exactly once with tolmek_free_manager. Frames carry no lock: do not overlap a call that
 *   changes or frees a frame with any other call on the same frame.
 * - Text arguments are NUL-terminated UTF-8; the library copies them and never keeps the pointer.
 * - Text results (const char*) live in a per-thread buffer owned by the library. They stay valid
 *   until the next text-returning call on the same thread; copy them before that. Never free them.
 * - Status codes: 1 is success, -1 a null handle (or the first text invalid where there is no
 *   handle), -2 an invalid text argument, -3 and below a failed operation.
 */
#ifndef TOLMEK_H
#define TOLMEK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TOLMEK_API __attribute__((visibility("default")))
#else
#define TOLMEK_API
#endif

/* Opaque handles. */
typedef struct HyperBlockManager HyperBlockManager; /* a frame: ordered blocks under one schema */
typedef struct HyperBlock HyperBlock;               /* a block: a run of rows, one column each */

/* The Arrow C data interface, as published by the Apache Arrow project (ABI-stable). */
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif /* ARROW_C_DATA_INTERFACE */

/* ---- Call conventions ---------------------------------------------------------------------- */

/* Returns the library's version text (text result, owned by the library). */
TOLMEK_API const char* tolmek_version(void);
/* Does nothing: text results belong to the library's per-thread buffer. */
TOLMEK_API void tolmek_free_string(void* pointer);

/* ---- Engine lifecycle, system report and quarantine log ------------------------------------ */

/* Profiles the machine and prints the tuning on first use; later calls do nothing. */
TOLMEK_API void tolmek_init_engine(void);
/* Returns the engine configuration as one line of JSON (text result, owned by the library). */
TOLMEK_API const char* tolmek_get_system_report(void);
/* Empties the global frame. */
TOLMEK_API void tolmek_reset(void);
/* Returns the quarantine log as JSON, "[]" when empty (text result, owned by the library). */
TOLMEK_API const char* tolmek_get_quarantine_logs(void);
/* Empties the quarantine log. */
TOLMEK_API void tolmek_clear_quarantine(void);

/* ---- Blocks and frames --------------------------------------------------------------------- */

/* Returns a new empty block with one column per name/type (JSON arrays of equal length); the
 * caller passes it to tolmek_append_block. Null on invalid text, unknown type or length mismatch. */
TOLMEK_API HyperBlock* tolmek_create_block(const char* names_json, const char* types_json);
/* Appends the block to the global frame and returns its row count after the append; -1 null
 * block, -2 refused. The block is consumed (released) in every case. */
TOLMEK_API int64_t tolmek_append_block(HyperBlock* block);
/* Moves (or copies) the single column of source into target under name; 1 on success, -1 a
 * frame is null, -2 name invalid, -3 refused (both frames unchanged). After a move, source may
 * only be freed. */
TOLMEK_API int64_t tolmek_add_column(HyperBlockManager* target, HyperBlockManager* source,
                                     const char* name);
/* Returns a new frame (caller frees) with rows start .. start+length, clamped; null for null. */
TOLMEK_API HyperBlockManager* tolmek_slice_manager(const HyperBlockManager* frame, uint64_t start,
                                                   uint64_t length);
/* Returns a new frame (caller frees) with the last min(n, rows) rows; null for null. */
TOLMEK_API HyperBlockManager* tolmek_tail_manager(const HyperBlockManager* frame, uint64_t n);
/* Returns the frame's row count, -1 for a null handle. */
TOLMEK_API int64_t tolmek_get_row_count(const HyperBlockManager* frame);
/* Releases a frame and everything it owns; null does nothing. */
TOLMEK_API void tolmek_free_manager(HyperBlockManager* frame);

/* ---- Frame views, CSV output and column transforms ----------------------------------------- */

/* Returns the first min(limit, rows) rows as a compact JSON array of row objects, members in
 * key order (text result, owned by the library); null for a null frame. */
TOLMEK_API const char* tolmek_manager_to_json(const HyperBlockManager* frame, uint64_t limit);
/* Returns rows first .. first+count (clamped) as tolmek_manager_to_json does (text result, owned
 * by the library); null for a null frame. */
TOLMEK_API const char* tolmek_manager_to_json_range(const HyperBlockManager* frame, uint64_t first,
                                                    uint64_t count);
/* Returns the schema as {"columns":[{"name":..,"type":..},..]} (text result, owned by the
 * library); null for a null frame. */
TOLMEK_API const char* tolmek_get_schema_json(const HyperBlockManager* frame);
/* Returns the first min(limit, rows) rows as a boxed ASCII table (text result, owned by the
 * library); null for a null frame. */
TOLMEK_API const char* tolmek_manager_to_ascii(const HyperBlockManager* frame, uint64_t limit);
/* Writes the frame to a CSV file at path; 1 written, 0 the frame has no rows (no file touched),
 * -1 null frame, -2 path invalid, -3 open, -4 header, -5 rows, -6 flush/close failed. */
TOLMEK_API int64_t tolmek_to_csv(const HyperBlockManager* frame, const char* path);
/* Casts a column in place to the named type; 1 on success, -1 on any failure (the frame is then
 * left exactly as it was). */
TOLMEK_API int32_t tolmek_cast_column(HyperBlockManager* frame, const char* column,
                                      const char* type_name);
/* Rounds a Float64 column in place to decimals (other types unchanged); 1 on success, -1 null
 * frame, -2 name invalid, -3 column not found. */
TOLMEK_API int64_t tolmek_round(HyperBlockManager* frame, const char* column, int32_t decimals);
/* Replaces the null values of a Float64 or Int64 column by value (truncated for Int64); 1 on
 * success, -1 null frame, -2 name invalid, -3 column not found. */
TOLMEK_API int64_t tolmek_fill_na(HyperBlockManager* frame, const char* column, double value);

/* ---- CSV ingestion and lazy inspection ----------------------------------------------------- */

/* ---- JSON and Arrow ingestion -------------------------------------------------------------- */

/* ---- Native files: writing, reading, queries and Parquet export ---------------------------- */

/* ---- Bulk conversion and DAT import -------------------------------------------------------- */

/* ---- Compute: filters, arithmetic, aggregates and join ------------------------------------- */

/* ---- PostgreSQL ---------------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TOLMEK_H */
