// Converts STAC Items to stac-geoparquet with rustac's WebAssembly package and reads the file
// back with DuckDB: `node --experimental-wasm-modules roundtrip.mjs ITEMS.json OUT.parquet`
// prints [{"id", "wkt", "assets"}] per row, the geometry as DuckDB's WKT.
import * as stac from "stac-wasm";
import { DuckDBInstance } from "@duckdb/node-api";
import { readFileSync, writeFileSync } from "node:fs";

const [itemsPath, parquetPath] = process.argv.slice(2);
const items = JSON.parse(readFileSync(itemsPath, "utf8"));
writeFileSync(parquetPath, stac.stacJsonToParquet(items));
const db = await DuckDBInstance.create(":memory:");
const connection = await db.connect();
const reader = await connection.runAndReadAll(
  "SELECT id, geometry::VARCHAR AS wkt, to_json(assets)::VARCHAR AS assets FROM read_parquet($1)",
  [parquetPath]);
console.log(JSON.stringify(reader.getRowObjectsJson()));
