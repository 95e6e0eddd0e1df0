// Exports of the relational family: joins, column selection, sorting and grouped aggregation.
#include "tolmek.h"

#include <cstdio>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "compute/group_by.hpp"
#include "compute/join.hpp"
#include "compute/join_general.hpp"
#include "compute/select.hpp"
#include "compute/sort.hpp"

using namespace tolmek;

extern "C" {

HyperBlockManager* tolmek_hash_join(const HyperBlockManager* left, const HyperBlockManager* right,
                                    const char* left_key, const char* right_key) {
  // Null frame handles return null before either key text is read.
  if (left == nullptr || right == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto left_name = cstr_to_string(left_key);
    if (!left_name) return nullptr;
    auto right_name = cstr_to_string(right_key);
    if (!right_name) return nullptr;
    // The keys are single column names, one for each side; no options text is parsed, unlike
    // tolmek_join.
    auto joined = hash_join_managers(*left, *right, *left_name, *right_name);
    if (!joined) {
      std::fprintf(stderr, "[VELD ERROR] Join failed: %s\n", joined.error().c_str());
      return nullptr;
    }
    return new HyperBlockManager(std::move(*joined));
  });
}

HyperBlockManager* tolmek_join(const HyperBlockManager* left, const HyperBlockManager* right,
                               const char* options_json) {
  if (left == nullptr || right == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto text = cstr_to_string(options_json);
    if (!text) return nullptr;
    auto options = parse_join_options(*text);
    // A bad options text becomes a failed result carrying its message, so parse errors and join
    // errors share the one print-and-null path below.
    auto joined = options ? join_frames(*left, *right, *options) : fail(std::move(options.error()));
    if (!joined) {
      std::fprintf(stderr, "[TolmeK Core] Join failed: %s\n", joined.error().c_str());
      return nullptr;
    }
    // The result is wrapped through new_frame_handle; the caller frees it with
    // tolmek_free_manager.
    return new_frame_handle(std::move(*joined));
  });
}

HyperBlockManager* tolmek_select(const HyperBlockManager* frame, const char* columns_json) {
  if (frame == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto text = cstr_to_string(columns_json);
    if (!text) return nullptr;
    auto items = parse_select_items(*text);
    // The same pattern as the join: a parse failure takes the place of the selection result, so
    // one message covers both.
    auto selected = items ? select_columns(*frame, *items) : fail(std::move(items.error()));
    if (!selected) {
      std::fprintf(stderr, "[TolmeK Core] Select failed: %s\n", selected.error().c_str());
      return nullptr;
    }
    return new_frame_handle(std::move(*selected));
  });
}

HyperBlockManager* tolmek_sort(const HyperBlockManager* frame, const char* order_json) {
  if (frame == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto text = cstr_to_string(order_json);
    if (!text) return nullptr;
    auto order = parse_sort_order(*text);
    // The order text is parsed first; sort_frame runs only on a valid order, and the original
    // frame is not changed.
    auto sorted = order ? sort_frame(*frame, *order) : fail(std::move(order.error()));
    if (!sorted) {
      std::fprintf(stderr, "[TolmeK Core] Sort failed: %s\n", sorted.error().c_str());
      return nullptr;
    }
    return new_frame_handle(std::move(*sorted));
  });
}

HyperBlockManager* tolmek_group_by(const HyperBlockManager* frame, const char* keys_json,
                                   const char* aggs_json) {
  if (frame == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto keys_text = cstr_to_string(keys_json);
    if (!keys_text) return nullptr;
    auto aggs_text = cstr_to_string(aggs_json);
    if (!aggs_text) return nullptr;
    // Both texts are parsed before either result is checked. If both fail, only the keys' error is
    // printed, because the conditional below tests the keys first.
    auto keys = parse_group_keys(*keys_text);
    auto aggs = parse_aggregations(*aggs_text);
    // Grouping runs only when the keys and the aggregations have both parsed.
    auto grouped = !keys   ? fail(std::move(keys.error()))
                   : !aggs ? fail(std::move(aggs.error()))
                           : group_by(*frame, *keys, *aggs);
    if (!grouped) {
      std::fprintf(stderr, "[TolmeK Core] Group-by failed: %s\n", grouped.error().c_str());
      return nullptr;
    }
    return new_frame_handle(std::move(*grouped));
  });
}

}  // extern "C"
