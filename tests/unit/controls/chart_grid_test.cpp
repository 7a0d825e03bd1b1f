/*
 * Tests for the chart and grid controls. They cover the configuration script of a first render,
 * the single statement that all data changes of one later request produce, bounds checks on data
 * access, user events that set the grid's row before its handlers run, and loading both controls
 * from a stored form resource. kNasty, with kNastyJS as its expected script form, is passed
 * through labels, titles and cells to check that text is escaped wherever it is emitted. Trimmed
 * removes leading spaces, so each step's output can be compared whole.
 */
#include <cmath>
#include <stdexcept>

#include "controls/chart.h"
#include "controls/controls.h"
#include "controls/grid.h"
#include "controls_fixture.h"
#include "script/form_loader.h"

namespace norva::testing {
namespace {

// Removes only leading spaces; an empty or all-space string gives "".
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b);
}

// Text with every character that generated script must not carry raw.
const std::string kNasty = "q\"'\\</script>\xE2\x80\xA8";
const std::string kNastyJS = "\"q\\\"'\\\\\\x3C/script\\x3E\\u2028\"";

class ChartTest : public ControlsTest {
protected:
  TNorvaChart* Chart = nullptr;
  void SetUp() override {
    ControlsTest::SetUp();
    Chart = Add<TNorvaChart>("Load");
  }
};

// Series become the fields s0 and s1 in order, and a point with fewer values than series gets null
// for the rest, so 10:01 has s1:null. A coloured series gets colors, stroke and fillStyle, and an
// uncoloured one gets none of them. Defaults shown here are minimum 0 on the numeric axis, a
// bottom legend, and a size of 400 by 250.
TEST_F(ChartTest, Configuration) {
  Chart->AddSeries("Requests", 0xFF0000);  // blue: the platform's colours are BGR
  Chart->AddSeries(kNasty);
  Chart->SetYAxisTitle("per second");
  Chart->SetXAxisTitle("time");
  Chart->AddPoint("10:00", {1, 2.5});
  Chart->AddPoint("10:01", {0.125});
  const std::string c = Chart->MainName();
  const std::string expected =
      c + "=new Ext.chart.CartesianChart({id:\"" + c +
      "_id\",store:{fields:[\"x\",\"s0\",\"s1\"],data:[{x:\"10:00\",s0:1,s1:2.5},{x:\"10:01\",s0:0.125,s1:null}]},"
      "axes:[{type:\"numeric\",position:\"left\",fields:[\"s0\",\"s1\"],grid:true,minimum:0,title:\"per second\"},"
      "{type:\"category\",position:\"bottom\",fields:[\"x\"],title:\"time\"}],"
      "series:[{type:\"line\",xField:\"x\",yField:\"s0\",title:\"Requests\",colors:[\"#0000FF\"],"
      "style:{stroke:\"#0000FF\",lineWidth:2},marker:{type:\"circle\",radius:2,fillStyle:\"#0000FF\"}},"
      "{type:\"line\",xField:\"x\",yField:\"s1\",title:" +
      kNastyJS +
      ",style:{lineWidth:2},marker:{type:\"circle\",radius:2}}],"
      "legend:{docked:\"bottom\"},width:400,height:250,x:0,y:0});";
  const std::string script = Render();
  EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
}

// Turning these options off leaves out minimum:0 and the legend item, rather than sending false
// values. A chart with no points sends an empty data array.
TEST_F(ChartTest, OptionsLeaveTheirItemsOut) {
  Chart->AddSeries("a");
  Chart->SetZeroBased(false);
  Chart->SetShowLegend(false);
  const std::string script = Render();
  EXPECT_NE(script.find("axes:[{type:\"numeric\",position:\"left\",fields:[\"s0\"],grid:true},"), std::string::npos)
      << script;
  EXPECT_EQ(script.find("legend:"), std::string::npos);
  EXPECT_NE(script.find("data:[]"), std::string::npos);
}

// Every data change of a request goes out as one loadData of the whole data.
TEST_F(ChartTest, DataChangesAfterRenderingAreOneLoadData) {
  Chart->AddSeries("a");
  Chart->AddSeries("b");
  // With room for three points, row 2 brings the total to four, so the oldest point, kNasty's, is
  // dropped.
  Chart->SetMaxPoints(3);
  RenderAndNext();
  const std::string load = Chart->MainName() + ".getStore().loadData(";
  struct Row {
    std::function<void()> change;
    std::string data;  // "" for no statement
  };
  const Row rows[] = {
      {[&] {
         // 99 exceeds the two series and is not sent.
         Chart->AddPoint(kNasty, {1, 2, 99});
       },
       "[{x:" + kNastyJS + ",s0:1,s1:2}]"},
      {[&] {
         // NaN is sent as null, like a missing value.
         Chart->AddPoint("t2", {3, 4});
         Chart->AddPoint("t3", {5});
         Chart->AddPoint("t4", {7, NAN});
       },
       "[{x:\"t2\",s0:3,s1:4},{x:\"t3\",s0:5,s1:null},{x:\"t4\",s0:7,s1:null}]"},
      {[&] {
         // SetPoints overwrites series 1 from the oldest point. t4 gets no value and becomes null.
         Chart->SetPoints(1, {10, 20});
       },
       "[{x:\"t2\",s0:3,s1:10},{x:\"t3\",s0:5,s1:20},{x:\"t4\",s0:7,s1:null}]"},
      {[&] { Chart->Clear(); }, "[]"},
      {[&] { Chart->Clear(); }, ""},
      {[&] {
         // The second Clear changed nothing, so it sent nothing. SetPoints on the empty chart
         // creates points labelled "1" and "2", and 1e20 is written as 1E20.
         Chart->SetPoints(0, {1e20, -0.5});
       },
       "[{x:\"1\",s0:1E20,s1:null},{x:\"2\",s0:-0.5,s1:null}]"},
  };
  // All of a row's changes are rendered together; an empty data string means the render emits
  // nothing.
  for (const Row& r : rows) {
    r.change();
    EXPECT_EQ(Trimmed(Render()), r.data.empty() ? "" : load + r.data + ");");
    Session.Response.clear();
  }
  // With two series, index 2 does not exist, and negative indexes are rejected as well.
  EXPECT_THROW(Chart->SetPoints(2, {1}), std::out_of_range);
  EXPECT_THROW(Chart->Points(-1), std::out_of_range);
}

// With MaxPoints 2, only the last two of the five points stay.
TEST_F(ChartTest, KeepsTheNewestPoints) {
  Chart->AddSeries("a");
  Chart->SetMaxPoints(2);
  for (int i = 1; i <= 5; ++i) Chart->AddPoint("p" + std::to_string(i), {double(i)});
  EXPECT_EQ(Chart->Labels(), (std::vector<std::string>{"p4", "p5"}));
  EXPECT_EQ(Chart->Points(0), (std::vector<double>{4, 5}));
  // A series added later has no values for the earlier points.
  Chart->AddSeries("b");
  EXPECT_TRUE(std::isnan(Chart->Points(1)[0]));
  // 0 is raised to 1, and the data is cut to the newest point.
  Chart->SetMaxPoints(0);
  EXPECT_EQ(Chart->MaxPoints(), 1);
  EXPECT_EQ(Chart->Labels(), (std::vector<std::string>{"p5"}));
}

// Row b is short and row c is long, to show rows fitted to the two columns. Both handlers log Row,
// which shows what it held when they ran.
class GridTest : public ControlsTest {
protected:
  TNorvaGrid* Grid = nullptr;
  std::vector<std::string> Log;
  void SetUp() override {
    ControlsTest::SetUp();
    Grid = Add<TNorvaGrid>("Sessions");
    Grid->AddColumn("Id", 80);
    Grid->AddColumn("Age", 50, TAlignment::taRightJustify);
    Grid->SetRows({{"a", "1"}, {"b"}, {"c", "3", "extra"}});
    Grid->SetOnSelect([this](TNorvaControl*) { Log.push_back("select " + std::to_string(Grid->Row())); });
    Grid->SetOnClick([this](TNorvaControl*) { Log.push_back("click " + std::to_string(Grid->Row())); });
  }
};

// Row b's missing cell renders as "" and row c's extra cell is dropped. Cells render through
// htmlEncode, with column menus, sorting and hiding turned off. The selectionchange listener
// reports the store index of the first selected record, or -1 when none is selected, and the
// itemclick listener reports the clicked index. The preset row 1 goes out as a select call.
TEST_F(GridTest, Configuration) {
  Grid->SetRow(1);
  const std::string g = Grid->MainName();
  const std::string expected[] = {
      g + "=new Ext.grid.Panel({id:\"" + g +
          "_id\",store:{fields:[\"c0\",\"c1\"],data:[{c0:\"a\",c1:\"1\"},{c0:\"b\",c1:\"\"},{c0:\"c\",c1:\"3\"}]},"
          "columns:[{text:\"Id\",dataIndex:\"c0\",width:80,align:\"left\",menuDisabled:true,"
          "renderer:Ext.util.Format.htmlEncode},{text:\"Age\",dataIndex:\"c1\",width:50,align:\"right\","
          "menuDisabled:true,renderer:Ext.util.Format.htmlEncode}],sortableColumns:false,enableColumnHide:false,"
          "width:320,height:120,x:0,y:0});",
      "(function(P0,P1){return Ext.xR(\"row=\"+(P1.length?P0.getStore().indexOf(P1[0]):-1)+\"\"+_gv_(O4)," + g +
          ",\"selectionchange\");})",
      "(function(P0,P1,P2,P3){return Ext.xR(\"row=\"+P3+\"\"+_gv_(O4)," + g + ",\"itemclick\");})",
      g + ".getSelectionModel().select(1,false,true);",
  };
  const std::string script = Render();
  for (const std::string& e : expected) EXPECT_NE(script.find(e), std::string::npos) << e << "\n" << script;
}

// Cells takes column, then row, so Cells(1,2) is row c's Age. Column 2 and row 3 are past the two
// columns and three rows.
TEST_F(GridTest, CellsAndTheirBounds) {
  EXPECT_EQ(Grid->RowCount(), 3);
  EXPECT_EQ(Grid->Cells(1, 0), "1");
  EXPECT_EQ(Grid->Cells(1, 1), "");
  EXPECT_EQ(Grid->Cells(1, 2), "3");
  for (auto [c, r] : {std::pair{2, 0}, {0, 3}, {-1, 0}, {0, -1}}) EXPECT_THROW(Grid->Cells(c, r), std::out_of_range);
}

// Each row's changes render as at most one statement: a selection call, or _grd_ with all the rows
// and the selected index when the data changed. Repeating a current value sends nothing.
TEST_F(GridTest, ChangesAfterRenderingAreOneStatement) {
  RenderAndNext();
  const std::string g = Grid->MainName();
  struct Row {
    std::function<void()> change;
    std::string expected;
  };
  // SetRow(5) on the one-row grid is past the end and sends deselectAll.
  const Row rows[] = {
      {[&] { Grid->SetRow(2); }, g + ".getSelectionModel().select(2,false,true);"},
      {[&] { Grid->SetRow(2); }, ""},
      {[&] {
         // Two cell edits in one request give a single _grd_ with the whole data and the
         // still-selected row 2.
         Grid->SetCell(0, 0, kNasty);
         Grid->SetCell(1, 1, "2");
       },
       "_grd_(" + g + ",[{c0:" + kNastyJS + ",c1:\"1\"},{c0:\"b\",c1:\"2\"},{c0:\"c\",c1:\"3\"}],2);"},
      {[&] { Grid->SetCell(1, 1, "2"); }, ""},
      // Fewer rows than the selected index: no row is selected any more.
      {[&] {
         Grid->SetRows({{"x", "y"}});
       },
       "_grd_(" + g + ",[{c0:\"x\",c1:\"y\"}],-1);"},
      // The same rows once fitted to the columns: the browser keeps its grid.
      {[&] {
         Grid->SetRows({{"x", "y", "dropped"}});
       },
       ""},
      {[&] { Grid->SetRow(0); }, g + ".getSelectionModel().select(0,false,true);"},
      {[&] { Grid->SetRow(5); }, g + ".getSelectionModel().deselectAll(true);"},
      // The row set with new rows goes with them.
      {[&] {
         Grid->SetRows({{"p"}, {"q"}});
         Grid->SetRow(1);
       },
       "_grd_(" + g + ",[{c0:\"p\",c1:\"\"},{c0:\"q\",c1:\"\"}],1);"},
  };
  for (const Row& r : rows) {
    r.change();
    EXPECT_EQ(Trimmed(Render()), r.expected);
    Session.Response.clear();
  }
  EXPECT_TRUE(Log.empty());  // the server's own changes run no handler
}

// Each event carries row=. The log shows that Row is set before a handler runs.
TEST_F(GridTest, UserSelectionAndClicksSetRowBeforeTheHandlers) {
  RenderAndNext();
  struct Row {
    const char* event;
    const char* row;
    int expectedRow;
    std::vector<std::string> log;
  };
  // itemclick runs only OnClick. selectionchange runs OnSelect unless it repeats the last reported
  // selection, and a report of -1 or of a row that does not exist (9) sets Row to -1 without a
  // handler. After the click on row 2, selectionchange 2 still runs OnSelect, though Row is
  // already 2.
  const Row rows[] = {
      {"selectionchange", "1", 1, {"select 1"}},
      {"itemclick", "1", 1, {"select 1", "click 1"}},
      {"selectionchange", "1", 1, {"select 1", "click 1"}},  // no change
      {"selectionchange", "-1", -1, {"select 1", "click 1"}},
      {"selectionchange", "9", -1, {"select 1", "click 1"}},  // not a row
      {"itemclick", "2", 2, {"select 1", "click 1", "click 2"}},
      // The selection the click made, reported after it, is still one.
      {"selectionchange", "2", 2, {"select 1", "click 1", "click 2", "select 2"}},
  };
  for (const Row& r : rows) {
    Send(Grid, r.event, {std::string("row=") + r.row});
    EXPECT_EQ(Grid->Row(), r.expectedRow) << r.event << " " << r.row;
    EXPECT_EQ(Log, r.log) << r.event << " " << r.row;
  }
  EXPECT_EQ(Trimmed(Render()), "");  // nothing echoes back
}

class StoredChartGridTest : public ControlsTest {};

// Parses a stored form and binds both of Live's events by name to Picked. The stored clRed arrives
// as 0x0000FF and the uncoloured series as clNone. Picked counts the click and the first
// selection, but not the repeated selection.
TEST_F(StoredChartGridTest, PublishedPropertiesAndEvents) {
  RegisterNorvaControls();
  const TStoredObject stored = ParseStoredResource(R"(object TestForm: TTestForm
  object Rates: TNorvaChart
    Left = 8
    Top = 8
    MaxPoints = 120
    YAxisTitle = 'per second'
    Series = <
      item
        Name = 'Requests'
        Color = clRed
      end
      item
        Name = 'Sessions'
      end>
  end
  object Live: TNorvaGrid
    Columns = <
      item
        Caption = 'Session'
        Width = 90
      end
      item
        Caption = 'Requests'
        Alignment = taRightJustify
      end>
    OnSelect = Picked
    OnClick = Picked
  end
end
)");
  TNorvaHandlerTable handlers;
  int picked = 0;
  handlers.Notify["Picked"] = [&](TNorvaForm&, TNorvaControl*) { ++picked; };
  LoadStoredForm(*Form, stored, handlers);
  TNorvaChart* rates = nullptr;
  TNorvaGrid* live = nullptr;
  // Takes the first child of each type.
  for (TNorvaControl* c : Form->JSForm()->Children()) {
    if (!rates) rates = dynamic_cast<TNorvaChart*>(c);
    if (!live) live = dynamic_cast<TNorvaGrid*>(c);
  }
  ASSERT_TRUE(rates && live);
  EXPECT_EQ(rates->MaxPoints(), 120);
  ASSERT_EQ(rates->Series().size(), 2u);
  EXPECT_EQ(rates->Series()[0].Color, 0x0000FF);
  EXPECT_EQ(rates->Series()[1].Color, clNone);
  ASSERT_EQ(live->ColCount(), 2);
  EXPECT_EQ(live->Columns()[0].Width, 90);
  EXPECT_EQ(live->Columns()[1].Alignment, TAlignment::taRightJustify);
  live->SetRows({{"s1", "4"}});
  RenderAndNext();
  Send(live, "itemclick", {"row=0"});        // OnClick
  Send(live, "selectionchange", {"row=0"});  // OnSelect
  Send(live, "selectionchange", {"row=0"});  // the same selection again: nothing
  EXPECT_EQ(picked, 2);
}

}  // namespace
}  // namespace norva::testing
