#pragma once
// A cartesian line chart of the shipped charts package: a category axis of
// point labels at the bottom, a numeric axis on the left and one line per
// series. The data live on the server as rows (a label and one value per
// series); a rendered chart gets every data change of a request as one
// loadData call on its store, never a new chart. The first chart of a page
// makes the page load the charts package.
#include <string>
#include <vector>

#include "script/control.h"

namespace norva {

struct TNorvaChartSeries {
  std::string Name;
  TColor Color = clNone;  // clNone: the theme's colour for the series
};

class TNorvaChart : public TNorvaControl {
public:
  static constexpr int kDefaultMaxPoints = 100;
  // The package files under the Ext JS root.
  static constexpr const char* kPackageScript = "build/packages/charts/classic/charts.js";
  static constexpr const char* kPackageSheet =
      "@build/packages/charts/classic/{!theme!}/resources/charts-all{!rtl!}.css";

  explicit TNorvaChart(TNorvaGUIBaseComponent* owner);
  std::string ClassName() const override { return "TNorvaChart"; }

  // --- series and axes: configuration, fixed once the chart is rendered --------
  // Returns the new series' index.
  int AddSeries(const std::string& name, TColor color = clNone);
  const std::vector<TNorvaChartSeries>& Series() const { return FSeries; }
  const std::string& XAxisTitle() const { return FXAxisTitle; }
  void SetXAxisTitle(const std::string& v) { FXAxisTitle = v; }
  const std::string& YAxisTitle() const { return FYAxisTitle; }
  void SetYAxisTitle(const std::string& v) { FYAxisTitle = v; }
  // The numeric axis starts at 0 (otherwise at the smallest value).
  bool ZeroBased() const { return FZeroBased; }
  void SetZeroBased(bool v) { FZeroBased = v; }
  bool ShowLegend() const { return FShowLegend; }
  void SetShowLegend(bool v) { FShowLegend = v; }

  // --- data ----------------------------------------------------------------------
  // The oldest points go beyond this many (at least 1).
  int MaxPoints() const { return FMaxPoints; }
  void SetMaxPoints(int v);
  int PointCount() const { return static_cast<int>(FLabels.size()); }
  const std::vector<std::string>& Labels() const { return FLabels; }
  // The values of a series, one per point (NaN where it has none).
  std::vector<double> Points(int series) const;
  // Replaces the values of one series; points that it makes new are
  // labelled by their number from 1. Raises std::out_of_range for an
  // unknown series.
  void SetPoints(int series, const std::vector<double>& values);
  // Appends a point; values beyond the series are ignored, missing ones
  // are NaN (a gap in the line).
  void AddPoint(const std::string& label, const std::vector<double>& values);
  void Clear();

  // The data as the store's records: [{x:"label",s0:1,s1:null},...].
  std::string DataText() const;

protected:
  void BuildConfig() override;
  void UpdateStep() override;

private:
  void Trim();
  void DataChanged();
  std::string SeriesText() const;
  std::string AxesText() const;

  std::vector<TNorvaChartSeries> FSeries;
  std::string FXAxisTitle, FYAxisTitle;
  bool FZeroBased = true;
  bool FShowLegend = true;
  int FMaxPoints = kDefaultMaxPoints;
  std::vector<std::string> FLabels;
  // FValues[point][series]
  std::vector<std::vector<double>> FValues;
  bool FDataChanged = false;
};

}  // namespace norva
