"""Reads a Parquet file with independent readers (DuckDB, Polars, pyarrow) and compares what each
of them sees with the expectations written by the test that produced the file.

  .venv/bin/python check_parquet.py FILE.parquet EXPECTED.json

EXPECTED.json: { "columns": [{"name", "type"}], "row_groups": [rows, ...],
                 "values": [[column 0 values], ...] } where type is the native type name and
values are canonical: Int64, Date (day number) and Timestamp (microseconds) as decimal text,
Float64 as "NaN" or the 16 hex digits of its bits, Boolean as true/false, text as text.
Prints one line per reader and exits 1 when any reader disagrees.
"""
import json
import math
import re
import struct
import sys
import time

import duckdb
import polars as pl
import pyarrow as pa
import pyarrow.parquet as pq

# native type -> what each reader must report
SCHEMA = {
    "Int64": dict(physical="INT64", converted=None, logical=None, duck="BIGINT", polars="Int64"),
    "Float64": dict(physical="DOUBLE", converted=None, logical=None, duck="DOUBLE", polars="Float64"),
    "Boolean": dict(physical="BOOLEAN", converted=None, logical=None, duck="BOOLEAN", polars="Boolean"),
    "Utf8": dict(physical="BYTE_ARRAY", converted="UTF8", logical="STRING", duck="VARCHAR", polars="String"),
    "Json": dict(physical="BYTE_ARRAY", converted="UTF8", logical="STRING", duck="VARCHAR", polars="String"),
    "Date": dict(physical="INT32", converted="DATE", logical="DATE", duck="DATE", polars="Date"),
    "Timestamp": dict(physical="INT64", converted="TIMESTAMP_MICROS", logical="TIMESTAMP", duck="TIMESTAMP",
                      polars="Datetime(time_unit='us', time_zone=None)",
                      # pyarrow derives the legacy converted type from the logical type instead of
                      # reporting the stored one, and a timestamp not adjusted to UTC has none
                      # there; DuckDB reports the stored TIMESTAMP_MICROS.
                      arrow_converted=None),
}

file, expected_path = sys.argv[1], sys.argv[2]
with open(expected_path, encoding="utf-8") as f:
    expected = json.load(f)
total_rows = sum(expected["row_groups"])
names = [column["name"] for column in expected["columns"]]


def show(value):
    return json.dumps(value, default=str, ensure_ascii=False)


def double_key(v):
    if not isinstance(v, float):
        return f"not a number: {v!r}"
    if math.isnan(v):
        return "NaN"
    return struct.pack(">d", v).hex()


def canonical(type_name, v):
    if type_name == "Float64":
        return double_key(v)
    if type_name in ("Int64", "Date", "Timestamp"):
        return str(v)
    return v


def same(a, b):
    # Strict like JavaScript's ===: true is not 1, "1" is not 1.
    return type(a) is type(b) and a == b


def compare_values(reader, columns):
    """Compares column-major values; returns the first few differences."""
    problems = []
    for c, column in enumerate(expected["columns"]):
        got = columns[c] if c < len(columns) else []
        want = expected["values"][c]
        if len(got) != len(want):
            problems.append(f"{reader}: column {column['name']} has {len(got)} values, expected {len(want)}")
            continue
        for r in range(len(want)):
            if len(problems) >= 5:
                break
            value = canonical(column["type"], got[r])
            if not same(value, want[r]):
                problems.append(f"{reader}: {column['name']}[{r}] = {show(value)}, expected {show(want[r])}")
    return problems


def check(problems, condition, message):
    if not condition:
        problems.append(message)


def quote_text(text):
    return text.replace("'", "''")


def quote_name(name):
    return '"' + name.replace('"', '""') + '"'


def run_duckdb():
    problems = []
    con = duckdb.connect(":memory:")

    def rows(sql):
        cursor = con.execute(sql)
        keys = [d[0] for d in cursor.description]
        return [dict(zip(keys, row)) for row in cursor.fetchall()]

    f = quote_text(file)
    schema = rows(f"SELECT * FROM parquet_schema('{f}')")[1:]
    described = rows(f"DESCRIBE SELECT * FROM read_parquet('{f}')")
    check(problems, len(schema) == len(expected["columns"]), f"duckdb: {len(schema)} fields")
    for c, column in enumerate(expected["columns"]):
        want = SCHEMA[column["type"]]
        field = schema[c] if c < len(schema) else {}
        logical = field.get("logical_type")
        check(problems, field.get("name") == column["name"] and field.get("type") == want["physical"]
              and field.get("repetition_type") == "REQUIRED" and field.get("converted_type") == want["converted"],
              f"duckdb: field {c} is {show(field)}")
        if want["logical"] is None:
            logical_ok = logical is None
        elif want["logical"] == "STRING":
            logical_ok = logical == "StringType()"
        elif want["logical"] == "DATE":
            logical_ok = logical == "DateType()"
        else:
            logical_ok = re.match(r"^TimestampType\(isAdjustedToUTC=0, unit=TimeUnit\(MILLIS=<null>, "
                                  r"MICROS=MicroSeconds\(\)", logical or "") is not None
        check(problems, logical_ok, f"duckdb: field {column['name']} has logical type {logical}")
        column_type = described[c]["column_type"] if c < len(described) else None
        check(problems, column_type == want["duck"], f"duckdb: column {column['name']} reads as {column_type}")
    meta = rows(f"SELECT * FROM parquet_metadata('{f}') ORDER BY row_group_id, column_id")
    groups = {}
    for m in meta:
        groups.setdefault(m["row_group_id"], int(m["row_group_num_rows"]))
    if expected["columns"]:
        check(problems, list(groups.values()) == expected["row_groups"], f"duckdb: row groups {list(groups.values())}")
    check(problems, all(m["compression"] == "SNAPPY" for m in meta), "duckdb: a column chunk is not SNAPPY")
    check(problems, all(m["stats_null_count"] == 0 for m in meta), "duckdb: a null count is not 0")
    info = rows(f"SELECT * FROM parquet_file_metadata('{f}')")[0]
    check(problems, str(info["num_rows"]) == str(total_rows), f"duckdb: num_rows {info['num_rows']}")
    check(problems, re.match(r"^tolmek version ", info["created_by"] or "") is not None,
          f"duckdb: created_by {info['created_by']}")
    if expected["columns"]:
        select = []
        for column in expected["columns"]:
            q = quote_name(column["name"])
            if column["type"] == "Int64":
                select.append(f"CAST({q} AS VARCHAR)")
            elif column["type"] == "Date":
                select.append(f"CAST(date_diff('day', DATE '1970-01-01', {q}) AS VARCHAR)")
            elif column["type"] == "Timestamp":
                select.append(f"CAST(epoch_us({q}) AS VARCHAR)")
            else:
                select.append(q)
        result = con.execute(f"SELECT {', '.join(select)} FROM read_parquet('{f}', file_row_number = true) "
                             "ORDER BY file_row_number").fetchall()
        problems += compare_values("duckdb", [list(values) for values in zip(*result)] if result
                                   else [[] for _ in expected["columns"]])
    con.close()
    return problems


def run_polars():
    problems = []
    df = pl.read_parquet(file)
    check(problems, df.height == total_rows, f"polars: {df.height} rows")
    check(problems, df.columns == names, f"polars: columns {show(df.columns)}")
    dtypes = [str(d) for d in df.dtypes]
    for c, column in enumerate(expected["columns"]):
        dtype = dtypes[c] if c < len(dtypes) else None
        check(problems, dtype == SCHEMA[column["type"]]["polars"], f"polars: {column['name']} is {dtype}")
    columns = []
    for column in expected["columns"]:
        expr = pl.col(column["name"])
        if column["type"] == "Int64":
            expr = expr.cast(pl.Utf8)
        if column["type"] == "Timestamp":
            expr = expr.cast(pl.Int64).cast(pl.Utf8)
        if column["type"] == "Date":
            expr = expr.cast(pl.Int32)
        columns.append(df.select(expr).to_series().to_list())
    problems += compare_values("polars", columns)
    return problems


def run_pyarrow():
    problems = []
    parquet = pq.ParquetFile(file)
    meta = parquet.metadata
    check(problems, meta.num_rows == total_rows, f"pyarrow: num_rows {meta.num_rows}")
    check(problems, re.match(r"^tolmek version ", meta.created_by or "") is not None,
          f"pyarrow: created_by {meta.created_by}")
    sizes = [meta.row_group(g).num_rows for g in range(meta.num_row_groups)]
    check(problems, sizes == expected["row_groups"], "pyarrow: row group sizes differ")
    check(problems, meta.num_columns == len(expected["columns"]), f"pyarrow: {meta.num_columns} columns")
    for c, column in enumerate(expected["columns"]):
        if c >= meta.num_columns:
            break
        element = meta.schema.column(c)
        want = SCHEMA[column["type"]]
        converted = None if element.converted_type == "NONE" else element.converted_type
        logical = None if element.logical_type.type == "NONE" else element.logical_type.type
        # A top-level leaf with no definition or repetition levels is REQUIRED.
        required = element.max_definition_level == 0 and element.max_repetition_level == 0
        check(problems, element.name == column["name"] and element.physical_type == want["physical"]
              and required and converted == want.get("arrow_converted", want["converted"])
              and logical == want["logical"],
              f"pyarrow: field {c} is {element.name} {element.physical_type} converted {converted} "
              f"logical {logical} definition level {element.max_definition_level}")
        if column["type"] == "Timestamp":
            annotation = json.loads(element.logical_type.to_json())
            check(problems, annotation.get("isAdjustedToUTC") is False and annotation.get("timeUnit") == "microseconds",
                  "pyarrow: timestamp annotation")
    for g in range(meta.num_row_groups):
        group = meta.row_group(g)
        for c in range(group.num_columns):
            chunk = group.column(c)
            check(problems, chunk.compression == "SNAPPY", "pyarrow: a chunk is not SNAPPY")
            stats = chunk.statistics if chunk.is_stats_set else None
            check(problems, stats is not None and stats.has_null_count and stats.null_count == 0,
                  "pyarrow: null_count missing")
    if expected["columns"]:
        table = parquet.read()
        check(problems, table.num_rows == total_rows, f"pyarrow: {table.num_rows} rows")
        columns = []
        for column in expected["columns"]:
            values = table.column(column["name"])
            # Day numbers and microseconds as stored, like the other readers' casts.
            if column["type"] == "Date":
                values = values.cast(pa.int32())
            if column["type"] == "Timestamp":
                values = values.cast(pa.int64())
            columns.append(values.to_pylist())
        problems += compare_values("pyarrow", columns)
    return problems


def main():
    failed = False
    t0 = time.perf_counter()
    for name, run in (("duckdb", run_duckdb), ("polars", run_polars), ("pyarrow", run_pyarrow)):
        try:
            problems = run()
        except Exception as error:  # a reader that cannot read the file disagrees
            problems = [f"{name}: {error}"]
        if not problems:
            print(f"{name}: ok {round((time.perf_counter() - t0) * 1000)}ms", flush=True)
        else:
            failed = True
            for problem in problems[:10]:
                print(problem, flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
