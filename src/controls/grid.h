#pragma once
// A read-only grid: an Ext JS grid panel whose columns (caption, width,
// alignment) and rows of texts are set on the server. Cells are shown as
// text, never as markup. The selected row goes both ways: the user's
// selection comes back at once (event "selectionchange"), a click on a row
// as "itemclick" with the row's index, each before its handler runs; a
// rendered grid gets every row change of a request as one call that loads
// its store and keeps the server's row selected.
#include <string>
#include <vector>

#include "controls/panels.h"
#include "script/control.h"

namespace norva {

struct TNorvaGridColumn {
  std::string Caption;
  int Width = 100;
  TAlignment Alignment = TAlignment::taLeftJustify;
};

class TNorvaGrid : public TNorvaControl {
public:
  explicit TNorvaGrid(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaGrid"; }

  // --- columns: configuration, fixed once the grid is rendered -----------------
  // Returns the new column's index.
  int AddColumn(const std::string& caption, int width = 100, TAlignment alignment = TAlignment::taLeftJustify);
  const std::vector<TNorvaGridColumn>& Columns() const { return FColumns; }
  int ColCount() const { return static_cast<int>(FColumns.size()); }

  // --- rows ------------------------------------------------------------------------
  // Each row holds one text per column: missing cells are empty, extra ones
  // are dropped.
  void SetRows(const std::vector<std::vector<std::string>>& rows);
  int RowCount() const { return static_cast<int>(FRows.size()); }
  // Raises std::out_of_range outside the grid.
  const std::string& Cells(int col, int row) const;
  void SetCell(int col, int row, const std::string& text);

  // The selected row, -1 for none. Setting it selects the row in the browser
  // without a selection event coming back; out of range is -1.
  int Row() const { return FRow; }
  void SetRow(int row);

  // The user selected another row (Row is that row).
  void SetOnSelect(TNorvaNotifyEvent h) { FOnSelect = std::move(h); }
  // A click on a row (Row is the clicked row).
  void SetOnClick(TNorvaNotifyEvent h) override { SetHandler(FOnRowClick, std::move(h), "itemclick"); }

  // The rows as the store's records: [{c0:"text",c1:"text"},...].
  std::string DataText() const;

protected:
  void BuildConfig() override;
  void UpdateStep() override;
  void AttachListeners() override;
  TJSValues ListenerParams(const std::string& event) const override;
  void RunListener(const std::string& event, const TNorvaStrings& params) override;

private:
  void Changed();
  std::vector<TNorvaGridColumn> FColumns;
  std::vector<std::vector<std::string>> FRows;
  int FRow = -1;
  // The row the browser's selection is known to be on. A click reports its
  // row before or after the selection it makes, so OnSelect compares with
  // this, not with Row.
  int FSelected = -1;
  bool FRowsChanged = false;
  TNorvaNotifyEvent FOnSelect, FOnRowClick;
};

}  // namespace norva
