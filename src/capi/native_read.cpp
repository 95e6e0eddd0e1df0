// Exports that read native files: head rows, schema, sums and queries without building a frame,
// and the whole file as a frame.
#include "tolmek.h"

#include <cstdio>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "formats/native/reader.hpp"

using namespace tolmek;

namespace {

// The JSON of the first n rows, or nothing when the file cannot be opened or read.
const char* head_json(const char* path, uint64_t n) {
  // Every failure returns null and prints nothing, unlike the exports that build frames.
  return guarded<const char*>(nullptr, [&]() -> const char* {
    auto file = cstr_to_string(path);
    if (!file) return nullptr;
    auto reader = TlmkReader::open(*file);
    if (!reader) return nullptr;
    auto head = reader->read_head(n);
    if (!head) return nullptr;
    // The pointer is the calling thread's result buffer, so the next text result on that thread
    // overwrites it.
    return set_global_buffer(head->to_json_string());
  });
}

}  // namespace

extern "C" {

// Both head exports share head_json and return the same text for the same arguments.
const char* tolmek_read_head(const char* path, uint64_t n) { return head_json(path, n); }

const char* tolmek_read_head_json(const char* path, uint64_t n) { return head_json(path, n); }

const char* tolmek_read_schema(const char* path) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    auto file = cstr_to_string(path);
    if (!file) return nullptr;
    auto reader = TlmkReader::open(*file);
    if (!reader) return nullptr;
    // The schema comes from the opened reader; no frame is built and no rows are read.
    return set_global_buffer(reader->get_schema_json());
  });
}

double tolmek_column_sum(const char* path, const char* column) {
  return guarded<double>(0.0, [&]() -> double {
    auto file = cstr_to_string(path);
    auto name = cstr_to_string(column);
    // Unreadable arguments or a file that cannot be opened return -1.0. A failed sum returns 0.0,
    // the same value given to guarded, and the same as a column that sums to zero.
    if (!file || !name) return -1.0;
    auto reader = TlmkReader::open(*file);
    if (!reader) return -1.0;
    auto sum = reader->sum_column(*name);
    return sum ? *sum : 0.0;
  });
}

const char* tolmek_query_sql(const char* path, const char* query) {
  return guarded<const char*>(nullptr, [&]() -> const char* {
    auto file = cstr_to_string(path);
    auto text = cstr_to_string(query);
    if (!file || !text) return nullptr;
    // The query runs on the file by path through query_tlmk; its text answer goes to the result
    // buffer.
    auto answer = query_tlmk(*file, *text);
    if (!answer) return nullptr;
    return set_global_buffer(std::move(*answer));
  });
}

HyperBlockManager* tolmek_read_native(const char* path, const char* options_json) {
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto file = cstr_to_string(path);
    // Null options read every column.
    auto options = options_json == nullptr ? Result<std::string>("") : cstr_to_string(options_json);
    // Failures are carried forward as failed results instead of returning early, so every one
    // reaches the single message below. The file is opened even when the options failed. When both
    // fail, the options error is the one reported.
    auto columns = options ? parse_native_read_options(*options) : fail(options.error());
    auto reader = file ? TlmkReader::open(*file) : fail(file.error());
    auto frame = !columns  ? fail(std::move(columns.error()))
                 : !reader ? fail(std::move(reader.error()))
                           : reader->read_frame(*columns);
    if (!frame) {
      std::fprintf(stderr, "[TolmeK Native] Read failed: %s\n", frame.error().c_str());
      return nullptr;
    }
    return new_frame_handle(std::move(*frame));
  });
}

}  // extern "C"
