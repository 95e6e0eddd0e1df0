// Arrow import: valid pointers with lying contents. Formats, lengths, offsets, null counts,
// buffer and child counts, offsets values and validity bits come from the input; every buffer
// is large enough for the slots the array claims, so a read outside them is the importer's
// fault. The release callback must be called exactly once, and the host's array marked released.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "tolmek.h"

namespace {

constexpr std::int64_t kSlots = 128;                     // slots every buffer can hold
constexpr std::size_t kBufferBytes = (kSlots + 1) * 16;  // room for 16-byte slots and offsets

const char* const kFormats[] = {
    "n",   "b",    "c",    "i",    "l",  "L",  "f",  "g",       "u",      "U",   "z", "tdD",
    "tdm", "tsu:", "tsn:", "tss:", "+s", "+l", "vu", "tsu:UTC", "d:10,2", "w:4", "",  "tt"};
constexpr std::size_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

// Buffers the layout of a format asks for (children aside).
std::int64_t buffer_count(const std::string& format) {
  if (format == "n") return 0;
  if (format == "+s") return 1;
  if (format == "u" || format == "U" || format == "z") return 3;
  if (format == "vu") return 3;
  return 2;
}

struct Builder {
  tolmek::fuzz::ByteSource& input;
  std::deque<std::vector<std::uint8_t>> buffers;
  std::deque<std::vector<const void*>> buffer_lists;
  std::deque<ArrowArray> arrays;
  std::deque<ArrowSchema> schemas;
  std::deque<std::vector<ArrowArray*>> array_lists;
  std::deque<std::vector<ArrowSchema*>> schema_lists;
  std::deque<std::string> texts;
  int child_releases = 0;

  std::int64_t pick_int(std::uint8_t choice) {
    switch (choice % 16) {
      case 0: return -1;
      case 1: return INT64_MIN;
      case 2: return INT64_MAX;
      default: return input.byte() % (kSlots + 8);
    }
  }

  const void* make_buffer(const std::string& format, std::size_t index) {
    if (input.byte() % 8 == 0) return nullptr;
    auto& bytes = buffers.emplace_back(kBufferBytes);
    for (auto& b : bytes) b = input.empty() ? 0xFF : input.byte();
    const bool offsets =
        index == 1 && (format == "u" || format == "U" || format == "z" || format == "+l");
    if (offsets) {
      // Offsets stay small (the data buffer holds them all) but may fall or be negative.
      const bool large = format == "U";
      std::int64_t at = 0;
      for (std::int64_t i = 0; i <= kSlots; ++i) {
        const std::uint8_t step = input.byte();
        at = step >= 250 ? static_cast<std::int64_t>(step) - 252 : at + step % 8;
        if (at > static_cast<std::int64_t>(kBufferBytes) - 8) at = 0;
        if (large)
          std::memcpy(bytes.data() + i * 8, &at, 8);
        else {
          const auto narrow = static_cast<std::int32_t>(at);
          std::memcpy(bytes.data() + i * 4, &narrow, 4);
        }
      }
    }
    return bytes.data();
  }

  // One array/schema pair; depth limits nesting.
  std::pair<ArrowArray*, ArrowSchema*> make(int depth) {
    const std::uint8_t pick = input.byte();
    std::string format = kFormats[pick % kFormatCount];
    if (pick >= 250) format = std::string(1, static_cast<char>(input.byte() | 1));
    if (depth > 1 && format.starts_with("+")) format = "l";
    ArrowSchema& schema = schemas.emplace_back();
    ArrowArray& array = arrays.emplace_back();
    schema.format = texts.emplace_back(format).c_str();
    schema.name =
        input.byte() % 4 == 0 ? nullptr : texts.emplace_back(1, 'a' + input.byte() % 3).c_str();
    schema.metadata = nullptr;
    schema.flags = 2;
    schema.release = [](ArrowSchema*) {};

    const std::uint8_t lies = input.byte();
    array.offset = pick_int(input.byte());
    array.length = pick_int(input.byte());
    if (array.offset >= 0 && array.length >= 0 && array.length <= INT64_MAX - array.offset &&
        array.offset + array.length > kSlots) {
      // Not a lie the importer can see: the buffers are only this large.
      array.offset = std::min<std::int64_t>(array.offset, kSlots);
      array.length = kSlots - array.offset;
    }
    array.null_count = (lies & 1) ? pick_int(input.byte()) : -1;
    array.n_buffers = (lies & 2) ? input.byte() % 5 : buffer_count(format);
    auto& list = buffer_lists.emplace_back(5, nullptr);
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = make_buffer(format, i);
    array.buffers = (lies & 4) ? nullptr : list.data();
    array.dictionary = nullptr;
    schema.dictionary = nullptr;
    array.private_data = this;
    array.release = [](ArrowArray* self) {
      ++static_cast<Builder*>(self->private_data)->child_releases;
      self->release = nullptr;
    };

    const std::int64_t children = format.starts_with("+") ? 1 + input.byte() % 3 : 0;
    auto& child_arrays = array_lists.emplace_back();
    auto& child_schemas = schema_lists.emplace_back();
    for (std::int64_t i = 0; i < children; ++i) {
      auto [child_array, child_schema] = make(depth + 1);
      child_arrays.push_back(child_array);
      child_schemas.push_back(child_schema);
    }
    schema.n_children = children;
    schema.children = child_schemas.data();
    array.n_children = (lies & 8) ? static_cast<std::int64_t>(input.byte() % 4) - 1 : children;
    if (array.n_children > children) array.n_children = children;  // the list holds no more
    array.children = (lies & 16) ? nullptr : child_arrays.data();
    if ((lies & 32) && children > 0) schema.n_children = children - 1;
    return {&array, &schema};
  }
};

int top_releases = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmek::fuzz::ByteSource input(data, size);
  Builder builder{input};
  auto [array, schema] = builder.make(0);
  array->release = [](ArrowArray* self) {
    ++top_releases;
    self->release = nullptr;
  };
  top_releases = 0;
  HyperBlockManager* frame = tolmek_ingest_arrow_stream(array, schema);
  if (top_releases != 1 || array->release != nullptr || builder.child_releases != 0) {
    std::fprintf(stderr, "release called %d times (children %d)\n", top_releases,
                 builder.child_releases);
    __builtin_trap();
  }
  if (frame != nullptr) {
    (void)tolmek_manager_to_json(frame, 16);
    tolmek_free_manager(frame);
  }
  return 0;
}
