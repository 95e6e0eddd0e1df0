// The quarantine log: a process-wide list of rejected input rows, read as JSON by the host.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tolmek {

enum class Severity { Warning, Critical };

struct QuarantineRecord {
  std::string source_id;
  std::uint64_t row_index = 0;
  std::string raw_content;
  std::string reason;
  Severity severity = Severity::Warning;
};

class QuarantineManager {
 public:
  void add(QuarantineRecord record);
  // "[]" when empty, else a pretty JSON array (two-space records, four-space members).
  std::string dump_json() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<QuarantineRecord> records_;
};

// global_quarantine, created empty on first use.
QuarantineManager& global_quarantine();

}  // namespace tolmek
