#include "curves.h"

#include <cmath>
#include <cstdio>

#include "render.h"

namespace render {

namespace {

constexpr double PI = 3.14159265358979323846;

// Layout of the picture, in SVG pixels.
constexpr double WIDTH = 1000, HEIGHT = 850;
constexpr double PLOT_W = 340, PLOT_H = 280;
constexpr double COLUMN_X[2] = {80, 490};
constexpr double ROW_Y[2] = {100, 465};
constexpr double LEGEND_X = 865;
// Data ranges shown; -6dB curves with a pole leave them and are clipped.
constexpr double X_LO = -1, X_HI = 1, Y_LO = -1.25, Y_HI = 1.25;

// Blue for negative Amounts, red for positive, dark grey for 0.
const char* const COLOURS[] = {"#2166ac", "#4393c3", "#92c5de", "#404040",
                               "#f4a582", "#d6604d", "#b2182b"};

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// Amounts and ticks with a real minus sign.
std::string label(double v, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, std::fabs(v));
  std::string result = v < 0 ? "\xE2\x88\x92" : "";
  result.append(text);
  return result;
}

double px(int column, double x) { return COLUMN_X[column] + (x - X_LO) / (X_HI - X_LO) * PLOT_W; }
double py(int row, double y) { return ROW_Y[row] + (Y_HI - y) / (Y_HI - Y_LO) * PLOT_H; }

// One curve as a path. The pen lifts at non-finite values and across a pole, where
// neighbouring samples jump by more than the whole range shown.
std::string curvePath(int row, int column, const std::vector<float>& input,
                      const std::vector<float>& output) {
  std::string d;
  bool penDown = false;
  double previous = 0;
  for (size_t i = 0; i < input.size() && i < output.size(); ++i) {
    const double y = output[i];
    if (!std::isfinite(y)) {
      penDown = false;
      continue;
    }
    if (penDown && std::fabs(y - previous) > Y_HI - Y_LO) penDown = false;
    const double shown = std::fmin(std::fmax(y, Y_LO - 0.5), Y_HI + 0.5);
    d += penDown ? 'L' : 'M';
    d += number(px(column, input[i]));
    d += ',';
    d += number(py(row, shown));
    penDown = true;
    previous = y;
  }
  return d;
}

} // namespace

std::vector<float> curveAmounts() { return {-0.9f, -0.6f, -0.3f, 0.0f, 0.3f, 0.6f, 0.9f}; }

std::vector<float> inputRamp(int32_t points) {
  std::vector<float> ramp(static_cast<size_t>(points));
  for (int32_t i = 0; i < points; ++i)
    ramp[static_cast<size_t>(i)] = static_cast<float>(-1.0 + 2.0 * i / (points - 1));
  return ramp;
}

std::vector<float> decayingSweep(uint32_t sampleRate, double seconds) {
  const size_t n = static_cast<size_t>(seconds * sampleRate);
  const double f0 = 50, f1 = 5000, rate = sampleRate;
  const double octaves = std::log(f1 / f0);
  const double fade = 0.01 * rate; // a short fade-out spares the last sample a click
  std::vector<float> sweep(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = i / rate;
    const double phase = 2 * PI * f0 * seconds / octaves * (std::exp(t / seconds * octaves) - 1);
    const double envelope = 0.5 * std::exp(-3 * t / seconds) * std::fmin(1.0, (n - i) / fade);
    sweep[i] = static_cast<float>(envelope * std::sin(phase));
  }
  return sweep;
}

bool computeCurves(const standin::ModuleLibrary& library, int32_t points, CurveSet* curves,
                   std::string* error) {
  *curves = CurveSet{};
  curves->input = inputRamp(points);
  for (int16_t mode : {MODE_0DB, MODE_MINUS_6DB}) {
    for (float amount : curveAmounts()) {
      Job job;
      job.input = curves->input;
      job.amount = Control::of(amount);
      job.mode = mode;
      job.block = points;
      Result result;
      if (!run(library, job, &result, error)) return false;
      result.left.resize(job.input.size()); // the ramp without the tail
      result.right.resize(job.input.size());
      curves->curves.push_back(Curve{mode, amount, std::move(result.left), std::move(result.right)});
    }
  }
  return true;
}

std::string curvesSvg(const CurveSet& set) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(WIDTH) + "\" height=\"" +
       number(HEIGHT) + "\" viewBox=\"0 0 " + number(WIDTH) + " " + number(HEIGHT) +
       "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<text x=\"" + number(WIDTH / 2) +
       "\" y=\"34\" font-size=\"20\" text-anchor=\"middle\">Ombrelune-Arc2 transfer curves</text>\n";
  s += "<text x=\"" + number(WIDTH / 2) +
       "\" y=\"58\" text-anchor=\"middle\" fill=\"#555\">OutLeft and OutRight against Input, "
       "Level 1, computed by the library over an Input ramp</text>\n";

  const char* modeNames[2] = {"0dB", "\xE2\x88\x92" "6dB"};
  const char* outputNames[2] = {"OutLeft", "OutRight"};
  const double ticks[] = {-1, -0.5, 0, 0.5, 1};
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      const double x0 = COLUMN_X[column], y0 = ROW_Y[row];
      const std::string clip = "clip" + std::to_string(row) + std::to_string(column);
      s += "<clipPath id=\"" + clip + "\"><rect x=\"" + number(x0) + "\" y=\"" + number(y0) +
           "\" width=\"" + number(PLOT_W) + "\" height=\"" + number(PLOT_H) + "\"/></clipPath>\n";
      s += "<text x=\"" + number(x0 + PLOT_W / 2) + "\" y=\"" + number(y0 - 10) +
           "\" text-anchor=\"middle\" font-weight=\"bold\">Mode " + modeNames[row] + " \xC2\xB7 " +
           outputNames[column] + "</text>\n";
      // Mode -6dB doubles the Input: past |Input| = 0.5 the curve works outside -1..1.
      if (row == 1)
        for (double edge : {X_LO, 0.5}) {
          s += "<rect x=\"" + number(px(column, edge)) + "\" y=\"" + number(y0) + "\" width=\"" +
               number(px(column, edge + 0.5) - px(column, edge)) + "\" height=\"" + number(PLOT_H) +
               "\" fill=\"#f2f2f2\"/>\n";
        }
      // Grid, ticks and their labels.
      for (double t : ticks) {
        const double gx = px(column, t), gy = py(row, t);
        const char* stroke = t == 0 ? "#999" : "#e3e3e3";
        s += "<line x1=\"" + number(gx) + "\" y1=\"" + number(y0) + "\" x2=\"" + number(gx) +
             "\" y2=\"" + number(y0 + PLOT_H) + "\" stroke=\"" + stroke + "\"/>\n";
        s += "<line x1=\"" + number(x0) + "\" y1=\"" + number(gy) + "\" x2=\"" + number(x0 + PLOT_W) +
             "\" y2=\"" + number(gy) + "\" stroke=\"" + stroke + "\"/>\n";
        s += "<text x=\"" + number(gx) + "\" y=\"" + number(y0 + PLOT_H + 16) +
             "\" text-anchor=\"middle\" font-size=\"11\">" + label(t, "%g") + "</text>\n";
        s += "<text x=\"" + number(x0 - 6) + "\" y=\"" + number(gy + 4) +
             "\" text-anchor=\"end\" font-size=\"11\">" + label(t, "%g") + "</text>\n";
      }
      s += "<rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(PLOT_W) +
           "\" height=\"" + number(PLOT_H) + "\" fill=\"none\" stroke=\"#333\"/>\n";
      s += "<text x=\"" + number(x0 + PLOT_W / 2) + "\" y=\"" + number(y0 + PLOT_H + 34) +
           "\" text-anchor=\"middle\">Input</text>\n";
      const double ly = y0 + PLOT_H / 2, lx = x0 - 42;
      s += "<text x=\"" + number(lx) + "\" y=\"" + number(ly) + "\" text-anchor=\"middle\" transform=\"rotate(-90 " +
           number(lx) + " " + number(ly) + ")\">" + outputNames[column] + "</text>\n";
      // The curves of this panel.
      s += "<g clip-path=\"url(#" + clip + ")\" fill=\"none\" stroke-width=\"2\" stroke-linejoin=\"round\">\n";
      size_t colour = 0;
      for (const Curve& c : set.curves) {
        if (c.mode != row) continue;
        const std::string d = curvePath(row, column, set.input, column == 0 ? c.left : c.right);
        s += "<path stroke=\"" + std::string(COLOURS[colour++ % 7]) + "\" d=\"" + d + "\"/>\n";
      }
      s += "</g>\n";
    }
  }

  // Legend: one colour per Amount, the same in every panel.
  const std::vector<float> amounts = curveAmounts();
  const double legendTop = ROW_Y[0] + 20;
  s += "<text x=\"" + number(LEGEND_X) + "\" y=\"" + number(legendTop) + "\" font-weight=\"bold\">Amount</text>\n";
  for (size_t i = 0; i < amounts.size(); ++i) {
    const double y = legendTop + 24 + 22 * static_cast<double>(i);
    s += "<line x1=\"" + number(LEGEND_X) + "\" y1=\"" + number(y - 4) + "\" x2=\"" + number(LEGEND_X + 28) +
         "\" y2=\"" + number(y - 4) + "\" stroke=\"" + COLOURS[i % 7] + "\" stroke-width=\"3\"/>\n";
    s += "<text x=\"" + number(LEGEND_X + 36) + "\" y=\"" + number(y) + "\">" + label(amounts[i], "%.1f") +
         "</text>\n";
  }
  const double notes = ROW_Y[1] + PLOT_H + 62;
  s += "<text x=\"" + number(COLUMN_X[0]) + "\" y=\"" + number(notes) + "\" fill=\"#555\">"
       "OutRight is OutLeft for the negated Amount. Mode \xE2\x88\x92" "6dB bends the doubled Input and "
       "halves the result, so it is made for |Input| up to 0.5;</text>\n";
  s += "<text x=\"" + number(COLUMN_X[0]) + "\" y=\"" + number(notes + 18) + "\" fill=\"#555\">"
       "in the shaded parts beyond, the curves that pull towards zero can pass a pole and leave the plot.</text>\n";
  s += "</svg>\n";
  return s;
}

} // namespace render
