// The PostgreSQL scan against a real server that each test suite starts for itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/calendar.hpp"
#include "sources/postgres/scan.hpp"
#include "support/pg_server.hpp"
#include "tolmek.h"

namespace tolmek {
namespace {

using testing::PgTestServer;

// One server per suite and process: plain, or with TLS on.
template <bool kTls>
class ServerSuite : public ::testing::Test {
 protected:
  // Runs once for each suite. If the PostgreSQL binaries are missing, it leaves server_ null and
  // failure_ empty, and SetUp then skips every test before anything dereferences server_. A start
  // failure is stored rather than asserted here, so each test of the suite reports it.
  static void SetUpTestSuite() {
    if (PgTestServer::find_bin_dir().empty()) return;
    server_ = new PgTestServer();
    failure_ = server_->start(kTls);
  }
  static void TearDownTestSuite() {
    // When the binaries were missing, server_ is still null here, and deleting it does nothing.
    delete server_;  // stops the server, removes its directory
    server_ = nullptr;
  }
  void SetUp() override {
    // The skip comes before the failure assertion, so a machine without the binaries skips the
    // suite instead of failing it.
    if (PgTestServer::find_bin_dir().empty()) {
      GTEST_SKIP() << "PostgreSQL server binaries (initdb, postgres) are not installed under "
                      "/usr/lib/postgresql; scripts/install-deps.sh installs them";
    }
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  // Valid only once SetUp has passed; while the binaries are missing, server_ is null.
  static PgTestServer& server() { return *server_; }

  // The extra connection settings go to conninfo, which builds the whole connection text, for
  // example "password=wrong" or an sslmode.
  static Result<Frame> scan(const std::string& query, const std::string& extra = "") {
    return scan_postgres(server_->conninfo(extra), query);
  }

  // Inline statics of a class template: PostgresScan and PostgresTls each get their own server_
  // and failure_, so a plain server and a TLS server can run side by side.
  static inline PgTestServer* server_ = nullptr;
  static inline std::string failure_;
};

using PostgresScan = ServerSuite<false>;
using PostgresTls = ServerSuite<true>;

// An expected value: a number, or a text; nothing for a NULL.
using Value = std::variant<std::int64_t, double, std::string>;
using Cell = std::optional<Value>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Used for the +05:30 timestamptz case: 5 hours plus 30 * 60'000'000 microseconds are taken off
// the local time to reach UTC.
constexpr std::int64_t kMicrosPerHour = 3600 * kMicrosPerSecond;

// Days relative to 1970-01-01, which is day 0, as the date case 1969-12-31 → -1 shows. Year -43
// stands for 44 BC, because the BC literal "0044-03-15 BC" is expected as day(-43, 3, 15).
std::int64_t day(std::int64_t year, unsigned month, unsigned d) {
  return days_from_civil(year, month, d);
}
std::int64_t micros(std::int64_t year, unsigned month, unsigned d, std::int64_t seconds_of_day) {
  // For example, micros(1970, 1, 1, 1) is one second, 1'000'000, which is the whole-second part of
  // the 1'500'000 that "1970-01-01 00:00:01.5" must give.
  return day(year, month, d) * kMicrosPerDay + seconds_of_day * kMicrosPerSecond;
}

std::int64_t read_i64(const ColumnData& column, std::size_t row) {
  std::int64_t value;
  // Values are packed eight bytes per row. memcpy avoids relying on the byte buffer's alignment,
  // and nothing checks bounds, so row must be below column.len.
  std::memcpy(&value, column.data.data() + 8 * row, 8);
  return value;
}
double read_f64(const ColumnData& column, std::size_t row) {
  double value;
  std::memcpy(&value, column.data.data() + 8 * row, 8);
  return value;
}

// Checks type, values, and that exactly the NULL rows are marked (the mask only when needed);
// a NULL row keeps its type's substitute: 0, 0.0, false or the empty text.
void expect_column(const ColumnData& column, ColumnType type, const std::vector<Cell>& expected) {
  // Comparing names instead of enum values lets a failure print readable type names.
  ASSERT_EQ(type_name(column.dtype), type_name(type));
  ASSERT_EQ(column.len, expected.size());
  bool any_null = false;
  for (const Cell& cell : expected) any_null = any_null || !cell;
  // A validity mask must exist exactly when some expected row is NULL; a column without NULLs
  // carries none.
  ASSERT_EQ(column.nulls.has_value(), any_null);
  if (column.nulls) ASSERT_EQ(column.nulls->size(), expected.size());
  for (std::size_t row = 0; row < expected.size(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    // In the mask, 1 marks a present value and 0 marks a NULL.
    if (column.nulls) EXPECT_EQ((*column.nulls)[row], expected[row] ? 1 : 0);
    switch (type) {
      case ColumnType::Int64:
      case ColumnType::Date:
      case ColumnType::Timestamp:
        EXPECT_EQ(read_i64(column, row),
                  expected[row] ? std::get<std::int64_t>(*expected[row]) : 0);
        break;
      case ColumnType::Float64: {
        const double want = expected[row] ? std::get<double>(*expected[row]) : 0.0;
        // NaN never compares equal, even to itself, so an expected NaN is checked with isnan.
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(read_f64(column, row)));
        } else {
          EXPECT_EQ(read_f64(column, row), want);
        }
        break;
      }
      case ColumnType::Boolean:
        // A boolean takes one byte per row, 1 for true and 0 for false, and the byte is compared
        // against the expected integer.
        EXPECT_EQ(column.data[row], expected[row] ? std::get<std::int64_t>(*expected[row]) : 0);
        break;
      case ColumnType::Utf8:
      case ColumnType::Json:
        // Text and JSON columns need offsets; text(row) reads that row's slice, and a NULL row
        // must read as the empty text.
        ASSERT_TRUE(column.offsets.has_value());
        EXPECT_EQ(column.text(row), expected[row] ? std::get<std::string>(*expected[row]) : "");
        break;
    }
  }
}

// literals and expected line up by position, and values_query keeps that order with its row number
// n.
struct TypeCase {
  std::string sql_type;
  std::vector<std::optional<std::string>> literals;  // nothing: NULL
  ColumnType type;
  std::vector<Cell> expected;
};

std::vector<TypeCase> type_cases() {
  // none serves both as a NULL literal and as an expected NULL cell.
  const auto none = std::nullopt;
  using std::int64_t;
  // Some expectations are server normalisations rather than echoes: float4 0.1 widens with float's
  // rounding, so it is compared with double(0.1f); jsonb reorders keys and respaces while json
  // stays verbatim; char(4) pads "ab" to "ab  "; uuid comes back lowercase. Date infinities map to
  // the int64 extremes. 2000-02-29 is day 11016. The -03:00 instant in 1850 is 03:00 UTC.
  return {
      {"bool", {"t", "f", none}, ColumnType::Boolean, {int64_t{1}, int64_t{0}, none}},
      {"int2", {"1", "-32768", none}, ColumnType::Int64, {int64_t{1}, int64_t{-32768}, none}},
      {"int4", {"2", none, "-2147483648"}, ColumnType::Int64,
       {int64_t{2}, none, int64_t{INT32_MIN}}},
      {"int8",
       {"3", "9223372036854775807", "-9223372036854775808", none},
       ColumnType::Int64,
       {int64_t{3}, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
        none}},
      {"float4",
       {"1.5", "0.1", "-Infinity", "NaN", none},
       ColumnType::Float64,
       {1.5, static_cast<double>(0.1f), -kInf, kNaN, none}},
      {"float8", {"2.25", "-0.1", "1e308", none}, ColumnType::Float64, {2.25, -0.1, 1e308, none}},
      {"numeric",
       {"12.345", "-0.001", "123456789012345678901234567890.5", "0", "1e-20", "NaN", "Infinity",
        "-Infinity", none},
       ColumnType::Float64,
       {12.345, -0.001, 123456789012345678901234567890.5, 0.0, 1e-20, kNaN, kInf, -kInf, none}},
      {"money",
       {"12.34", "-1234.56", "0.05", none},
       ColumnType::Float64,
       {12.34, -1234.56, 0.05, none}},
      {"date",
       {"1970-01-01", "1969-12-31", "2000-02-29", "0044-03-15 BC", "infinity", "-infinity", none},
       ColumnType::Date,
       {int64_t{0}, int64_t{-1}, int64_t{11016}, day(-43, 3, 15),
        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), none}},
      {"timestamp",
       {"1970-01-01 00:00:01.5", "1969-12-31 23:59:59.999999", "1900-01-01 00:00:00",
        "2024-02-29 12:34:56.123456", none},
       ColumnType::Timestamp,
       {int64_t{1'500'000}, int64_t{-1}, micros(1900, 1, 1, 0),
        micros(2024, 2, 29, 12 * 3600 + 34 * 60 + 56) + 123456, none}},
      {"timestamptz",
       {"1970-01-01 00:00:01.5+00", "2024-03-01 12:00:00+05:30", "1850-06-01 00:00:00-03:00", none},
       ColumnType::Timestamp,
       {int64_t{1'500'000}, micros(2024, 3, 1, 12 * 3600) - 5 * kMicrosPerHour - 30 * 60'000'000,
        micros(1850, 6, 1, 3 * 3600), none}},
      {"json",
       {R"({"b": 1,  "a": [1,2]})", none},
       ColumnType::Json,
       {std::string(R"({"b": 1,  "a": [1,2]})"), none}},
      {"jsonb",
       {R"({"b": 1,  "a": [1,2]})", none},
       ColumnType::Json,
       {std::string(R"({"a": [1, 2], "b": 1})"), none}},
      {"text",
       {"h\xc3\xa9llo", "", none},
       ColumnType::Utf8,
       {std::string("h\xc3\xa9llo"), std::string(), none}},
      {"varchar(8)", {"abc", none}, ColumnType::Utf8, {std::string("abc"), none}},
      {"char(4)", {none, "ab"}, ColumnType::Utf8, {none, std::string("ab  ")}},
      {"name", {"pg_class", none}, ColumnType::Utf8, {std::string("pg_class"), none}},
      {"uuid",
       {"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", none},
       ColumnType::Utf8,
       {std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"), none}},
      {"interval",
       {"1 day 02:03:04", none},
       ColumnType::Utf8,
       {std::string("1 day 02:03:04"), none}},
      {"int4[]", {"{1,2,NULL}", none}, ColumnType::Utf8, {std::string("{1,2,NULL}"), none}},
      {"inet", {"192.168.0.1/24", none}, ColumnType::Utf8, {std::string("192.168.0.1/24"), none}},
      {"citext", {"MiXeD", none}, ColumnType::Utf8, {std::string("MiXeD"), none}},
      {"ltree", {"a.b.c", none}, ColumnType::Utf8, {std::string("a.b.c"), none}},
  };
}

// SELECT v FROM (VALUES (1, 'lit'::type), (2, NULL::type), ...) AS t(n, v) ORDER BY n, with an
// extra interval column when the whole result must travel as text.
std::string values_query(const TypeCase& c, bool force_text) {
  // For int4 the rows are "(0, '2'::int4), (1, NULL::int4), (2, '-2147483648'::int4)". The cast on
  // NULL is what gives that row the column's type.
  std::string rows;
  for (std::size_t i = 0; i < c.literals.size(); ++i) {
    if (i > 0) rows += ", ";
    const std::string literal = c.literals[i] ? "'" + *c.literals[i] + "'" : "NULL";
    rows += "(" + std::to_string(i) + ", " + literal + "::" + c.sql_type + ")";
  }
  // v stays the first column in both shapes, so the tests always read columns[0].
  return std::string("SELECT v") + (force_text ? ", '1 day'::interval AS force_text" : "") +
         " FROM (VALUES " + rows + ") AS t(n, v) ORDER BY n";
}

TEST_F(PostgresScan, EachTypeConvertsInBothWireFormats) {
  // A statement without result columns gives a frame without columns.
  for (const char* extension : {"citext", "ltree"}) {
    // The citext and ltree cases need these extensions. The same statements check that a statement
    // without result columns still succeeds.
    auto created = scan(std::string("CREATE EXTENSION IF NOT EXISTS ") + extension);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(created->schema->column_count(), 0u);
    EXPECT_EQ(created->row_count, 0u);
  }
  for (const TypeCase& c : type_cases()) {
    // Each type runs twice: once alone, and once with the interval column that forces the text
    // path.
    for (bool force_text : {false, true}) {
      SCOPED_TRACE(c.sql_type + (force_text ? " (text)" : " (binary)"));
      auto frame = scan(values_query(c, force_text));
      ASSERT_TRUE(frame.has_value()) << frame.error();
      // The whole result must arrive as a single block, whatever the format.
      ASSERT_EQ(frame->blocks.size(), 1u);
      ASSERT_EQ(frame->row_count, c.literals.size());
      ASSERT_EQ(frame->schema->column_names.front(), "v");
      expect_column(frame->blocks[0].columns[0], c.type, c.expected);
    }
  }
}

// Time zone, date style and client encoding of the session change how the server prints
// values, not the values the frame holds.
TEST_F(PostgresScan, SessionSettingsDoNotChangeValues) {
  // Kathmandu's offset, the SQL/DMY date style and LATIN1 all change how the server prints values.
  // The expected values stay UTC instants and UTF-8 text, so the scan must not depend on any of
  // them.
  const std::string session =
      "options='-c TimeZone=Asia/Kathmandu -c DateStyle=SQL,DMY' client_encoding=LATIN1";
  // The 1800 value falls in the zone's historical local mean time, so the frame must still hold
  // UTC midnight for it.
  const std::string columns =
      "SELECT '2024-03-01 12:00:00+00'::timestamptz AS tz, "
      "'1800-01-01 00:00:00+00'::timestamptz AS local_mean_time, '1969-12-31'::date AS d, "
      "'0044-03-15 12:00:00.25 BC'::timestamp AS bc, 'h\xc3\xa9llo'::text AS word";
  // The same columns are checked in the binary path and again with the interval column added.
  for (const std::string& query : {columns, columns + ", '1 day'::interval AS force_text"}) {
    SCOPED_TRACE(query);
    auto frame = scan(query, session);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    const auto& block = frame->blocks.at(0);
    expect_column(block.columns[0], ColumnType::Timestamp, {micros(2024, 3, 1, 12 * 3600)});
    expect_column(block.columns[1], ColumnType::Timestamp, {micros(1800, 1, 1, 0)});
    expect_column(block.columns[2], ColumnType::Date, {std::int64_t{-1}});
    expect_column(block.columns[3], ColumnType::Timestamp,
                  {micros(-43, 3, 15, 12 * 3600) + 250'000});
    expect_column(block.columns[4], ColumnType::Utf8, {std::string("h\xc3\xa9llo")});
  }
}

TEST_F(PostgresScan, EmptyResultKeepsTheColumns) {
  // WHERE false yields no rows, yet the names and types still come from the result's description.
  // The quoted name keeps its case and space, and the unnamed columns take the names the server
  // gives them, "text" and "float8".
  auto frame = scan("SELECT 1::int4 AS \"Mixed Name\", 'x'::text, 1.5::float8 WHERE false");
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->row_count, 0u);
  ASSERT_EQ(frame->blocks.size(), 1u);
  EXPECT_EQ(frame->blocks[0].row_count, 0u);
  EXPECT_EQ(frame->schema->column_names,
            (std::vector<std::string>{"Mixed Name", "text", "float8"}));
  EXPECT_EQ(frame->schema->column_types,
            (std::vector<ColumnType>{ColumnType::Int64, ColumnType::Utf8, ColumnType::Float64}));
  for (const ColumnData& column : frame->blocks[0].columns) {
    EXPECT_EQ(column.len, 0u);
    EXPECT_FALSE(column.nulls.has_value());
  }
}

// Runs the export and returns what it printed on standard error.
std::string scan_sql_stderr(const char* connection, const char* query, bool* succeeded) {
  ::testing::internal::CaptureStderr();
  // The C export returns null on failure, and any message it prints to standard error is captured.
  HyperBlockManager* frame = tolmek_scan_sql(connection, query);
  std::string printed = ::testing::internal::GetCapturedStderr();
  *succeeded = frame != nullptr;
  // Called in both cases, including when the scan returned null.
  tolmek_free_manager(frame);
  return printed;
}

TEST_F(PostgresScan, FailuresPrintTheirTemplateWithLibpqsMessage) {
  const std::string prefix = "[TolmeK Error] SQL Scan Failed: ";
  // free_port gives a port where nothing listens, so the connection is refused.
  const std::string refused = "host=127.0.0.1 port=" + std::to_string(PgTestServer::free_port()) +
                              " user=tolmek password=" + PgTestServer::kPassword;
  const std::string url_with_bad_escape =
      "postgresql://tolmek:" + std::string(PgTestServer::kPassword) +
      "%zz@127.0.0.1:" + std::to_string(server().port()) + "/postgres";
  struct Case {
    std::string connection, query, template_start, libpq_part;
  };
  const std::vector<Case> cases = {
      {server().conninfo(), "SELEC 1", "SQL Preparation Failed: ", "syntax error"},
      {server().conninfo(), "SELECT * FROM no_such_table",
       "SQL Preparation Failed: ", "relation \"no_such_table\" does not exist"},
      {server().conninfo(), "SELECT 1; SELECT 2",
       "SQL Preparation Failed: ", "cannot insert multiple commands into a prepared statement"},
      {server().conninfo(), "SELECT 1 / (x - 2) FROM generate_series(1, 3) AS x",
       "Query Execution Failed: ", "division by zero"},
      {refused, "SELECT 1", "Postgres Connection Failed: ", "Connection refused"},
      {server().conninfo("password=wrong"), "SELECT 1",
       "Postgres Connection Failed: ", "password authentication failed for user \"tolmek\""},
      {server().conninfo("sslmode=require"), "SELECT 1",
       "Postgres Connection Failed: ", "server does not support SSL"},
      {server().conninfo("no_such_key=1"), "SELECT 1",
       "Postgres Connection Failed: ", "invalid connection option"},
      {server().conninfo() + " trailing", "SELECT 1",
       "Postgres Connection Failed: ", "in connection info string"},
      {url_with_bad_escape, "SELECT 1",
       "Postgres Connection Failed: ", "invalid percent-encoded token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " / " + c.template_start);
    bool succeeded = true;
    const std::string printed = scan_sql_stderr(c.connection.c_str(), c.query.c_str(), &succeeded);
    EXPECT_FALSE(succeeded);
    // rfind(..., 0) == 0 is a starts-with test against the prefix plus the template.
    EXPECT_EQ(printed.rfind(prefix + c.template_start, 0), 0u) << printed;
    EXPECT_NE(printed.find(c.libpq_part), std::string::npos) << printed;
    // The only line break allowed is the final one, so libpq's multi-line messages must have been
    // joined onto one line.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
    EXPECT_EQ(printed.find(PgTestServer::kPassword), std::string::npos) << printed;
  }
}

TEST_F(PostgresScan, ExportReturnsAFrameAndRefusesInvalidTextSilently) {
  const std::string connection = server().conninfo();
  bool succeeded = false;
  // A successful export prints nothing.
  EXPECT_EQ(
      scan_sql_stderr(connection.c_str(), "SELECT 1::int2 AS a, 2::int4, 3::int8", &succeeded), "");
  EXPECT_TRUE(succeeded);
  HyperBlockManager* frame =
      tolmek_scan_sql(connection.c_str(), "SELECT x FROM generate_series(1, 5) x");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(tolmek_get_row_count(frame), 5);
  tolmek_free_manager(frame);

  // Byte 0xff never occurs in valid UTF-8; the trailing 0 ends the C string.
  const char invalid_utf8[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '\'', '\xff', '\'', 0};
  // A null connection, a null query and a query that is not valid UTF-8 each fail without printing
  // anything.
  EXPECT_EQ(scan_sql_stderr(nullptr, "SELECT 1", &succeeded), "");
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(scan_sql_stderr(connection.c_str(), nullptr, &succeeded), "");
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(scan_sql_stderr(connection.c_str(), invalid_utf8, &succeeded), "");
  EXPECT_FALSE(succeeded);
}

TEST_F(PostgresScan, MillionRowsArriveInOneBlock) {
  auto frame = scan(
      "SELECT i::int8 AS id, i * 0.5::float8 AS half, i % 2 = 0 AS even, 'r' || i AS label, "
      "DATE '2000-01-01' + i % 1000 AS day FROM generate_series(1, 1000000) AS i");
  ASSERT_TRUE(frame.has_value()) << frame.error();
  ASSERT_EQ(frame->row_count, 1'000'000u);
  ASSERT_EQ(frame->blocks.size(), 1u);
  const Block& block = frame->blocks[0];
  std::int64_t id_sum = 0;
  for (std::size_t row = 0; row < block.row_count; ++row) id_sum += read_i64(block.columns[0], row);
  // Ids 1 to 1'000'000 sum to 1'000'000 * 1'000'001 / 2 = 500'000'500'000.
  EXPECT_EQ(id_sum, 500'000'500'000);
  // Row 999'999 holds i = 1'000'000, so half is 500'000.0.
  EXPECT_EQ(read_f64(block.columns[1], 999'999), 500'000.0);
  // Row 1 holds i = 2, which is even, so its byte is 1.
  EXPECT_EQ(block.columns[2].data[1], 1);
  EXPECT_EQ(block.columns[3].text(999'999), "r1000000");
  // Row 999 holds i = 1000, and 1000 % 1000 = 0, so the date is 2000-01-01.
  EXPECT_EQ(read_i64(block.columns[4], 999), day(2000, 1, 1));
  for (const ColumnData& column : block.columns) EXPECT_FALSE(column.nulls.has_value());
}

// The connection text's sslmode decides, with libpq's meaning; verification is real.
TEST_F(PostgresTls, SslModeOfTheConnectionTextDecides) {
  // pg_stat_ssl's row for this backend reports whether this very connection is encrypted and with
  // which protocol version.
  const std::string query = "SELECT ssl, version FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  // The leading space lets the root setting be appended to another setting.
  const std::string root = " sslrootcert=" + server().cert_path();
  struct Case {
    std::string settings;
    bool accepted;
    bool encrypted;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"sslmode=require", true, true, ""},
      {"sslmode=prefer", true, true, ""},
      {"sslmode=disable", true, false, ""},
      {"sslmode=verify-ca" + root, true, true, ""},
      {"sslmode=verify-full hostaddr=127.0.0.1 host=" + std::string(PgTestServer::kCertHost) + root,
       true, true, ""},
      {"sslmode=verify-full" + root, false, false, "does not match host name"},
      {"sslmode=verify-full sslrootcert=" + server().other_cert_path(), false, false,
       "certificate verify failed"},
      {"sslmode=verify-ca sslrootcert=" + server().other_cert_path(), false, false,
       "certificate verify failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto frame = scan(query, c.settings);
    // A refusal must come back as the connection template carrying libpq's reason, with no frame.
    if (!c.accepted) {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().rfind("Postgres Connection Failed: ", 0), 0u) << frame.error();
      EXPECT_NE(frame.error().find(c.refusal), std::string::npos) << frame.error();
      continue;
    }
    ASSERT_TRUE(frame.has_value()) << frame.error();
    const Block& block = frame->blocks.at(0);
    ASSERT_EQ(block.row_count, 1u);
    // ssl is a boolean, read as its single byte for the one row.
    EXPECT_EQ(block.columns[0].data[0], c.encrypted ? 1 : 0);
    if (c.encrypted) {  // libpq's floor is TLS 1.2
      const std::string version(block.columns[1].text(0));
      EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;
    }
  }
}

TEST_F(PostgresTls, UrlFormConnectsWithTls) {
  // In the URL form, sslmode travels as a query parameter rather than as a key=value setting.
  const std::string url = "postgresql://tolmek:" + std::string(PgTestServer::kPassword) +
                          "@127.0.0.1:" + std::to_string(server().port()) +
                          "/postgres?sslmode=require";
  auto frame = scan_postgres(url, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->blocks.at(0).columns[0].data.at(0), 1);
}

}  // namespace
}  // namespace tolmek
