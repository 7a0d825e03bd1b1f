#include "controls/grid.h"

#include <stdexcept>
#include <utility>

#include "script/js_encode.h"

namespace norva {

namespace {

constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 120;

std::string Field(size_t col) { return "c" + std::to_string(col); }

}  // namespace

TNorvaGrid::TNorvaGrid(TNorvaGUIBaseComponent* owner)
    : TNorvaControl(owner, "Ext.grid.Panel", kDefaultWidth, kDefaultHeight) {}

int TNorvaGrid::AddColumn(const std::string& caption, int width, TAlignment alignment) {
  FColumns.push_back({caption, width, alignment});
  for (std::vector<std::string>& row : FRows) row.resize(FColumns.size());
  return ColCount() - 1;
}

void TNorvaGrid::SetRows(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> fitted = rows;
  for (std::vector<std::string>& row : fitted) row.resize(FColumns.size());
  // A page that refreshes its rows on a timer mostly sets the same ones:
  // the browser keeps its grid (and the scroll position) then.
  if (fitted == FRows) return;
  FRows = std::move(fitted);
  if (FRow >= RowCount()) FRow = -1;
  FSelected = FRow;  // what the browser shows once the rows are in
  Changed();
}

const std::string& TNorvaGrid::Cells(int col, int row) const {
  if (col < 0 || col >= ColCount() || row < 0 || row >= RowCount())
    throw std::out_of_range("Grid index out of range: " + std::to_string(col) + "," + std::to_string(row));
  return FRows[row][col];
}

void TNorvaGrid::SetCell(int col, int row, const std::string& text) {
  if (Cells(col, row) == text) return;
  FRows[row][col] = text;
  Changed();
}

// Sent once, in the update step, however many cells a request changed.
void TNorvaGrid::Changed() {
  if (Rendered()) FRowsChanged = true;
}

void TNorvaGrid::SetRow(int row) {
  if (row < 0 || row >= RowCount()) row = -1;
  FSelected = row;
  if (row == FRow) return;
  FRow = row;
  if (!Rendered() || FRowsChanged) return;  // the row goes with the rows
  // Silent: the browser must not report the server's own choice back.
  if (row < 0)
    JSHelper().EmitCode("\x01.getSelectionModel().deselectAll(true);");
  else
    JSHelper().EmitCode("\x01.getSelectionModel().select(" + std::to_string(row) + ",false,true);");
}

std::string TNorvaGrid::DataText() const {
  std::string out = "[";
  for (size_t r = 0; r < FRows.size(); ++r) {
    out += r ? ",{" : "{";
    for (size_t c = 0; c < FColumns.size(); ++c) out += (c ? "," : "") + Field(c) + ":" + QuoteJS(FRows[r][c]);
    out += "}";
  }
  return out + "]";
}

void TNorvaGrid::BuildConfig() {
  TNorvaJSHelper& h = JSHelper();
  std::string fields, columns;
  for (size_t c = 0; c < FColumns.size(); ++c) {
    const TNorvaGridColumn& col = FColumns[c];
    fields += (c ? ",\"" : "\"") + Field(c) + "\"";
    // Cells are data: shown as text, whatever markup they hold.
    columns += (c ? ",{text:" : "{text:") + QuoteJS(col.Caption) + ",dataIndex:\"" + Field(c) +
               "\",width:" + std::to_string(col.Width) + ",align:\"" + AlignmentText(col.Alignment) +
               "\",menuDisabled:true,renderer:Ext.util.Format.htmlEncode}";
  }
  h.SetConfigRaw("store", "{fields:[" + fields + "],data:" + DataText() + "}");
  h.SetConfigRaw("columns", "[" + columns + "]");
  // Rows stay in the server's order: a sort in the browser would change
  // the indexes that come back.
  h.SetConfig("sortableColumns", {false});
  h.SetConfig("enableColumnHide", {false});
  FRowsChanged = false;
  TNorvaControl::BuildConfig();
  if (FRow >= 0) JSHelper().EmitCode("\x01.getSelectionModel().select(" + std::to_string(FRow) + ",false,true);");
}

void TNorvaGrid::UpdateStep() {
  TNorvaControl::UpdateStep();
  if (!FRowsChanged) return;
  FRowsChanged = false;
  JSHelper().EmitCode("_grd_(\x01," + DataText() + "," + std::to_string(FRow) + ");");
}

void TNorvaGrid::AttachListeners() {
  TNorvaControl::AttachListeners();
  // Always: Row must be known to every later handler, OnSelect or not.
  AttachListener("selectionchange");
  if (FOnRowClick) AttachListener("itemclick");
}

TJSValues TNorvaGrid::ListenerParams(const std::string& event) const {
  if (event == "selectionchange") return {"row", "(%1.length?%0.getStore().indexOf(%1[0]):-1)"};
  if (event == "itemclick") return {"row", "%3"};
  return TNorvaControl::ListenerParams(event);
}

void TNorvaGrid::RunListener(const std::string& event, const TNorvaStrings& params) {
  if (event != "selectionchange" && event != "itemclick") {
    TNorvaControl::RunListener(event, params);
    return;
  }
  int row = params.GetParam("row").AsInteger(-1);
  if (row < 0 || row >= RowCount()) row = -1;
  if (event == "itemclick") {
    FRow = row;
    if (row >= 0 && FOnRowClick) FOnRowClick(this);
    return;
  }
  if (row == FSelected) return;
  FRow = FSelected = row;
  if (row >= 0 && FOnSelect) FOnSelect(this);
}

}  // namespace norva
