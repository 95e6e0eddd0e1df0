// Exports that take data from the host's memory or a JSON file: JSON record bytes, JSON files,
// one Arrow batch through the Arrow C data interface, and the host handshake.
#include "tolmek.h"

#include <cstdio>
#include <string_view>

#include "capi/export_guard.hpp"
#include "capi/ffi_text.hpp"
#include "capi/handles.hpp"
#include "formats/arrow/import.hpp"
#include "formats/json/file_reader.hpp"
#include "formats/json/reader.hpp"

using namespace tolmek;

extern "C" {

HyperBlockManager* tolmek_read_json_bytes(const uint8_t* bytes, uint64_t length) {
  // Empty input is refused before parsing, with the same null that a parse failure gives.
  if (bytes == nullptr || length == 0) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    // The host's bytes are wrapped in a string_view, which makes no copy. The length is cast to
    // size_t for the view.
    auto frame = read_json_bytes(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    if (!frame) {
      std::fprintf(stderr, "[TolmeK Error] %s\n", frame.error().c_str());
      return nullptr;
    }
    return new HyperBlockManager(std::move(*frame));
  });
}

HyperBlockManager* tolmek_read_json_file(const char* path, const char* options_json) {
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    // Every failure of this export is printed the same way and yields the null the lambda returns.
    // %.*s prints a string_view, which need not end in NUL.
    const auto report = [](std::string_view message) {
      std::fprintf(stderr, "[TolmeK Error] %.*s\n", static_cast<int>(message.size()),
                   message.data());
      return nullptr;
    };
    auto path_text = cstr_to_string(path);
    if (!path_text) return report("Invalid path: " + path_text.error());
    // A null options pointer is not an error: it is passed to from_json_str as empty text.
    auto options_text =
        options_json == nullptr ? Result<std::string>("") : cstr_to_string(options_json);
    if (!options_text) return report("Invalid JSON reader options: " + options_text.error());
    auto options = JsonFileOptions::from_json_str(*options_text);
    if (!options) return report("Invalid JSON reader options: " + options.error());
    auto frame = read_json_file(*path_text, *options);
    if (!frame) return report(frame.error());
    return new_frame_handle(std::move(*frame));
  });
}

HyperBlockManager* tolmek_ingest_arrow_stream(struct ArrowArray* array,
                                              const struct ArrowSchema* schema) {
  // Both Arrow structures must be non-null; otherwise null is returned before any conversion is
  // tried.
  if (array == nullptr || schema == nullptr) return nullptr;
  return guarded<HyperBlockManager*>(nullptr, [&]() -> HyperBlockManager* {
    auto frame = ingest_arrow_frame(array, schema);
    if (!frame) {
      std::fprintf(stderr, "[TolmeK Arrow Bridge Error] %s\n", frame.error().c_str());
      return nullptr;
    }
    return new HyperBlockManager(std::move(*frame));
  });
}

int64_t tolmek_legacy_ping(const char* name) {
  // Returns 1 after the banner and -1 when the name cannot be read. The flush makes the banner
  // reach stdout before the host writes anything of its own.
  return guarded<int64_t>(-1, [&]() -> int64_t {
    auto caller = cstr_to_string(name);
    if (!caller) return -1;
    std::printf("\n[VELD CORE] --- DIRECT CONNECTION ESTABLISHED ---\n");
    std::printf("[VELD CORE] Received Handshake from: %s\n", caller->c_str());
    std::printf("[VELD CORE] Memory reserved for Zero-Copy Ingestion.\n");
    std::printf("[VELD CORE] tolmeK Engine v3.7 ready to receive pointers.\n");
    std::printf("[VELD CORE] ----------------------------------------\n\n");
    std::fflush(stdout);
    return 1;
  });
}

HyperBlockManager* tolmek_ingest_buffer(const void* data, uintptr_t size, const char* layout,
                                        const char* options) {
  (void)data;
  (void)size;
  guarded_void([&] {
    auto layout_text = cstr_to_string(layout);
    if (!layout_text) return;
    auto options_text = cstr_to_string(options);
    if (!options_text) return;
    std::fprintf(
        stderr, "[TolmeK] Warning: Layout parsing via JSON not fully wired in v0.1 API wrapper.\n");
  });
  return nullptr;
}

}  // extern "C"
