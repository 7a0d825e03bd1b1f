/*
 * Keeps a line chart's data as label rows with one value per series and writes it as Ext JS store,
 * axes and series config text. The labels are store field "x" and series i is field "s" followed
 * by i; a missing value is NaN and is written as null. Each data change runs Trim, keeping the
 * newest MaxPoints rows, and DataChanged, which flags a rendered chart. UpdateStep then sends the
 * whole data once through loadData, and BuildConfig carries it for a chart not yet rendered.
 */
#include "controls/chart.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "script/js_encode.h"
#include "session/gui_session.h"
#include "session/session_application.h"

namespace norva {

namespace {

constexpr int kDefaultWidth = 400;
constexpr int kDefaultHeight = 250;
const double kNoValue = std::numeric_limits<double>::quiet_NaN();

std::string Field(size_t series) { return "s" + std::to_string(series); }

// Any non-finite value (NaN or infinity) is written as null, which the line shows as a gap.
std::string NumberText(double v) { return std::isfinite(v) ? FloatToJS(v) : std::string("null"); }

// The page carries the charts package when its first chart is created before
// the page is built; a chart created later loads it into the running page,
// ahead of its own creation.
void RequireChartsPackage() {
  // Without a GUI session or application there is no page, so nothing is required.
  auto* session = dynamic_cast<TNorvaGUISession*>(TExtThread::Current());
  if (!session || !session->Application()) return;
  TNorvaBootstrapPage& page = session->Application()->Page();
  const unsigned flags = pfExt | pfDesktop;
  const bool script = page.RequireLibrary(TNorvaChart::kPackageScript, flags);
  const bool sheet = page.RequireLibrary(TNorvaChart::kPackageSheet, flags);
  // Only when both calls return true is nothing emitted; otherwise the script checks in the
  // browser for Ext.chart.CartesianChart and, if it is absent, swaps in the sheet and loads the
  // script synchronously, so the class exists before this chart is created.
  if (script && sheet) return;
  session->JSCode("if(!Ext.chart||!Ext.chart.CartesianChart){Ext.util.CSS.swapStyleSheet(\"norva-charts\"," +
                  QuoteJS(page.LibraryAddress(*session, TNorvaChart::kPackageSheet, flags)) +
                  ");Ext.Loader.loadScriptsSync([" +
                  QuoteJS(page.LibraryAddress(*session, TNorvaChart::kPackageScript, flags)) + "]);};");
}

}  // namespace

TNorvaChart::TNorvaChart(TNorvaGUIBaseComponent* owner)
    : TNorvaControl(owner, "Ext.chart.CartesianChart", kDefaultWidth, kDefaultHeight) {
  RequireChartsPackage();
}

int TNorvaChart::AddSeries(const std::string& name, TColor color) {
  FSeries.push_back({name, color});
  // Each existing row gets a NaN cell, so every row keeps exactly one value per series.
  for (std::vector<double>& row : FValues) row.push_back(kNoValue);
  return static_cast<int>(FSeries.size()) - 1;
}

void TNorvaChart::SetMaxPoints(int v) {
  // Values below 1 become 1. Example: lowering the limit from 100 to 50 with 120 points drops the
  // oldest 70 at once.
  FMaxPoints = v < 1 ? 1 : v;
  Trim();
}

std::vector<double> TNorvaChart::Points(int series) const {
  if (series < 0 || series >= static_cast<int>(FSeries.size()))
    throw std::out_of_range("No chart series " + std::to_string(series));
  std::vector<double> values;
  values.reserve(FValues.size());
  for (const std::vector<double>& row : FValues) values.push_back(row[series]);
  return values;
}

void TNorvaChart::SetPoints(int series, const std::vector<double>& values) {
  if (series < 0 || series >= static_cast<int>(FSeries.size()))
    throw std::out_of_range("No chart series " + std::to_string(series));
  // Example: with 3 points and 5 values, rows labelled "4" and "5" are added with NaN in every
  // series before the column is filled.
  while (FLabels.size() < values.size()) {
    FLabels.push_back(std::to_string(FLabels.size() + 1));
    FValues.emplace_back(FSeries.size(), kNoValue);
  }
  // Points beyond the given values become NaN, so a shorter list clears the rest of the series;
  // Trim may then drop the oldest of the new points.
  for (size_t i = 0; i < FValues.size(); ++i) FValues[i][series] = i < values.size() ? values[i] : kNoValue;
  Trim();
  DataChanged();
}

void TNorvaChart::AddPoint(const std::string& label, const std::vector<double>& values) {
  std::vector<double> row(FSeries.size(), kNoValue);
  // Values beyond the series count are ignored; series without a value stay NaN.
  for (size_t i = 0; i < row.size() && i < values.size(); ++i) row[i] = values[i];
  FLabels.push_back(label);
  FValues.push_back(std::move(row));
  Trim();
  DataChanged();
}

void TNorvaChart::Clear() {
  // Clearing an empty chart sends nothing.
  if (FLabels.empty()) return;
  FLabels.clear();
  FValues.clear();
  DataChanged();
}

void TNorvaChart::Trim() {
  // Trim flags a change only when it drops rows; its callers flag their own change anyway.
  if (FLabels.size() <= static_cast<size_t>(FMaxPoints)) return;
  const size_t drop = FLabels.size() - FMaxPoints;
  FLabels.erase(FLabels.begin(), FLabels.begin() + drop);
  FValues.erase(FValues.begin(), FValues.begin() + drop);
  DataChanged();
}

// Sent once, in the update step, however many points a request added.
void TNorvaChart::DataChanged() {
  // An unrendered chart needs no flag, since BuildConfig writes the current data and clears it.
  if (Rendered()) FDataChanged = true;
}

std::string TNorvaChart::DataText() const {
  std::string out = "[";
  for (size_t p = 0; p < FLabels.size(); ++p) {
    // Example: label "a" with values 1 and NaN gives {x:"a",s0:1,s1:null}.
    out += (p ? ",{x:" : "{x:") + QuoteJS(FLabels[p]);
    for (size_t s = 0; s < FSeries.size(); ++s) out += "," + Field(s) + ":" + NumberText(FValues[p][s]);
    out += "}";
  }
  return out + "]";
}

std::string TNorvaChart::SeriesText() const {
  std::string out = "[";
  for (size_t s = 0; s < FSeries.size(); ++s) {
    const TNorvaChartSeries& series = FSeries[s];
    out += (s ? "," : "") + std::string("{type:\"line\",xField:\"x\",yField:\"") + Field(s) +
           "\",title:" + QuoteJS(series.Name);
    // A set colour is used for the line, the marker fill and the legend; without one the theme
    // picks it.
    if (series.Color != clNone) {
      const std::string css = QuoteJS(ColorToCSS(series.Color));
      out += ",colors:[" + css + "],style:{stroke:" + css +
             ",lineWidth:2},marker:{type:\"circle\",radius:2,fillStyle:" + css + "}";
    } else {
      out += ",style:{lineWidth:2},marker:{type:\"circle\",radius:2}";
    }
    out += "}";
  }
  return out + "]";
}

std::string TNorvaChart::AxesText() const {
  std::string fields;
  for (size_t s = 0; s < FSeries.size(); ++s) fields += (s ? ",\"" : "\"") + Field(s) + "\"";
  // The numeric axis lists every series field so its range covers all lines.
  std::string out = "[{type:\"numeric\",position:\"left\",fields:[" + fields + "],grid:true";
  if (FZeroBased) out += ",minimum:0";
  if (!FYAxisTitle.empty()) out += ",title:" + QuoteJS(FYAxisTitle);
  out += "},{type:\"category\",position:\"bottom\",fields:[\"x\"]";
  if (!FXAxisTitle.empty()) out += ",title:" + QuoteJS(FXAxisTitle);
  return out + "}]";
}

void TNorvaChart::BuildConfig() {
  TNorvaJSHelper& h = JSHelper();
  std::string fields = "[\"x\"";
  for (size_t s = 0; s < FSeries.size(); ++s) fields += ",\"" + Field(s) + "\"";
  h.SetConfigRaw("store", "{fields:" + fields + "],data:" + DataText() + "}");
  h.SetConfigRaw("axes", AxesText());
  h.SetConfigRaw("series", SeriesText());
  if (FShowLegend) h.SetConfigRaw("legend", "{docked:\"bottom\"}");
  // The config already holds the current data, so no loadData must follow in the same request.
  FDataChanged = false;
  TNorvaControl::BuildConfig();
}

void TNorvaChart::UpdateStep() {
  TNorvaControl::UpdateStep();
  if (!FDataChanged) return;
  FDataChanged = false;
  // The whole data set is sent once, after the base step, however many changes flagged it.
  JSHelper().EmitCode("\x01.getStore().loadData(" + DataText() + ");");
}

}  // namespace norva
