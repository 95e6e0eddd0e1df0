"""Computes the expected result of one analytics operation with pandas, for the engine's oracle
test (src/compute/oracle_test.cpp), which compares it value by value with the engine's result.

  .venv/bin/python pandas_oracle.py REQUEST.json RESULT.json

REQUEST.json: {
  "tables": {NAME: {"csv": PATH, "columns": [{"name", "type"}]}, ...},
  "cases": [{"op": "sort" | "select" | "group_by" | "join", "left": NAME, "right": NAME,
             "args": the operation's arguments, as the engine reads them}, ...]
}
with arguments:
    sort      {"by": [name | {"column", "descending", "nulls_first"}], "limit": n (optional)}
    select    [name | {"column", "as"}]
    group_by  {"keys": [name], "aggs": [{"column", "op", "as"}]}
    join      {"left_on": [name], "right_on": [name], "how": "inner|left|full|semi|anti"}
sort, select and group_by read the table named by "left"; join joins it with "right".

The CSV files are RFC 4180 with a header line; an empty unquoted cell is null, and texts are never
empty. Cells are read as text and converted here by type, so that a null and a NaN stay apart:
Int64 and Float64 (NaN, inf) as numbers, Boolean true/false, Date YYYY-MM-DD, Timestamp
YYYY-MM-DD HH:MM:SS[.ffffff]. Columns are pandas columns of pyarrow types.

RESULT.json: one result a case, in order: {"columns": [{"name", "type", "approximate"}], "values": [[column 0 values], ...]}
with null as null, Int64 as integers, Date as day numbers, Timestamp as microseconds since
1970-01-01, Float64 as numbers or "NaN", "inf", "-inf", Boolean as true/false, texts as texts.
"approximate" marks computed Float64 columns (means, sums of reals, deviations) that are compared
within a relative tolerance. A case pandas cannot compute gives {"error": message}.
"""
import datetime
import json
import math
import sys

import pandas as pd
import pyarrow as pa

EPOCH_DAY = datetime.date(1970, 1, 1)
EPOCH = datetime.datetime(1970, 1, 1)
ARROW_TYPES = {"Int64": pa.int64(), "Float64": pa.float64(), "Boolean": pa.bool_(), "Utf8": pa.string(),
               "Date": pa.date32(), "Timestamp": pa.timestamp("us")}


def read_cell(type_name, text):
    if text is None:
        return None
    if type_name == "Int64":
        return int(text)
    if type_name == "Float64":
        return float(text)
    if type_name == "Boolean":
        return {"true": True, "false": False}[text]
    if type_name == "Date":
        return datetime.date.fromisoformat(text)
    if type_name == "Timestamp":
        return datetime.datetime.fromisoformat(text)
    return text


def read_table(table):
    """The CSV as a frame of pyarrow columns, and its column types by name."""
    raw = pd.read_csv(table["csv"], dtype=str, keep_default_na=False, na_values=[""])
    types = {c["name"]: c["type"] for c in table["columns"]}
    frame = pd.DataFrame(index=range(len(raw)))
    for name, type_name in types.items():
        cells = [None if isinstance(v, float) else v for v in raw[name].tolist()]
        values = [read_cell(type_name, v) for v in cells]
        # from_pandas=False: a NaN stays a value, only None is null
        frame[name] = pd.Series(pd.arrays.ArrowExtensionArray(
            pa.array(values, type=ARROW_TYPES[type_name], from_pandas=False)))
    return frame, types


def cell_out(type_name, v):
    if v is None or v is pd.NA or v is pd.NaT:
        return None
    if type_name == "Float64":
        v = float(v)
        if math.isnan(v):
            return "NaN"
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        return v
    if type_name in ("Int64",):
        return int(v)
    if type_name == "Boolean":
        return bool(v)
    if type_name == "Date":
        return (pd.Timestamp(v).date() - EPOCH_DAY).days
    if type_name == "Timestamp":
        delta = pd.Timestamp(v).to_pydatetime() - EPOCH
        return (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds
    return str(v)


def column_values(series, type_name):
    # to_pylist keeps NaN apart from null; pandas' own iteration would not
    return [cell_out(type_name, v) for v in pa.array(series.array).to_pylist()]


def result(frame, types, approximate=()):
    return {"columns": [{"name": n, "type": types[n], "approximate": n in approximate} for n in frame.columns],
            "values": [column_values(frame[n], types[n]) for n in frame.columns]}


def sort_keys(args):
    by = args["by"] if isinstance(args, dict) else args
    return [{"column": k, "descending": False, "nulls_first": False} if isinstance(k, str)
            else {"descending": False, "nulls_first": False, **k} for k in by]


def op_sort(tables, args):
    frame, types = tables["left"]
    # Each key becomes helper columns without nulls: a null flag (nulls first or last), for
    # Float64 a NaN flag (NaN after every number in either direction), and the value with nulls
    # and NaN filled in. One stable lexicographic sort over them is the wanted order.
    helpers, ascending = {}, []
    for i, key in enumerate(sort_keys(args)):
        series = frame[key["column"]]
        is_null = series.isna().to_numpy() if types[key["column"]] != "Float64" else \
            pa.array(series.array).is_null().to_numpy(zero_copy_only=False)
        helpers[f"null{i}"] = ~is_null if key["nulls_first"] else is_null
        ascending.append(True)
        values = pd.Series(pa.array(series.array).to_pylist(), dtype=object)
        if types[key["column"]] == "Float64":
            helpers[f"nan{i}"] = [v is not None and math.isnan(v) for v in values]
            ascending.append(True)
            values = values.map(lambda v: 0.0 if v is None or math.isnan(v) else v).astype("float64")
        else:
            filler = {"Utf8": "", "Boolean": False, "Date": EPOCH_DAY, "Timestamp": EPOCH}.get(types[key["column"]], 0)
            values = values.map(lambda v: filler if v is None else v)
        helpers[f"value{i}"] = values
        ascending.append(not key["descending"])
    order = pd.DataFrame(helpers).sort_values(list(helpers), ascending=ascending, kind="stable").index
    out = frame.iloc[order].reset_index(drop=True)
    if isinstance(args, dict) and args.get("limit") is not None:
        out = out.head(args["limit"])
    return result(out, types)


def op_select(tables, args):
    frame, types = tables["left"]
    items = [(i, i) if isinstance(i, str) else (i["column"], i.get("as", i["column"])) for i in args]
    out = pd.DataFrame({alias: frame[column] for column, alias in items})
    return result(out, {alias: types[column] for column, alias in items})


def group_ids(frame, keys):
    """Group numbers in order of first appearance; nulls are one value of a key, NaN another."""
    if not keys:
        return [0] * len(frame)
    columns = [pa.array(frame[k].array).to_pylist() for k in keys]
    seen, ids = {}, []
    for row in zip(*columns):
        tag = tuple(("NaN",) if isinstance(v, float) and math.isnan(v) else (None,) if v is None else ("v", v)
                    for v in row)
        ids.append(seen.setdefault(tag, len(seen)))
    return ids


AGG_TYPES = {"count": "Int64", "len": "Int64", "n_unique": "Int64", "mean": "Float64", "std": "Float64",
             "var": "Float64"}


def aggregate(values, op):
    """One aggregate of a group's values (None for null). Nulls are skipped except by len, and
    the sum of no values is 0, as pandas' sum gives it; a NaN is a value: it propagates through
    sum, mean, std and var, min and max pass over it (NaN only when every value is NaN), and it
    counts as one distinct value."""
    present = [v for v in values if v is not None]
    if op == "len":
        return len(values)
    if op == "count":
        return len(present)
    if op == "n_unique":
        return len({"NaN" if isinstance(v, float) and math.isnan(v) else v for v in present})
    if not present:
        return 0 if op == "sum" else None
    if op == "first":
        return present[0]
    if op == "last":
        return present[-1]
    if op in ("min", "max"):
        numbers = [v for v in present if not (isinstance(v, float) and math.isnan(v))]
        if not numbers:
            return math.nan
        return pd.Series(numbers, dtype=object).min() if op == "min" else pd.Series(numbers, dtype=object).max()
    numbers = pd.Series(present, dtype="float64" if isinstance(present[0], float) else "int64")
    if op == "sum":
        return numbers.sum(skipna=False).item()
    reals = numbers.astype("float64")
    if op == "mean":
        return reals.mean(skipna=False)
    if op in ("std", "var"):
        if len(present) < 2:
            return None
        return reals.std(ddof=1, skipna=False) if op == "std" else reals.var(ddof=1, skipna=False)
    raise ValueError(f"unknown aggregate {op}")


def op_group_by(tables, args):
    frame, types = tables["left"]
    keys = args["keys"]
    frame = frame.assign(_group=group_ids(frame, keys))
    # each group's first row holds its keys; groups are numbered in order of first appearance;
    # without keys there is one group, even over no rows
    out = frame.drop_duplicates("_group").set_index("_group")[keys]
    if not keys:
        out = pd.DataFrame(index=pd.Index([0], name="_group"))
    out_types = {k: types[k] for k in keys}
    approximate = set()
    for agg in args["aggs"]:
        column, op = agg.get("column"), agg["op"]
        name = agg.get("as", "len" if op == "len" else f"{column}_{op}")
        values = pa.array(frame[column].array).to_pylist() if column else [None] * len(frame)
        per_group = {}
        for g, v in zip(frame["_group"], values):
            per_group.setdefault(g, []).append(v)
        out_type = AGG_TYPES.get(op) or (("Float64" if types[column] == "Float64" else "Int64")
                                         if op == "sum" else types[column])
        if op == "sum" and types[column] == "Float64":
            approximate.add(name)
        if op in ("mean", "std", "var"):
            approximate.add(name)
        cells = [aggregate(per_group.get(g, []), op) for g in out.index]
        out[name] = pd.Series(pd.arrays.ArrowExtensionArray(
            pa.array(cells, type=ARROW_TYPES[out_type], from_pandas=False)), index=out.index)
        out_types[name] = out_type
    return result(out.reset_index(drop=True), out_types, approximate)


def op_join(tables, args):
    left, left_types = tables["left"]
    right, right_types = tables["right"]
    left_on, right_on, how = args["left_on"], args["right_on"], args["how"]
    l = left.assign(_l=range(len(left)))
    r = right.assign(_r=range(len(right)))
    # Null keys never match: only rows whose keys are all present take part in the merge.
    l_keyed = l[~l[left_on].isna().any(axis=1)]
    r_keyed = r[~r[right_on].isna().any(axis=1)]
    pairs = l_keyed[left_on + ["_l"]].merge(r_keyed[right_on + ["_r"]], left_on=left_on, right_on=right_on,
                                            how="inner", suffixes=("", "_r_key"))[["_l", "_r"]]
    pairs = pairs.sort_values(["_l", "_r"], kind="stable")
    if how in ("semi", "anti"):
        matched = set(pairs["_l"])
        keep = [i in matched if how == "semi" else i not in matched for i in range(len(left))]
        return result(left[keep].reset_index(drop=True), left_types)
    rows = [(a, b) for a, b in zip(pairs["_l"], pairs["_r"])]
    if how in ("left", "full"):
        by_left = {}
        for a, b in rows:
            by_left.setdefault(a, []).append(b)
        rows = [(a, b) for a in range(len(left)) for b in (by_left.get(a) or [None])]
    if how == "full":
        matched_right = set(pairs["_r"])
        rows += [(None, b) for b in range(len(right)) if b not in matched_right]
    names, types, columns = [], {}, {}
    right_names = [n for n in right.columns if n not in right_on]
    for n in left.columns:
        names.append(n)
        types[n] = left_types[n]
    right_out = {}
    for n in right_names:
        out_name = n + "_right" if n in left.columns else n
        right_out[n] = out_name
        names.append(out_name)
        types[out_name] = right_types[n]
    left_lists = {n: pa.array(left[n].array).to_pylist() for n in left.columns}
    right_lists = {n: pa.array(right[n].array).to_pylist() for n in right.columns}
    for n in left.columns:
        columns[n] = [left_lists[n][a] if a is not None else None for a, _ in rows]
    if how == "full":  # the keys of unmatched right rows fill the left key columns
        for lk, rk in zip(left_on, right_on):
            columns[lk] = [left_lists[lk][a] if a is not None else right_lists[rk][b] for a, b in rows]
    for n in right_names:
        columns[right_out[n]] = [right_lists[n][b] if b is not None else None for _, b in rows]
    out = pd.DataFrame({n: pd.Series(pd.arrays.ArrowExtensionArray(
        pa.array(columns[n], type=ARROW_TYPES[types[n]], from_pandas=False))) for n in names})
    return result(out, types)


OPERATIONS = {"sort": op_sort, "select": op_select, "group_by": op_group_by, "join": op_join}


def main():
    request_path, result_path = sys.argv[1], sys.argv[2]
    with open(request_path, encoding="utf-8") as f:
        request = json.load(f)
    tables = {name: read_table(table) for name, table in request["tables"].items()}
    results = []
    for case in request["cases"]:
        inputs = {"left": tables[case["left"]], "right": tables[case["right"]]}
        try:
            results.append(OPERATIONS[case["op"]](inputs, case["args"]))
        except Exception as error:  # reported by the test with its case
            results.append({"error": f"{type(error).__name__}: {error}"})
    with open(result_path, "w", encoding="utf-8") as f:
        json.dump(results, f, ensure_ascii=False, allow_nan=False)


if __name__ == "__main__":
    main()
