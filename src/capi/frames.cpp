// Exports that build blocks and frames, slice them and free them.
#include "tolmek.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "common/json_strict.hpp"
#include "core/frame.hpp"

using namespace tolmek;

namespace {

// Reads a JSON array of strings; anything else counts as an empty list.
std::vector<std::string> lenient_string_array(const std::string& text) {
  // Malformed JSON and JSON that is not an array of strings both give an empty vector, the same as
  // a real []. For example, two unparsable arguments to tolmek_create_block give an empty block
  // rather than null.
  auto parsed = parse_json_strict(text);
  if (!parsed) return {};
  auto strings = json_string_array(*parsed);
  return strings ? std::move(*strings) : std::vector<std::string>{};
}

// Converts a frame result into a handle the caller owns. On failure the error goes to stderr and
// the result is null.
HyperBlockManager* to_handle(Result<Frame> frame) {
  if (!frame) {
    std::fprintf(stderr, "[TolmeK Core] %s\n", frame.error().c_str());
    return nullptr;
  }
  return new HyperBlockManager(std::move(*frame));
}

}  // namespace

extern "C" {

HyperBlock* tolmek_create_block(const char* names_json, const char* types_json) {
  return guarded<HyperBlock*>(nullptr, [&]() -> HyperBlock* {
    auto names_text = cstr_to_string(names_json);
    if (!names_text) return nullptr;
    auto types_text = cstr_to_string(types_json);
    if (!types_text) return nullptr;
    std::vector<std::string> names = lenient_string_array(*names_text);
    std::vector<std::string> type_names = lenient_string_array(*types_text);
    // A block whose names and columns differ in count could never be checked against a schema.
    if (names.size() != type_names.size()) return nullptr;
    // The unique_ptr frees the partly built block when an unknown type name returns early.
    // release() hands the block over only once every column exists.
    auto block = std::make_unique<HyperBlock>();
    // Columns follow the order of the types array, and name i is paired with column i. For
    // example, names ["a","b"] with two valid type names give two empty columns.
    for (const std::string& name : type_names) {
      auto type = parse_type_name(name);
      if (!type) return nullptr;
      block->columns.push_back(ColumnData::empty(*type));
    }
    block->names = std::move(names);
    return block.release();
  });
}

int64_t tolmek_append_block(HyperBlock* block) {
  // A null block returns -1 without touching ownership, so -1 marks a bad argument and -2 a failed
  // append. Any non-null block is deleted by the library, so the caller must not free it or use it
  // again.
  if (block == nullptr) return -1;
  // Ownership passes to the library whatever happens next.
  std::unique_ptr<HyperBlock> owned(block);
  return guarded<int64_t>(-2, [&]() -> int64_t {
    GlobalFrame& global = global_frame();
    // The lock serialises appends from every thread to the one shared frame. The row count is read
    // under the same lock, so it includes this block.
    std::lock_guard lock(global.mutex);
    // The block's contents are moved out; owned still deletes the moved-from shell when the
    // function returns.
    if (!global.frame.append_block(std::move(*owned))) return -2;
    return static_cast<int64_t>(global.frame.row_count);
  });
}

int64_t tolmek_add_column(HyperBlockManager* target, HyperBlockManager* source, const char* name) {
  if (target == nullptr || source == nullptr) return -1;
  return guarded<int64_t>(-3, [&]() -> int64_t {
    auto column_name = cstr_to_string(name);
    if (!column_name) return -2;
    // Return codes are -1 for a null handle, -2 for an unreadable name, -3 for a failed append
    // (the value also given to guarded) and 1 for success.
    if (auto added = target->append_column_from(*source, *column_name); !added) {
      std::fprintf(stderr, "[TolmeK Core] Failed to add column '%s': %s\n", column_name->c_str(),
                   added.error().c_str());
      return -3;
    }
    return 1;
  });
}

HyperBlockManager* tolmek_slice_manager(const HyperBlockManager* frame, uint64_t start,
                                        uint64_t length) {
  if (frame == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr,
                                     [&] { return to_handle(frame->slice_range(start, length)); });
}

HyperBlockManager* tolmek_tail_manager(const HyperBlockManager* frame, uint64_t n) {
  if (frame == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&] {
    const uint64_t rows = frame->row_count;
    // When n reaches the row count, the whole frame is sliced instead, so rows - n never wraps.
    // For example, with 10 rows, n 3 gives slice_range(7, 3) and n 20 gives slice_range(0, 10).
    return to_handle(n < rows ? frame->slice_range(rows - n, n) : frame->slice_range(0, rows));
  });
}

int64_t tolmek_get_row_count(const HyperBlockManager* frame) {
  if (frame == nullptr) return -1;
  // Only a field is read here, so there is no guard. A row count is never negative, so -1 can only
  // mean a null handle.
  return static_cast<int64_t>(frame->row_count);
}

// delete of null does nothing, so a null handle is accepted. Each handle returned by these exports
// must be passed here exactly once.
void tolmek_free_manager(HyperBlockManager* frame) { delete frame; }

}  // extern "C"
