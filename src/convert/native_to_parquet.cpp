// The native-to-Parquet conversion: strict footer reading, the Parquet schema and the row-group
// copy (the row groups themselves are read in native_row_groups.cpp).
#include "convert/native_to_parquet.hpp"

#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "common/file_identity.hpp"
#include "common/mapped_file.hpp"
#include "common/os_error.hpp"
#include "common/utf8_text.hpp"
#include "convert/native_row_groups.hpp"
#include "formats/parquet/writer.hpp"

namespace tolmek::tlmk_export {

namespace pq = tolmek::parquet;
using ByteView = std::span<const std::uint8_t>;

// ---- Types and footer --------------------------------------------------------------------------

Result<ColumnType> column_type(std::uint8_t code) {
  auto type = type_from_code(code);
  if (!type) return fail(fmt::format("Unknown TLMK dtype code: {}", code));
  return *type;
}

namespace {

Status check_name(const std::string& name) {
  if (std::string fault = describe_utf8_fault(name); !fault.empty()) {
    return fail(fmt::format("Invalid UTF-8 in column name in footer: {}", fault));
  }
  return {};
}

// The conversion's reading of the codec's footer decoding: every fault is an error, and every
// entry must have a UTF-8 name and a known code. Entries are checked in file order, each before
// the fault that follows it (an entry cut before its code has its name checked first).
Result<tlmk::Footer> checked_footer(tlmk::FooterScan scan) {
  using tlmk::FooterFault;
  switch (scan.fault) {
    case FooterFault::FileTooSmall: return fail("TLMK file too small to contain footer");
    case FooterFault::NoMagic: return fail("TMK0 footer magic not found in TLMK file");
    case FooterFault::Truncated: return fail("Footer slice too small");
    default: break;
  }
  if (!scan.magic) return fail("Footer does not start with TMK0 magic");
  for (const tlmk::FooterColumn& column : scan.footer.columns) {
    if (auto valid = check_name(column.name); !valid) return fail(std::move(valid.error()));
    if (auto type = column_type(column.code); !type) return fail(std::move(type.error()));
  }
  switch (scan.fault) {
    case FooterFault::NameLength: return fail("Unexpected EOF while reading name_len in footer");
    case FooterFault::Name: return fail("Unexpected EOF while reading column name in footer");
    case FooterFault::Code:
      if (auto valid = check_name(scan.cut_name); !valid) return fail(std::move(valid.error()));
      return fail("Unexpected EOF while reading dtype_code in footer");
    default: break;
  }
  return std::move(scan.footer);
}

}  // namespace

Result<tlmk::Footer> parse_tlmk_footer(ByteView bytes) {
  return checked_footer(tlmk::scan_footer(bytes));
}

// ---- Parquet schema ----------------------------------------------------------------------------

namespace {

struct FieldType {
  pq::PhysicalType physical;
  pq::LogicalType logical;
};

FieldType parquet_type_of(ColumnType type) {
  switch (type) {
    case ColumnType::Int64: return {pq::PhysicalType::Int64, pq::LogicalType::none()};
    case ColumnType::Float64: return {pq::PhysicalType::Double, pq::LogicalType::none()};
    case ColumnType::Boolean: return {pq::PhysicalType::Boolean, pq::LogicalType::none()};
    case ColumnType::Utf8:
    case ColumnType::Json: return {pq::PhysicalType::ByteArray, pq::LogicalType::string()};
    case ColumnType::Timestamp:
      return {pq::PhysicalType::Int64, pq::LogicalType::timestamp(false, pq::TimeUnit::Micros)};
    case ColumnType::Date:
      // Parquet defines Date only on INT32: day numbers are narrowed when written, and a day
      // outside the 32-bit range fails the conversion rather than being cut.
      return {pq::PhysicalType::Int32, pq::LogicalType::date()};
  }
  return {pq::PhysicalType::Int64, pq::LogicalType::none()};
}

}  // namespace

Result<ParquetSchemaPlan> build_parquet_schema_filtered(const tlmk::Footer& footer) {
  std::vector<pq::PrimitiveNode> fields;
  std::vector<std::size_t> indices;
  fields.reserve(footer.columns.size());
  for (std::size_t i = 0; i < footer.columns.size(); ++i) {
    const tlmk::FooterColumn& column = footer.columns[i];
    auto column_kind = column_type(column.code);
    if (!column_kind) return fail(std::move(column_kind.error()));
    const FieldType type = parquet_type_of(*column_kind);
    auto field = pq::build_primitive_type(column.name, type.physical, type.logical,
                                          pq::Repetition::Required);
    if (!field) {
      return fail(
          fmt::format("Failed to build Parquet field '{}': {}", column.name, field.error()));
    }
    fields.push_back(std::move(*field));
    indices.push_back(i);
  }
  auto schema = pq::build_group_type("tlmk_schema", std::move(fields));
  if (!schema) return fail(fmt::format("Failed to build Parquet root schema: {}", schema.error()));
  return ParquetSchemaPlan{std::move(*schema), std::move(indices)};
}

// ---- The conversion ----------------------------------------------------------------------------

namespace {

// Narrows day numbers to Parquet's 32-bit DATE, refusing any day outside its range.
Status narrow_days(std::span<const std::int64_t> days, std::vector<std::int32_t>& out) {
  out.resize(days.size());
  for (std::size_t row = 0; row < days.size(); ++row) {
    const std::int64_t day = days[row];
    if (day < std::numeric_limits<std::int32_t>::min() ||
        day > std::numeric_limits<std::int32_t>::max()) {
      return fail(fmt::format(
          "day number {} at row {} is outside the 32-bit range of the Parquet DATE type", day,
          row));
    }
    out[row] = static_cast<std::int32_t>(day);
  }
  return {};
}

// The checked offsets of a text chunk: rows + 1 values, each row within the data.
Result<std::span<const std::uint32_t>> text_offsets(const std::string& name,
                                                    const DecodedChunk& chunk, std::uint64_t rows) {
  if (!chunk.offsets) return fail(fmt::format("Missing offsets for Utf8 column '{}'", name));
  const std::uint64_t count = chunk.offsets->length / 4;
  if (count < static_cast<unsigned __int128>(rows) + 1) {
    return fail(fmt::format("Offsets mismatch for col '{}': expected {}, got {}", name,
                            static_cast<unsigned __int128>(rows) + 1, count));
  }
  std::span<const std::uint32_t> offsets(
      reinterpret_cast<const std::uint32_t*>(chunk.offsets->bytes.data()), rows + 1);
  const std::uint64_t data_length = chunk.data.bytes.size();
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (offsets[r + 1] > data_length || offsets[r] > offsets[r + 1]) {
      return fail(fmt::format("String offset out of bounds in col '{}'", name));
    }
  }
  return offsets;
}

// Writes one decoded chunk through the column writer its field was given.
Status write_chunk(pq::ColumnWriter& writer, const std::string& name, DecodedChunk& chunk,
                   std::uint64_t rows, std::vector<std::int32_t>& days) {
  const ColumnType type = chunk.dtype;
  const auto* bytes = chunk.data.bytes.data();
  auto failed = [&](const char* kind, const std::string& error) {
    return fail(fmt::format("Failed to write {} column '{}': {}", kind, name, error));
  };
  switch (writer.physical_type()) {
    case pq::PhysicalType::Boolean:
      if (type != ColumnType::Boolean) break;
      if (auto s = writer.write_booleans({bytes, rows}); !s) return failed("Boolean", s.error());
      return {};
    case pq::PhysicalType::Int64:
      if (type != ColumnType::Int64 && type != ColumnType::Date && type != ColumnType::Timestamp)
        break;
      if (auto s = writer.write_int64({reinterpret_cast<const std::int64_t*>(bytes), rows}); !s) {
        return failed("Int64", s.error());
      }
      return {};
    case pq::PhysicalType::Int32: {
      if (type != ColumnType::Date) break;
      Status s = narrow_days({reinterpret_cast<const std::int64_t*>(bytes), rows}, days);
      if (s) s = writer.write_int32(days);
      if (!s) return failed("Date", s.error());
      return {};
    }
    case pq::PhysicalType::Double:
      if (type != ColumnType::Float64) break;
      if (auto s = writer.write_doubles({reinterpret_cast<const double*>(bytes), rows}); !s) {
        return failed("Float64", s.error());
      }
      return {};
    case pq::PhysicalType::ByteArray: {
      if (type != ColumnType::Utf8 && type != ColumnType::Json) break;
      auto offsets = text_offsets(name, chunk, rows);
      if (!offsets) return fail(std::move(offsets.error()));
      if (auto s = writer.write_byte_arrays(chunk.data.bytes, *offsets); !s) {
        return failed("ByteArray", s.error());
      }
      return {};
    }
    default: break;
  }
  return fail(
      fmt::format("Parquet writer type mismatch during write for column '{}': TLMK dtype={}", name,
                  type_name(chunk.dtype)));
}

Status write_row_group(pq::FileWriter& writer, const ParquetSchemaPlan& plan,
                       const tlmk::Footer& footer, std::vector<DecodedChunk>& chunks,
                       std::uint64_t rows, std::vector<std::int32_t>& days) {
  auto group = writer.next_row_group();
  if (!group) return fail(fmt::format("Failed to open Parquet row group: {}", group.error()));
  if (rows == 0) {
    if (auto s = (*group)->close(); !s) {
      return fail(fmt::format("Failed to close empty Parquet row group: {}", s.error()));
    }
    return {};
  }
  for (std::size_t index : plan.column_indices) {
    const std::string& name = footer.columns[index].name;
    auto column = (*group)->next_column();
    if (!column) {
      return fail(fmt::format("Failed to get Parquet serialized column writer for '{}': {}", name,
                              column.error()));
    }
    if (*column == nullptr) {
      return fail(
          fmt::format("No Parquet column writer returned for column '{}' (index {})", name, index));
    }
    if (auto s = write_chunk(**column, name, chunks[index], rows, days); !s) return s;
    if (auto s = (*column)->close(); !s) {
      return fail(fmt::format("Failed to close Parquet column '{}': {}", name, s.error()));
    }
  }
  if (auto s = (*group)->close(); !s) {
    return fail(fmt::format("Failed to close Parquet row group: {}", s.error()));
  }
  return {};
}

// The next row group read on a helper thread, while the caller writes the current one.
class ReadAhead {
 public:
  ReadAhead(RowGroupReader& reader, std::vector<DecodedChunk>& chunks)
      : thread_([this, &reader, &chunks] {
          try {
            result_.emplace(reader.next(chunks));
          } catch (...) {
            failure_ = std::current_exception();
          }
        }) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the read; its exception, if any, is rethrown here.
  Result<std::optional<std::uint64_t>> take() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
  }

 private:
  std::optional<Result<std::optional<std::uint64_t>>> result_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Copies every row group, in order. Reading (and decompressing) row group k + 1 overlaps with
// writing row group k; failures are still reported in file order, a write of k before a read of
// k + 1, and row group k is complete in the target before a fault of k + 1 ends the copy.
Status copy_row_groups(ByteView file, const tlmk::Footer& footer, const ParquetSchemaPlan& plan,
                       pq::FileWriter& writer) {
  RowGroupReader reader(file, footer);
  std::vector<DecodedChunk> current, next;
  std::vector<std::int32_t> days;
  auto rows = reader.next(current);
  while (true) {
    if (!rows) return fail(std::move(rows.error()));
    if (!*rows) return {};
    ReadAhead ahead(reader, next);
    Status written = write_row_group(writer, plan, footer, current, **rows, days);
    auto following = ahead.take();
    if (!written) return written;
    rows = std::move(following);
    std::swap(current, next);
  }
}

// The conversion's wording of a source that cannot be opened or mapped: the system's message
// without its number.
std::string source_failure_text(const std::string& path, const MapFailure& failure) {
  const std::string reason = failure.error != 0 ? os_error_message(failure.error) : failure.reason;
  if (failure.step == MapFailure::Step::Open) {
    return fmt::format("Failed to open TLMK file: {}", reason);
  }
  return fmt::format("Failed to mmap TLMK file '{}': {}", path, reason);
}

}  // namespace

std::string same_file_text(const std::string& source, const std::string& target) {
  return fmt::format("Failed to create Parquet file '{}': it is the TLMK file '{}' being read",
                     target, source);
}

Status export_tlmk_to_parquet(const std::string& source, const std::string& target) {
  // Publishing the target would replace the source being read.
  if (output_among_inputs(target, std::span(&source, 1))) {
    return fail(same_file_text(source, target));
  }
  auto map = MappedFile::open(source);
  if (!map) return fail(source_failure_text(source, map.error()));
  map->advise_sequential();
  auto footer = checked_footer(tlmk::scan_file_footer(map->bytes()));
  if (!footer) return fail(std::move(footer.error()));
  auto plan = build_parquet_schema_filtered(*footer);
  if (!plan) return fail(std::move(plan.error()));

  auto file = pq::OutputFile::create(target);
  if (!file) {
    return fail(fmt::format("Failed to create Parquet file '{}': {}", target, file.error()));
  }
  const pq::WriterProperties properties =
      pq::WriterPropertiesBuilder().set_compression(pq::Codec::Snappy).build();
  auto writer = pq::FileWriter::create(std::move(*file), plan->schema, properties);
  if (!writer) return fail(fmt::format("Failed to create Parquet writer: {}", writer.error()));

  auto copied = copy_row_groups(map->bytes(), *footer, *plan, **writer);
  // A source that changed under the copy explains its failure, and spoils its success.
  if (auto unchanged = map->check_unchanged(); !unchanged) return unchanged;
  if (!copied) return copied;
  if (auto closed = (*writer)->close(); !closed) {
    return fail(fmt::format("Failed to finalize Parquet file: {}", closed.error()));
  }
  return {};
}

}  // namespace tolmek::tlmk_export
