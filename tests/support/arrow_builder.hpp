// Arrow C data interface structures built by hand for tests, the way a host's Arrow library
// would hand them over. Buffers are exact-size heap copies (so sanitizers see any read past
// them); the root array's release callback counts its calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tolmek.h"

namespace tolmek::fixtures {

class ArrowBuilder {
 public:
  // Calls of the root array's release callback, and of any child's (which the consumer must
  // never call itself).
  int root_releases = 0;
  int child_releases = 0;

  // A buffer holding exactly these values.
  template <class T>
  const void* values(const std::vector<T>& items) {
    auto& bytes = storage_.emplace_back(items.size() * sizeof(T));
    if (!items.empty()) std::memcpy(bytes.data(), items.data(), bytes.size());
    return bytes.empty() ? nullptr : bytes.data();
  }
  // A bitmap with bit i set when bits[i] is nonzero (least significant bit first).
  const void* bitmap(const std::vector<int>& bits) {
    std::vector<std::uint8_t> packed((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
      if (bits[i]) packed[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
    return values(packed);
  }
  // Utf8 offsets and data for the texts.
  template <class Offset = std::int32_t>
  std::vector<const void*> texts(const std::vector<std::string>& items,
                                 const void* validity = nullptr) {
    std::vector<Offset> offsets{0};
    std::vector<char> data;
    for (const std::string& item : items) {
      data.insert(data.end(), item.begin(), item.end());
      offsets.push_back(static_cast<Offset>(data.size()));
    }
    return {validity, values(offsets), values(data)};
  }

  // A schema node of this format; children are given as schema pointers.
  ArrowSchema* schema(const char* format, const char* name = "",
                      std::vector<ArrowSchema*> children = {}) {
    auto& list = schema_lists_.emplace_back(std::move(children));
    ArrowSchema& node = schemas_.emplace_back();
    node = ArrowSchema{strings(format),
                       strings(name),
                       nullptr,
                       ARROW_FLAG_NULLABLE,
                       static_cast<int64_t>(list.size()),
                       list.empty() ? nullptr : list.data(),
                       nullptr,
                       &release_schema,
                       nullptr};
    return &node;
  }

  // A child array (released only through the root).
  ArrowArray* array(int64_t length, std::vector<const void*> buffers, int64_t null_count = 0,
                    int64_t offset = 0, std::vector<ArrowArray*> children = {}) {
    return node(length, std::move(buffers), null_count, offset, std::move(children),
                &release_child);
  }
  // The root array handed to the engine.
  ArrowArray* root(int64_t length, std::vector<const void*> buffers,
                   std::vector<ArrowArray*> children = {}, int64_t offset = 0,
                   int64_t null_count = 0) {
    return node(length, std::move(buffers), null_count, offset, std::move(children), &release_root);
  }
  // A struct root over the child arrays.
  ArrowArray* struct_root(int64_t length, std::vector<ArrowArray*> children, int64_t offset = 0) {
    return root(length, {nullptr}, std::move(children), offset);
  }

 private:
  ArrowArray* node(int64_t length, std::vector<const void*> buffers, int64_t null_count,
                   int64_t offset, std::vector<ArrowArray*> children,
                   void (*release)(ArrowArray*)) {
    auto& buffer_list = buffer_lists_.emplace_back(std::move(buffers));
    auto& child_list = array_lists_.emplace_back(std::move(children));
    ArrowArray& out = arrays_.emplace_back();
    out = ArrowArray{length,
                     null_count,
                     offset,
                     static_cast<int64_t>(buffer_list.size()),
                     static_cast<int64_t>(child_list.size()),
                     buffer_list.empty() ? nullptr : buffer_list.data(),
                     child_list.empty() ? nullptr : child_list.data(),
                     nullptr,
                     release,
                     this};
    return &out;
  }

  const char* strings(const char* text) { return strings_.emplace_back(text).c_str(); }

  static void release_root(ArrowArray* array) {
    static_cast<ArrowBuilder*>(array->private_data)->root_releases++;
    array->release = nullptr;
  }
  static void release_child(ArrowArray* array) {
    static_cast<ArrowBuilder*>(array->private_data)->child_releases++;
    array->release = nullptr;
  }
  static void release_schema(ArrowSchema* schema) { schema->release = nullptr; }

  std::deque<std::vector<std::uint8_t>> storage_;
  std::deque<std::vector<const void*>> buffer_lists_;
  std::deque<std::vector<ArrowArray*>> array_lists_;
  std::deque<std::vector<ArrowSchema*>> schema_lists_;
  std::deque<ArrowArray> arrays_;
  std::deque<ArrowSchema> schemas_;
  std::deque<std::string> strings_;
};

}  // namespace tolmek::fixtures
