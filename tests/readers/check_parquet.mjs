// Reads a Parquet file with independent readers (DuckDB, Polars, hyparquet) and compares what
// each of them sees with the expectations written by the test that produced the file.
//
//   node check_parquet.mjs FILE.parquet EXPECTED.json
//
// EXPECTED.json: { "columns": [{"name", "type"}], "row_groups": [rows, ...],
//                  "values": [[column 0 values], ...] } where type is the native type name and
// values are canonical: Int64, Date (day number) and Timestamp (microseconds) as decimal text,
// Float64 as "NaN" or the 16 hex digits of its bits, Boolean as true/false, text as text.
// Prints one line per reader and exits 1 when any reader disagrees.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { DuckDBInstance } from '@duckdb/node-api';
import { asyncBufferFromFile, parquetMetadataAsync, parquetReadObjects } from 'hyparquet';

const require = createRequire(import.meta.url);
const pl = require('nodejs-polars');

const [file, expectedPath] = process.argv.slice(2);
const expected = JSON.parse(fs.readFileSync(expectedPath, 'utf8'));
const totalRows = expected.row_groups.reduce((a, b) => a + b, 0);

const SCHEMA = {  // native type -> what each reader must report
  Int64: { physical: 'INT64', converted: null, logical: null, duck: 'BIGINT', polars: 'Int64' },
  Float64: { physical: 'DOUBLE', converted: null, logical: null, duck: 'DOUBLE', polars: 'Float64' },
  Boolean: { physical: 'BOOLEAN', converted: null, logical: null, duck: 'BOOLEAN', polars: 'Bool' },
  Utf8: { physical: 'BYTE_ARRAY', converted: 'UTF8', logical: 'STRING', duck: 'VARCHAR', polars: 'String' },
  Json: { physical: 'BYTE_ARRAY', converted: 'UTF8', logical: 'STRING', duck: 'VARCHAR', polars: 'String' },
  Date: { physical: 'INT32', converted: 'DATE', logical: 'DATE', duck: 'DATE', polars: 'Date' },
  Timestamp: { physical: 'INT64', converted: 'TIMESTAMP_MICROS', logical: 'TIMESTAMP', duck: 'TIMESTAMP',
               polars: 'Datetime(us,)' },
};

const show = (v) => JSON.stringify(v, (k, x) => (typeof x === 'bigint' ? String(x) : x));

function doubleKey(v) {
  if (typeof v !== 'number') return `not a number: ${v}`;
  if (Number.isNaN(v)) return 'NaN';
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, v);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}

function canonical(type, v) {
  if (type === 'Float64') return doubleKey(v);
  if (type === 'Int64' || type === 'Date' || type === 'Timestamp') return String(v);
  return v;
}

// Compares column-major values; returns the first few differences.
function compareValues(reader, columns) {
  const problems = [];
  expected.columns.forEach((column, c) => {
    const got = columns[c] ?? [];
    const want = expected.values[c];
    if (got.length !== want.length) {
      problems.push(`${reader}: column ${column.name} has ${got.length} values, expected ${want.length}`);
      return;
    }
    for (let r = 0; r < want.length && problems.length < 5; r++) {
      const value = canonical(column.type, got[r]);
      if (value !== want[r]) {
        problems.push(`${reader}: ${column.name}[${r}] = ${JSON.stringify(value)}, expected ${JSON.stringify(want[r])}`);
      }
    }
  });
  return problems;
}

function check(problems, condition, message) {
  if (!condition) problems.push(message);
}

async function duckdb() {
  const problems = [];
  const instance = await DuckDBInstance.create(':memory:');
  const con = await instance.connect();
  const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJS();
  const f = file.replaceAll("'", "''");
  const schema = (await rows(`SELECT * FROM parquet_schema('${f}')`)).slice(1);
  const described = await rows(`DESCRIBE SELECT * FROM read_parquet('${f}')`);
  check(problems, schema.length === expected.columns.length, `duckdb: ${schema.length} fields`);
  expected.columns.forEach((column, c) => {
    const want = SCHEMA[column.type];
    const field = schema[c] ?? {};
    const logical = field.logical_type ?? null;
    check(problems, field.name === column.name && field.type === want.physical &&
          field.repetition_type === 'REQUIRED' && (field.converted_type ?? null) === want.converted,
          `duckdb: field ${c} is ${show(field)}`);
    const logicalOk = want.logical === null ? logical === null
      : want.logical === 'STRING' ? logical === 'StringType()'
      : want.logical === 'DATE' ? logical === 'DateType()'
      : /^TimestampType\(isAdjustedToUTC=0, unit=TimeUnit\(MILLIS=<null>, MICROS=MicroSeconds\(\)/.test(logical ?? '');
    check(problems, logicalOk, `duckdb: field ${column.name} has logical type ${logical}`);
    check(problems, described[c]?.column_type === want.duck,
          `duckdb: column ${column.name} reads as ${described[c]?.column_type}`);
  });
  const meta = await rows(`SELECT * FROM parquet_metadata('${f}') ORDER BY row_group_id, column_id`);
  const groups = [...new Set(meta.map((m) => m.row_group_id))].map((id) =>
    Number(meta.find((m) => m.row_group_id === id).row_group_num_rows));
  if (expected.columns.length > 0) {
    check(problems, JSON.stringify(groups) === JSON.stringify(expected.row_groups),
          `duckdb: row groups ${JSON.stringify(groups)}`);
  }
  check(problems, meta.every((m) => m.compression === 'SNAPPY'), 'duckdb: a column chunk is not SNAPPY');
  check(problems, meta.every((m) => m.stats_null_count === '0' || m.stats_null_count === 0n || m.stats_null_count === 0),
        'duckdb: a null count is not 0');
  const info = (await rows(`SELECT * FROM parquet_file_metadata('${f}')`))[0];
  check(problems, String(info.num_rows) === String(totalRows), `duckdb: num_rows ${info.num_rows}`);
  check(problems, /^tolmek version /.test(info.created_by), `duckdb: created_by ${info.created_by}`);
  if (expected.columns.length > 0) {
    const select = expected.columns.map((column) => {
      const q = `"${column.name.replaceAll('"', '""')}"`;
      if (column.type === 'Int64') return `CAST(${q} AS VARCHAR)`;
      if (column.type === 'Date') return `CAST(date_diff('day', DATE '1970-01-01', ${q}) AS VARCHAR)`;
      if (column.type === 'Timestamp') return `CAST(epoch_us(${q}) AS VARCHAR)`;
      return q;
    }).join(', ');
    const result = await con.runAndReadAll(
      `SELECT ${select} FROM read_parquet('${f}', file_row_number = true) ORDER BY file_row_number`);
    problems.push(...compareValues('duckdb', result.getColumnsJS()));
  }
  con.closeSync?.();
  instance.closeSync?.();
  return problems;
}

function polars() {
  const problems = [];
  const df = pl.readParquet(file);
  check(problems, df.height === totalRows, `polars: ${df.height} rows`);
  check(problems, JSON.stringify(df.columns) === JSON.stringify(expected.columns.map((c) => c.name)),
        `polars: columns ${JSON.stringify(df.columns)}`);
  const dtypes = df.dtypes.map((d) => String(d).replace(/^DataType\((.*)\)$/, '$1'));
  expected.columns.forEach((column, c) => {
    check(problems, dtypes[c] === SCHEMA[column.type].polars, `polars: ${column.name} is ${dtypes[c]}`);
  });
  const columns = expected.columns.map((column) => {
    let expr = pl.col(column.name);
    if (column.type === 'Int64') expr = expr.cast(pl.Utf8);
    if (column.type === 'Timestamp') expr = expr.cast(pl.Int64).cast(pl.Utf8);
    if (column.type === 'Date') expr = expr.cast(pl.Int32);
    return df.select(expr).getColumn(column.name).toArray();
  });
  problems.push(...compareValues('polars', columns));
  return problems;
}

async function hyparquet() {
  const problems = [];
  const buffer = await asyncBufferFromFile(file);
  const meta = await parquetMetadataAsync(buffer);
  check(problems, Number(meta.num_rows) === totalRows, `hyparquet: num_rows ${meta.num_rows}`);
  check(problems, /^tolmek version /.test(meta.created_by ?? ''), `hyparquet: created_by ${meta.created_by}`);
  check(problems, JSON.stringify(meta.row_groups.map((g) => Number(g.num_rows))) ===
        JSON.stringify(expected.row_groups), 'hyparquet: row group sizes differ');
  expected.columns.forEach((column, c) => {
    const element = meta.schema[c + 1] ?? {};
    const want = SCHEMA[column.type];
    check(problems, element.name === column.name && element.type === want.physical &&
          element.repetition_type === 'REQUIRED' && (element.converted_type ?? null) === want.converted &&
          (element.logical_type?.type ?? null) === want.logical,
          `hyparquet: field ${c} is ${show(element)}`);
    if (column.type === 'Timestamp') {
      check(problems, element.logical_type?.isAdjustedToUTC === false && element.logical_type?.unit === 'MICROS',
            'hyparquet: timestamp annotation');
    }
  });
  for (const group of meta.row_groups) {
    for (const chunk of group.columns) {
      check(problems, chunk.meta_data.codec === 'SNAPPY', 'hyparquet: a chunk is not SNAPPY');
      check(problems, Number(chunk.meta_data.statistics?.null_count) === 0, 'hyparquet: null_count missing');
    }
  }
  if (expected.columns.length > 0) {
    const rows = await parquetReadObjects({
      file: buffer,
      parsers: { dateFromDays: (days) => days, timestampFromMicroseconds: (micros) => micros },
    });
    check(problems, rows.length === totalRows, `hyparquet: ${rows.length} rows`);
    problems.push(...compareValues('hyparquet', expected.columns.map((column) => rows.map((row) => row[column.name]))));
  }
  return problems;
}

let failed = false; const T0 = performance.now();
for (const [name, run] of [['duckdb', duckdb], ['polars', polars], ['hyparquet', hyparquet]]) {
  let problems;
  try {
    problems = await run();
  } catch (error) {
    problems = [`${name}: ${error.message}`];
  }
  if (problems.length === 0) {
    console.log(`${name}: ok ${Math.round(performance.now() - T0)}ms`);
  } else {
    failed = true;
    for (const problem of problems.slice(0, 10)) console.log(problem);
  }
}
process.exit(failed ? 1 : 0);
