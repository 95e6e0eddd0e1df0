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
 * - Input files are read only when they are regular files (symlinks followed): a FIFO, a device
 *   or a socket is refused with the call's failure value. A file that shrinks, grows, is
 *   rewritten or removed while a call reads it gives that call's failure value, never a result.
 * - Input files are memory-mapped. On the first read the library installs a process-wide SIGBUS
 *   handler (SA_SIGINFO | SA_ONSTACK) that absorbs the faults of its own mappings of files that
 *   shrank and passes every other SIGBUS to the action installed before it. A host that installs
 *   a SIGBUS handler later should likewise pass on the signals it does not own.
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
/* Returns rows first .. first+count (clamped) as a compact JSON array of row objects, as
 * tolmek_manager_to_json_range does, except that a value masked out by its column's validity mask
 * is JSON null rather than the value stored in its slot (text result, owned by the library);
 * null for a null frame. */
TOLMEK_API const char* tolmek_frame_to_json(const HyperBlockManager* frame, uint64_t first,
                                            uint64_t count);
/* Returns the schema as {"columns":[{"name":..,"type":..},..]} (text result, owned by the
 * library); null for a null frame. */
TOLMEK_API const char* tolmek_get_schema_json(const HyperBlockManager* frame);
/* Returns the first min(limit, rows) rows as a boxed ASCII table (text result, owned by the
 * library); null for a null frame. */
TOLMEK_API const char* tolmek_manager_to_ascii(const HyperBlockManager* frame, uint64_t limit);
/* Writes the frame to a CSV file at path; 1 written, 0 the frame has no rows (no file touched),
 * -1 null frame, -2 path invalid, -3 open, -4 header, -5 rows, -6 flush/close failed. The file is
 * published atomically: after a failure path holds what it held before (nothing if it did not
 * exist). */
TOLMEK_API int64_t tolmek_to_csv(const HyperBlockManager* frame, const char* path);
/* Writes the frame to a CSV file at path as tolmek_to_csv does (same value formatting, header,
 * codes and atomic publication), except that a value masked out by its column's validity mask is
 * an empty field, and that a frame without rows gives a file holding the header line alone (1).
 * options_json: "{}", "" or NULL; there are no options yet, so any key is refused with -2 (one
 * line printed), as is an invalid path or options text. */
TOLMEK_API int64_t tolmek_write_csv(const HyperBlockManager* frame, const char* path,
                                    const char* options_json);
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
/* Returns a new frame (caller frees) with every row of the CSV file, in file order; schema_json
 * is a schema JSON, or empty / "{}" to infer it; config_json holds the reader options
 * (delimiter, quote_char, has_header, chunk_size; defaults when unreadable). The optional
 * "quoted_fields": true reads RFC 4180 fields, empty cells as nulls (validity masks) and ISO
 * dates, records cells that do not convert in the quarantine log and, with "strict": true, fails
 * on them instead; the other options may then be left out. Every CSV loader takes these keys.
 * Null on failure. */
TOLMEK_API HyperBlockManager* tolmek_load_manager_csv(const char* path, const char* schema_json,
                                                      const char* config_json);
/* Appends the CSV file's rows to the global frame and returns its row count; -1 path, -2 schema,
 * -3 config text invalid, -4 file unreadable (nothing appended), -5 a block refused. */
TOLMEK_API int64_t tolmek_scan_csv(const char* path, const char* schema_json,
                                   const char* config_json);
/* Returns the file's schema and row estimate as JSON, or an error JSON (text result, owned by
 * the library); null for an invalid path text. The second argument is ignored unless it is
 * reader options that turn on quoted mode ("quoted_fields": true): then records are read by its
 * rules, with that delimiter and header flag, and names and sampled values lose their quotes. */
TOLMEK_API const char* tolmek_inspect_file_lazy(const char* path, const char* options);
/* Guesses how to read a CSV or TSV file from samples of its start, middle and end: returns
 * {"delimiter":",","has_header":true,"has_quoted_fields":false,"line_ending":"\n",
 *  "schema":{"column_names":[...],"column_types":[...]},"reader_options":{...}}, whose "schema"
 * and "reader_options" (quoted mode) load the file through tolmek_load_manager_csv, or
 * {"error":"..."} for a file that cannot be read (missing, a directory, not a regular file) or
 * holds no records. Text result, owned by the library and valid until the next text result on
 * this thread; null for a null or invalid path text. */
TOLMEK_API const char* tolmek_sniff_csv(const char* path);

/* ---- JSON and Arrow ingestion -------------------------------------------------------------- */

/* Returns a new frame (caller frees) of the newline-delimited JSON records in bytes[0, length);
 * the bytes stay the caller's. Nested values (objects and arrays) have no column type: such a
 * field loads as an Int64 column of zeros. Null for a null pointer, zero length or a read failure
 * (message). */
TOLMEK_API HyperBlockManager* tolmek_read_json_bytes(const uint8_t* bytes, uint64_t length);
/* Returns a new frame (caller frees) of the JSON file at path: newline-delimited record objects
 * (blank lines skipped), or one top-level array of record objects (the first byte that is no
 * white space is '['), rows in file order. The path and options texts stay the caller's. The
 * schema comes from every record: integers give Int64, integers mixed with fractions Float64,
 * true/false Boolean, strings Utf8; any other mix of numbers, booleans and strings gives Utf8
 * (numbers and booleans as their JSON text); an object or array in any record gives a Json column
 * of every value's JSON text; a field that is only ever null gives an all-null Utf8 column. Null
 * and missing fields are null rows. An empty file or empty array gives a frame of no columns and
 * no rows. options_json: NULL, "" or "{}" for the defaults, or {"columns":["name",...]} to keep
 * only those fields, in that order (each must occur in some record). Null on failure (message
 * naming the line of a faulty record). */
TOLMEK_API HyperBlockManager* tolmek_read_json_file(const char* path, const char* options_json);
/* Returns a new frame (caller frees) with one block copied from the Arrow batch. The array is
 * taken over whenever both pointers are non-null: its release callback is called exactly once by
 * the library and its release member is set to NULL (moved), success or failure. The schema stays
 * the caller's. Null on failure (message) or for a null pointer (array then untouched). */
TOLMEK_API HyperBlockManager* tolmek_ingest_arrow_stream(struct ArrowArray* array,
                                                         const struct ArrowSchema* schema);
/* Prints the handshake banner naming the caller; returns 1, or -1 when name is not valid text. */
TOLMEK_API int64_t tolmek_legacy_ping(const char* name);
/* Placeholder: reads neither data nor size, prints a warning when both texts are valid, and
 * returns NULL in every case. */
TOLMEK_API HyperBlockManager* tolmek_ingest_buffer(const void* data, uintptr_t size,
                                                   const char* layout, const char* options);

/* ---- Native files: writing, reading, queries and Parquet export ---------------------------- */

/* Writes the frame as a native file at path; 1 written, 0 frame without rows (no file), -1 null
 * frame, -2 invalid path, -3 writer could not start (a schema the file cannot hold), -4 a block
 * was refused, -5 finishing failed, which includes an output that cannot be created (such as one
 * in a missing folder; its line on stderr gives the system's text). The file is published
 * atomically: after any failure path holds what it held before (nothing if it did not exist). */
TOLMEK_API int64_t tolmek_to_tlmk(const HyperBlockManager* frame, const char* path);
/* Writes the global frame as a native file; returns its row count, -1 invalid path, -2 no rows
 * (no file), -3 writer could not start (a schema the file cannot hold), -4 a block was refused,
 * -5 finishing failed, which includes an output that cannot be created (a missing folder). After
 * a failure path holds what it held before (nothing if it did not exist). */
TOLMEK_API int64_t tolmek_write_parquet(const char* path);
/* Writes the frame as native shards dir/{stem}_{k}.{ext} of at least rows_per_shard rows (all in
 * shard 0 when <= 0); returns the rows written, 0 no rows, -1 null frame, -2 invalid path, -3 a
 * shard failed to close, which includes a shard file that cannot be created (such as one in a
 * missing folder), -4 a shard's writer could not start, -5 a block was refused. Each shard is
 * published atomically when it is complete: after a failure the failing shard's path holds what
 * it held before, and the shards before it hold their new rows. */
TOLMEK_API int64_t tolmek_write_sharded_parquet(const HyperBlockManager* frame, const char* path,
                                                int64_t rows_per_shard);
/* Returns the first n rows of a native file as pretty JSON (text result, owned by the library);
 * null when the file cannot be read. Columns are read by position; members are sorted by key,
 * and a column name met again after its first column gets the key "{name}_{k}" with the smallest
 * k >= 1 that is neither a column name nor a key given before (id, v, id, v give the keys id, v,
 * id_1, v_1). */
TOLMEK_API const char* tolmek_read_head(const char* path, uint64_t n);
/* The same as tolmek_read_head (text result, owned by the library). */
TOLMEK_API const char* tolmek_read_head_json(const char* path, uint64_t n);
/* Returns the schema of a native file as [{"name": ..., "type": ...},...] (text result, owned by
 * the library); null when the file cannot be opened. */
TOLMEK_API const char* tolmek_read_schema(const char* path);
/* Returns the sum of an Int64 or Float64 column of a native file (0.0 for other types, a missing
 * column or a corrupt stream); -1.0 for an invalid argument or a file that cannot be opened. */
TOLMEK_API double tolmek_column_sum(const char* path, const char* column);
/* Answers a query on a native file: the row count for COUNT(*), else the rows of LIMIT n (1000
 * without LIMIT) as JSON, keyed as by tolmek_read_head (text result, owned by the library); null
 * when the file cannot be opened or those rows cannot be read (a damaged row group). */
TOLMEK_API const char* tolmek_query_sql(const char* path, const char* query);
/* Returns a new frame (caller frees) with every row of the native file at path, one block per row
 * group, decompressed in parallel with every stream's checksum verified. options_json: NULL, ""
 * or "{}" for every column, or {"columns": ["name", ...]} for only those (the first column of
 * each name, in that order). The native format has no validity masks: every value is present.
 * Null, with one line printed, on any failure: bad options, a missing or repeated column, a file
 * that cannot be read, a damaged stream, a chunk that does not fit its column. */
TOLMEK_API HyperBlockManager* tolmek_read_native(const char* path, const char* options_json);
/* Converts the native file at tlmk_path into an Apache Parquet file at parquet_path (Snappy pages,
 * one row group per native row group); 1 on success, -1 first text invalid, -2 second text
 * invalid, -3 conversion failed (also an output that cannot be created). After a failure
 * parquet_path holds what it held before (nothing if it did not exist). An output that is the
 * source file itself (the same file by device and inode: another spelling, a symlink or a hard
 * link) is refused with -3 and one "[TolmeK Parquet]" line on stderr, the source untouched;
 * otherwise prints nothing. */
TOLMEK_API int64_t tolmek_export_to_parquet(const char* tlmk_path, const char* parquet_path);

/* ---- Bulk conversion and DAT import -------------------------------------------------------- */

/* Converts every CSV file the pattern names ("dir/prefix*suffix" or one path) into one native file
 * at output, parsing files in parallel with the CsvReaderConfig options of config_json (which may
 * also carry "target_ram_ratio" to re-tune the engine configuration); returns the rows written
 * (0, no file, when nothing matches), -1..-4 invalid pattern/output/schema/configuration,
 * -5 pattern not expandable, -6 a file failed to read, -7 writer not created (a schema the file
 * cannot hold), -8 block refused, -9 file not finished, which includes an output that cannot be
 * created (such as one in a missing folder) and an output that is one of the matched files (by
 * device and inode, refused before anything is read, with a "[VELD ERROR]" line), -11 writer
 * thread failed, -12 reader pool not created. The output is published only on success: after any
 * failure it holds what it held before (nothing if it did not exist). */
TOLMEK_API int64_t tolmek_hyper_copy_v3(const char* pattern, const char* output,
                                        const char* schema_json, const char* config_json);
/* Imports a headerless comma-separated extract laid out by schema_json into a native file at
 * target; returns the records written, -1..-3 invalid source/target/schema, -4 source unreadable,
 * -5 writer not created (a schema the file cannot hold), -6 block refused, -7 file not finished,
 * which includes a target that cannot be created (such as one in a missing folder) and a target
 * that is the source file (by device and inode, refused before it is opened). The target is
 * published only on success: after any failure it holds what it held before (nothing if it did
 * not exist). Prints "[VELD CORE]" progress lines and "[VELD ERROR]" failures. */
TOLMEK_API int64_t tolmek_import_mainframe_dat(const char* source, const char* target,
                                               const char* schema_json);

/* ---- Compute: filters, arithmetic, aggregates and join ------------------------------------- */

/* Returns a new mask frame (caller frees) with the Boolean column "filter_mask": 1 where
 * left[i] op right[i] (op 0 ==, 1 !=, 2 >, 3 >=, 4 <, 5 <=), for two Int64 or two Float64
 * columns of frames with equal row counts; null on failure. */
TOLMEK_API HyperBlockManager* tolmek_filter_compare(const HyperBlockManager* left,
                                                   const char* left_column,
                                                   const HyperBlockManager* right,
                                                   const char* right_column, int32_t op);
/* Returns a new mask frame (caller frees) comparing an Int64 or Float64 column with a constant:
 * float_value when value_kind is 1, else int_value; null on failure. Values compare exactly: a
 * float_value against an Int64 column is not truncated (x == 2.5 holds for no row; a NaN constant
 * is false for every operator but !=), and an int_value beyond 2^53 against a Float64 column is
 * not rounded to the nearest double (x == 9007199254740993 holds for no row). */
TOLMEK_API HyperBlockManager* tolmek_filter_compare_scalar(const HyperBlockManager* frame,
                                                          const char* column, int64_t int_value,
                                                          int32_t value_kind, int32_t op,
                                                          double float_value);
/* Returns a new frame (caller frees) with the rows of data whose byte in the Boolean column
 * mask_column of mask is nonzero; null on failure. Neither frame is changed. */
TOLMEK_API HyperBlockManager* tolmek_apply_filter(const HyperBlockManager* data,
                                                 const HyperBlockManager* mask,
                                                 const char* mask_column);
/* Each returns a new one-column Float64 frame (caller frees), "result_add" etc., computed row by
 * row from two Float64 columns of frames with equal row counts; null on failure. */
TOLMEK_API HyperBlockManager* tolmek_series_add(const HyperBlockManager* left,
                                               const char* left_column,
                                               const HyperBlockManager* right,
                                               const char* right_column);
TOLMEK_API HyperBlockManager* tolmek_series_sub(const HyperBlockManager* left,
                                               const char* left_column,
                                               const HyperBlockManager* right,
                                               const char* right_column);
TOLMEK_API HyperBlockManager* tolmek_series_mul(const HyperBlockManager* left,
                                               const char* left_column,
                                               const HyperBlockManager* right,
                                               const char* right_column);
TOLMEK_API HyperBlockManager* tolmek_series_div(const HyperBlockManager* left,
                                               const char* left_column,
                                               const HyperBlockManager* right,
                                               const char* right_column);
/* As above, with the C library's fmod; always computed on the CPU. */
TOLMEK_API HyperBlockManager* tolmek_series_mod(const HyperBlockManager* left,
                                               const char* left_column,
                                               const HyperBlockManager* right,
                                               const char* right_column);
/* Each returns one aggregate of the column as a double; 0.0 on failure (a missing column prints
 * one line). Count is the row count; sum of an Int64 column wraps in 64 bits, while its mean and
 * std come from the exact sum; min and max skip NaN (NaN when a Float64 column holds no number);
 * std is the sample standard deviation. Unsupported types give 0.0. */
TOLMEK_API double tolmek_agg_count(const HyperBlockManager* frame, const char* column);
TOLMEK_API double tolmek_agg_sum(const HyperBlockManager* frame, const char* column);
TOLMEK_API double tolmek_agg_mean(const HyperBlockManager* frame, const char* column);
TOLMEK_API double tolmek_agg_min(const HyperBlockManager* frame, const char* column);
TOLMEK_API double tolmek_agg_max(const HyperBlockManager* frame, const char* column);
TOLMEK_API double tolmek_agg_std(const HyperBlockManager* frame, const char* column);
/* Returns how many values of the column (the first of that name) are null, masked out by a
 * validity mask; -1 null frame, -2 name invalid, -3 column not found. */
TOLMEK_API int64_t tolmek_null_count(const HyperBlockManager* frame, const char* column);
/* Returns a new frame (caller frees): the inner join of left and right on left_key = right_key,
 * with every left column then every right column; null on failure (one line printed). Numeric
 * keys match when their values are equal, across Int64 and Float64 (2 joins 2.0, not 2.7); a NaN
 * key matches nothing. */
TOLMEK_API HyperBlockManager* tolmek_hash_join(const HyperBlockManager* left,
                                              const HyperBlockManager* right,
                                              const char* left_key, const char* right_key);

/* Returns a new frame (caller frees) with the columns named in columns_json, in that order:
 * a JSON array whose items are a column name or {"column": name, "as": new_name}. A column may
 * be taken more than once under distinct output names; validity masks are kept. Null on an
 * unknown column, a repeated output name or bad JSON (one line printed). */
TOLMEK_API HyperBlockManager* tolmek_select(const HyperBlockManager* frame,
                                          const char* columns_json);
/* Returns a new frame (caller frees) with the rows sorted, stably. order_json is an array of
 * keys, or {"by": [keys...], "limit": n} for only the first n rows; a key is a column name
 * (ascending) or {"column": name, "descending": bool, "nulls_first": bool}. Nulls sort last
 * unless nulls_first; NaN sorts after every number, before nulls that come last. Utf8 and Json
 * compare by bytes, Boolean false before true. Null on an unknown column or bad JSON (one line
 * printed). */
TOLMEK_API HyperBlockManager* tolmek_sort(const HyperBlockManager* frame, const char* order_json);
/* Returns a new frame (caller frees) with one row per group of equal keys, in order of each
 * group's first row: the key columns, then one column per aggregate. keys_json is an array of
 * column names ([] for one row over the whole frame); aggs_json an array of
 * {"column": name, "op": op, "as": output_name} with op one of count, sum, mean, min, max, std,
 * var, first, last, n_unique, or {"op": "len", "as": name} for rows per group ("as" defaults to
 * "{column}_{op}"). Nulls are skipped by every aggregate but len; null keys form one group.
 * sum keeps Int64 (overflow is an error) and counts trues of a Boolean; mean, std and var are
 * Float64 (std and var over n - 1, null below two values); min and max keep the column's type.
 * Null on an unknown column, a bad op for the column's type or bad JSON (one line printed). */
TOLMEK_API HyperBlockManager* tolmek_group_by(const HyperBlockManager* frame,
                                            const char* keys_json, const char* aggs_json);
/* Returns a new frame (caller frees) joining left and right on equal keys. options_json:
 * {"left_on": [names], "right_on": [names], "how": "inner"|"left"|"full"|"semi"|"anti",
 * "suffix": "_right"} (how defaults to inner, suffix to "_right"). Keys pair up by position and
 * must have equal types among Int64, Utf8, Date, Timestamp and Boolean. Null keys never match.
 * Rows: left rows in order, each with its matches in right order; a full join then gives the
 * unmatched right rows. Columns: the left frame's, then the right frame's without its keys,
 * a clashing name taking the suffix; semi and anti give the left columns only. Columns of the
 * side without a match are null (validity masks); a full join's left keys take the right keys
 * of unmatched right rows. Null on a bad option, a missing column or a refused key type (one
 * line printed). */
TOLMEK_API HyperBlockManager* tolmek_join(const HyperBlockManager* left,
                                        const HyperBlockManager* right, const char* options_json);

/* ---- PostgreSQL ---------------------------------------------------------------------------- */

/* Returns a new frame (caller frees) with the whole result of one query; null on failure. */
TOLMEK_API HyperBlockManager* tolmek_scan_sql(const char* connection, const char* query);

#ifdef __cplusplus
}
#endif

#endif /* TOLMEK_H */
