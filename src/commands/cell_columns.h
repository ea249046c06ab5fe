// Lists whose cells need more than the text of one field (joined lists,
// numbers with a unit, times the command converts itself): each column
// computes its cell from the whole row.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/context.h"
#include "core/output.h"

namespace orv::commands {

struct CellColumn {
  std::string header;
  std::function<std::string(const json::Value& row)> cell;
};

inline Rows cell_rows(const json::Value& list, const std::vector<CellColumn>& columns) {
  Rows rows;
  if (!IsRowList(list)) return rows;
  for (const auto& item : list) {
    Row row;
    for (const auto& c : columns) row.push_back(c.cell(item));
    rows.push_back(std::move(row));
  }
  return rows;
}

inline std::vector<std::string> cell_headers(const std::vector<CellColumn>& columns) {
  std::vector<std::string> headers;
  for (const auto& c : columns) headers.push_back(c.header);
  return headers;
}

// The list output of the data command pattern: json prints the answer raw,
// table and csv one row per element of a list of objects (none for any other
// answer, as IsRowList says).
inline void render_cells(Context& ctx, const std::vector<CellColumn>& columns,
                         const std::string& answer) {
  const Format fmt = ParseFormat(ctx.cfg.OutputFmt);
  if (fmt == Format::Json) return PrintRawJSON(ctx.io.out, ctx.io.err, answer);
  const auto list = json::decode(answer);
  Render(ctx.io.out, ctx.io.err, fmt, cell_headers(columns),
         list ? cell_rows(*list, columns) : Rows{}, answer);
}

// A field as a plain column shows it (its kind, cut and default).
inline CellColumn column_cell(Column column) {
  return {column.header,
          [column](const json::Value& row) { return Cell(column, Field(row, column.key)); }};
}

// A text field cut to n bytes.
inline std::function<std::string(const json::Value&)> text_cell(std::string key, int trunc = 0) {
  return [key = std::move(key), trunc](const json::Value& row) {
    std::string cell = Str(row, key);
    return trunc > 0 ? Truncate(cell, trunc) : cell;
  };
}

}  // namespace orv::commands
