/*
 * Runs one query against a PostgreSQL server and turns its entire result into a single-block
 * frame. scan_postgres drives the steps in order. connect parses the connection text and forces
 * UTF-8. prepare creates the named statement and maps each described column type to a plan.
 * prepare_conversion uses those plans to choose one wire format and set the session up for it.
 * execute runs the statement, and build_column decodes each column into ColumnData through
 * ColumnFiller. Each step returns a Result; the first failure ends the scan with a message built
 * from that step's template. The connection and every libpq result are released by their deleters
 * on every path.
 */
#include "sources/postgres/scan.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sources/postgres/values.hpp"

namespace tolmek {

namespace {

using pg::ColumnPlan;
using pg::ValueKind;
using pg::WireFormat;

// A deleter, so that every early return from connect or the scan still finishes the connection.
struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
// A deleter, so that each libpq result is cleared whichever branch returns.
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using QueryResult = std::unique_ptr<PGresult, ResultClearer>;

// fmt templates. Each gets the single-line reason appended after the step's prefix.
constexpr const char* kConnectionFailed = "Postgres Connection Failed: {}";
constexpr const char* kPreparationFailed = "SQL Preparation Failed: {}";
constexpr const char* kExecutionFailed = "Query Execution Failed: {}";

// The query's statement is named: helper statements run through the unnamed one, which each of
// them replaces.
constexpr const char* kStatement = "tolmek_scan";

// Parse errors quote pieces of the connection text (a whole URL, a word that lacks its "="),
// which may hold a password: every quoted piece longer than one sign is left out.
std::string without_quoted_text(std::string_view message) {
  std::string out;
  std::size_t at = 0;
  while (at < message.size()) {
    const std::size_t open = message.find('"', at);
    const std::size_t close = open == std::string_view::npos ? open : message.find('"', open + 1);
    // An unmatched quote ends the scan, and the rest is copied unchanged.
    if (close == std::string_view::npos) {
      out.append(message.substr(at));
      break;
    }
    const std::string_view quoted = message.substr(open + 1, close - open - 1);
    const bool sign = quoted.size() == 1 && std::ispunct(static_cast<unsigned char>(quoted[0]));
    out.append(message.substr(at, open - at));
    // Example: a "=" b "abc" becomes a "=" b "...". A lone punctuation sign stays visible, while a
    // longer or empty quoted piece is masked.
    out.append(sign ? message.substr(open, close - open + 1) : std::string_view("\"...\""));
    at = close + 1;
  }
  return out;
}

// A server error as libpq reports it, on one line, with the position of a fault given as a
// character number instead of the quoted query line.
std::string server_error_text(const PGresult* result) {
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  // Without a primary field, the whole formatted message is only flattened onto one line.
  if (primary == nullptr) return one_line_message(PQresultErrorMessage(result));
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  // The two spaces after the colon follow libpq's own layout. ERROR is used when no severity is
  // reported.
  std::string text = fmt::format("{}:  {}", severity != nullptr ? severity : "ERROR", primary);
  if (const char* position = PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION)) {
    // The server gives the position as a character number counted from the start of the query.
    text += fmt::format(" at character {}", position);
  }
  if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    text += fmt::format("\nDETAIL:  {}", detail);
  }
  if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) {
    text += fmt::format("\nHINT:  {}", hint);
  }
  return one_line_message(text);
}

// The server's or libpq's description of a failed step.
std::string failure_text(PGconn* connection, const PGresult* result) {
  // A result carrying a message is described by the server's fields. Otherwise the connection's
  // message is used, and failing that the result's status name. The text may be empty if all three
  // are empty.
  if (result != nullptr && *PQresultErrorMessage(result) != '\0') {
    return server_error_text(result);
  }
  std::string_view message = PQerrorMessage(connection);
  if (message.empty() && result != nullptr) message = PQresStatus(PQresultStatus(result));
  return one_line_message(message);
}

Result<Connection> connect(const std::string& text) {
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &parse_error);
  if (options == nullptr) {
    // With no parse text, a null options list is reported as out of memory. Any quoted piece of
    // the text is masked before it is reported.
    std::string reason = parse_error != nullptr ? without_quoted_text(one_line_message(parse_error))
                                                : std::string("out of memory");
    PQfreemem(parse_error);
    return fail(fmt::format(kConnectionFailed, reason));
  }
  // keys and values below point into this option list, so it must outlive PQconnectdbParams. It is
  // freed on every return.
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> owned(options, PQconninfoFree);
  // Text columns hold UTF-8, so the server is asked to send UTF-8 whatever the text says.
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // Unset options are dropped, as is any client_encoding the text gave, so the UTF8 entry added
    // below is the only one.
    if (option->val == nullptr || std::strcmp(option->keyword, "client_encoding") == 0) continue;
    keys.push_back(option->keyword);
    values.push_back(option->val);
  }
  keys.push_back("client_encoding");
  values.push_back("UTF8");
  // PQconnectdbParams reads both arrays up to these null terminators.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname is 0, so a dbname value is taken literally and not parsed again as connection
  // text.
  Connection connection(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!connection) return fail(fmt::format(kConnectionFailed, "out of memory"));
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    return fail(fmt::format(kConnectionFailed, failure_text(connection.get(), nullptr)));
  }
  return connection;
}

struct ResultColumn {
  std::string name;
  ColumnPlan plan;
};

// Prepares the query and reads its result columns.
Result<std::vector<ResultColumn>> prepare(PGconn* connection, const std::string& query) {
  // The statement is prepared with no parameter types. Every later execution refers to it by
  // kStatement on the same connection.
  QueryResult prepared(PQprepare(connection, kStatement, query.c_str(), 0, nullptr));
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    return fail(fmt::format(kPreparationFailed, failure_text(connection, prepared.get())));
  }
  // The description supplies column names and type OIDs before any row is fetched, so the wire
  // format can be chosen first.
  QueryResult described(PQdescribePrepared(connection, kStatement));
  if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
    return fail(fmt::format(kPreparationFailed, failure_text(connection, described.get())));
  }
  std::vector<ResultColumn> columns;
  const int count = PQnfields(described.get());
  columns.reserve(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    columns.push_back(
        {PQfname(described.get(), c), pg::plan_for_type(PQftype(described.get(), c))});
  }
  return columns;
}

// Runs a helper statement; its result, or the execution error.
Result<QueryResult> run_helper(PGconn* connection, const char* sql, WireFormat format) {
  // There are no parameters, and the result arrives in the requested format. Using the unnamed
  // statement leaves kStatement untouched.
  QueryResult result(PQexecParams(connection, sql, 0, nullptr, nullptr, nullptr, nullptr,
                                  static_cast<int>(format)));
  // A null result, such as one from lost memory or a lost connection, is treated as a fatal error.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return fail(fmt::format(kExecutionFailed, failure_text(connection, result.get())));
  }
  return result;
}

// The number of fractional digits of money amounts: one unit of money, cast on the server,
// counts 10^digits of its smallest units.
Result<int> money_digits(PGconn* connection) {
  auto one = run_helper(connection, "SELECT 1::money", WireFormat::Binary);
  if (!one) return fail(one.error());
  const PGresult* result = one->get();
  if (PQntuples(result) != 1 || PQnfields(result) != 1 || PQgetisnull(result, 0, 0)) {
    return fail(fmt::format(kExecutionFailed, "unexpected answer for the money scale"));
  }
  // The amount is decoded as a binary int8 count of the smallest money unit.
  auto units = pg::decode_integer(
      {PQgetvalue(result, 0, 0), static_cast<std::size_t>(PQgetlength(result, 0, 0))},
      ValueKind::Int8, WireFormat::Binary);
  int digits = 0;
  // Trailing zeros are counted, so 100 gives 2 digits and 1000 gives 3. A value that can't be
  // decoded becomes 0 through value_or and gives 0 digits, and so does a count that isn't a power
  // of ten.
  for (std::int64_t scale = units.value_or(0); scale >= 10 && scale % 10 == 0; scale /= 10) {
    ++digits;
  }
  return digits;
}

struct ConversionSettings {
  WireFormat format = WireFormat::Binary;
  int money_digits = 2;
};

// Chooses the wire format and sets the session up for it. libpq asks for one format for the
// whole result: binary when every column has an exact binary decoding, else text, in which
// dates and times are read in the ISO style.
Result<ConversionSettings> prepare_conversion(PGconn* connection,
                                              const std::vector<ResultColumn>& columns) {
  ConversionSettings settings;
  bool has_money = false;
  for (const ResultColumn& column : columns) {
    // One column without an exact binary decoding switches the whole result to text.
    if (!pg::has_binary_form(column.plan.kind)) settings.format = WireFormat::Text;
    has_money = has_money || column.plan.kind == ValueKind::Money;
  }
  if (settings.format == WireFormat::Text) {
    const char* style = PQparameterStatus(connection, "DateStyle");
    // A DateStyle starting with ISO, such as "ISO, MDY", is kept. Any other style, or none
    // reported, is changed for this session.
    if (style == nullptr || std::string_view(style).substr(0, 3) != "ISO") {
      if (auto set = run_helper(connection, "SET DateStyle TO ISO", WireFormat::Text); !set) {
        return fail(set.error());
      }
    }
  }
  // The money scale is queried only when a money column exists. Otherwise the default of 2 digits
  // is passed on.
  if (has_money) {
    auto digits = money_digits(connection);
    if (!digits) return fail(digits.error());
    settings.money_digits = *digits;
  }
  return settings;
}

// Walks one result column row by row: absent values (NULL or unreadable) keep the slot's
// substitute and get a 0 in the column's validity mask, made on the first one.
class ColumnFiller {
 public:
  ColumnFiller(const PGresult* result, int column, ColumnData& out)
      : result_(result), column_(column), rows_(PQntuples(result)), out_(out) {}

  int rows() const { return rows_; }

  std::optional<std::string_view> value(int row) const {
    if (PQgetisnull(result_, row, column_)) return std::nullopt;
    return std::string_view(PQgetvalue(result_, row, column_),
                            static_cast<std::size_t>(PQgetlength(result_, row, column_)));
  }

  void mark_null(int row) {
    // The mask is created lazily, all ones at the result's row count, on the first absent value. A
    // column with no absent values never gets one.
    if (!out_.nulls) out_.nulls.emplace(static_cast<std::size_t>(rows_), std::uint8_t{1});
    (*out_.nulls)[static_cast<std::size_t>(row)] = 0;
  }

  // Fixed-width values of type T; decode returns an optional T.
  template <class T, class Decode>
  void fill_fixed(Decode&& decode) {
    // The data is sized for all rows up front. An absent row keeps the zero-initialised T, as its
    // stored substitute.
    out_.data.resize(static_cast<std::size_t>(rows_) * sizeof(T));
    for (int row = 0; row < rows_; ++row) {
      T slot{};
      std::optional<T> decoded;
      // Both NULL and a failed decode count as absent.
      if (auto raw = value(row)) decoded = decode(*raw);
      if (decoded) {
        slot = *decoded;
      } else {
        mark_null(row);
      }
      // memcpy writes into the byte buffer without needing T's alignment.
      std::memcpy(out_.data.data() + static_cast<std::size_t>(row) * sizeof(T), &slot, sizeof(T));
    }
  }

  std::size_t total_bytes() const {
    std::size_t total = 0;
    for (int row = 0; row < rows_; ++row) {
      // PQgetlength gives 0 for NULL. The sum is only a size for reservation, since decoded text
      // may differ in length from its wire form.
      total += static_cast<std::size_t>(PQgetlength(result_, row, column_));
    }
    return total;
  }

 private:
  const PGresult* result_;
  int column_;
  int rows_;
  ColumnData& out_;
};

Status fill_text(ColumnFiller& filler, ColumnData& out, ValueKind kind, WireFormat format,
                 const std::string& name) {
  // The offsets start at 0 and gain one entry per row, so there are rows + 1 of them. An absent
  // row adds no bytes and repeats the previous offset.
  out.offsets.emplace();
  out.offsets->reserve(static_cast<std::size_t>(filler.rows()) + 1);
  out.offsets->push_back(0);
  out.data.reserve(filler.total_bytes());
  for (int row = 0; row < filler.rows(); ++row) {
    auto raw = filler.value(row);
    if (!raw || !pg::decode_text(*raw, kind, format, out.data)) filler.mark_null(row);
    // Offsets are 32-bit: the text of one column of one block stays below 4 GiB.
    if (out.data.size() > std::numeric_limits<std::uint32_t>::max()) {
      return fail(fmt::format("Text of column '{}' exceeds 4 GiB in one block", name));
    }
    out.offsets->push_back(static_cast<std::uint32_t>(out.data.size()));
  }
  return {};
}

Result<ColumnData> build_column(const PGresult* result, int index, const ResultColumn& column,
                                const ConversionSettings& settings) {
  ColumnData out = ColumnData::empty(column.plan.type);
  ColumnFiller filler(result, index, out);
  const ValueKind kind = column.plan.kind;
  const WireFormat format = settings.format;
  // The storage type chooses the buffer layout, and the value kind tells each decoder how to read
  // the wire form. The float decoder also gets the money scale.
  switch (column.plan.type) {
    case ColumnType::Int64:
      filler.fill_fixed<std::int64_t>(
          [&](std::string_view v) { return pg::decode_integer(v, kind, format); });
      break;
    case ColumnType::Float64:
      filler.fill_fixed<double>([&](std::string_view v) {
        return pg::decode_float(v, kind, format, settings.money_digits);
      });
      break;
    case ColumnType::Boolean:
      filler.fill_fixed<std::uint8_t>(
          [&](std::string_view v) { return pg::decode_bool(v, format); });
      break;
    case ColumnType::Date:
      filler.fill_fixed<std::int64_t>(
          [&](std::string_view v) { return pg::decode_date(v, format); });
      break;
    case ColumnType::Timestamp:
      filler.fill_fixed<std::int64_t>(
          [&](std::string_view v) { return pg::decode_timestamp(v, kind, format); });
      break;
    case ColumnType::Utf8:
    case ColumnType::Json:
      if (auto filled = fill_text(filler, out, kind, format, column.name); !filled) {
        return fail(filled.error());
      }
      break;
  }
  // len is the result's row count for every column type.
  out.len = static_cast<std::uint64_t>(filler.rows());
  return out;
}

Result<Block> execute(PGconn* connection, const std::vector<ResultColumn>& columns,
                      const ConversionSettings& settings) {
  // Executes the statement that prepare created, with no parameters, in the format
  // prepare_conversion chose.
  QueryResult result(PQexecPrepared(connection, kStatement, 0, nullptr, nullptr, nullptr,
                                    static_cast<int>(settings.format)));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  // COMMAND_OK is accepted. It carries no rows, so each column comes out empty with length 0.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    return fail(fmt::format(kExecutionFailed, failure_text(connection, result.get())));
  }
  // A row result must have exactly the prepared column count, because columns are read by
  // position.
  if (status == PGRES_TUPLES_OK && PQnfields(result.get()) != static_cast<int>(columns.size())) {
    return fail(fmt::format(kExecutionFailed, "result columns differ from the prepared ones"));
  }
  Block block;
  block.row_count = static_cast<std::uint64_t>(PQntuples(result.get()));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    auto column = build_column(result.get(), static_cast<int>(c), columns[c], settings);
    if (!column) return fail(column.error());
    block.columns.push_back(std::move(*column));
    block.names.push_back(columns[c].name);
  }
  return block;
}

}  // namespace

std::string one_line_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  bool pending_break = false;
  for (char c : message) {
    // A CR or LF only marks a break. Blanks before it are trimmed, and the next line's leading
    // blanks are skipped.
    if (c == '\n' || c == '\r') {
      pending_break = true;
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    } else if (pending_break && (c == ' ' || c == '\t')) {
      continue;  // indentation of a continued line
    } else {
      // Any run of breaks collapses into a single space before the next visible character. No
      // space is added at the very start. Example: "A  b\n   C\r\n" becomes "A  b C", and the
      // doubled space inside the line is kept.
      if (pending_break && !out.empty()) out.push_back(' ');
      pending_break = false;
      out.push_back(c == '\t' ? ' ' : c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // Leading spaces are trimmed, and a message made only of blanks comes back empty.
  std::size_t first = out.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first);
}

Result<Frame> scan_postgres(const std::string& connection_text, const std::string& query) {
  auto connection = connect(connection_text);
  if (!connection) return fail(connection.error());
  PGconn* session = connection->get();
  auto columns = prepare(session, query);
  if (!columns) return fail(columns.error());
  // The wire format depends on the column kinds that prepare found, so the order of these steps is
  // fixed, and all of them run on the same session.
  auto settings = prepare_conversion(session, *columns);
  if (!settings) return fail(settings.error());
  auto block = execute(session, *columns, *settings);
  if (!block) return fail(block.error());
  // After the reset, the libpq result has already been released inside execute, and only the
  // decoded block remains.
  connection->reset();  // closes the connection before the frame is handed out
  Frame frame;
  // append_block may still refuse the block, and its error is passed on unchanged.
  if (auto appended = frame.append_block(std::move(*block)); !appended) {
    return fail(appended.error());
  }
  return frame;
}

}  // namespace tolmek
