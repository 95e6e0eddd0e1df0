/*
 * Keeps a list of rejected rows in insertion order. add, dump_json and clear each take the one
 * mutex for their whole body, so a dump never sees a half-added record. global_quarantine returns
 * a single function-local instance.
 */
#include "runtime/quarantine.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tolmek {

namespace {
std::string quoted(const std::string& text) {
  // Compact output that keeps non-ASCII as is. With the replace handler, invalid UTF-8 in the
  // source, raw content or reason becomes U+FFFD instead of making dump throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void QuarantineManager::add(QuarantineRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

std::string QuarantineManager::dump_json() const {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const QuarantineRecord& r = records_[i];
    if (i > 0) out += ",\n";
    out += fmt::format(
        "  {{\n    \"source_id\": {},\n    \"row_index\": {},\n    \"raw_content\": {},\n"
        "    \"reason\": {},\n    \"severity\": \"{}\"\n  }}",
        quoted(r.source_id), r.row_index, quoted(r.raw_content), quoted(r.reason),
        r.severity == Severity::Warning ? "Warning" : "Critical");
  }
  out += "\n]";
  return out;
}

void QuarantineManager::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

QuarantineManager& global_quarantine() {
  static QuarantineManager manager;
  return manager;
}

}  // namespace tolmek
