/*
 * Turns a Figure into a gnuplot script and runs gnuplot on it. draw() settles the titles, writes
 * the text from gnuplot_script() to plot.gp in the PlotFolder and waits for the program to end.
 * The curves' data files must be complete by then, as the script only names them. Titles, labels,
 * tic formats and paths enter the script through gnuplot_quote(). The folder must outlive the
 * drawing, since a temporary one is deleted with its contents by the destructor.
 */
#include "answers/gnuplot.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "text/utf8.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace ksrun {

namespace {

// A name outside the five tested here, "steps" among them, is drawn as steps, so the caller's text
// itself does not reach the script.
std::string style_words(const std::string& style) {
  if (style == "points") return "points pointtype 7 pointsize 0.6";
  if (style == "lines") return "lines linewidth 1.5";
  if (style == "linespoints") return "linespoints pointtype 7 pointsize 0.8 linewidth 1.2";
  if (style == "boxes") return "boxes";
  if (style == "yerrorlines") return "yerrorlines pointtype 7 pointsize 0.8 linewidth 1.2";
  return "steps linewidth 1.5";
}

// Runs a program with an argument vector: no shell sees the file names.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                   std::string* error) {
  // The pointers borrow the strings of program and args, which outlive the spawn; the list must
  // end in a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below. A
  // name without a slash is looked up in PATH.
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    *error = program + ": " + std::strerror(rc) +
             (rc == ENOENT ? " (install gnuplot-nox; scripts/install-deps.sh does)" : "");
    return -1;
  }
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR waits again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("waitpid: ") + std::strerror(errno);
      return -1;
    }
  }
  // An exit code is 0 to 255, so it cannot be mistaken for the -1 that goes with a text in *error.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  *error = program + " was killed by signal " + std::to_string(WTERMSIG(status));
  return -1;
}

}  // namespace

std::string gnuplot_quote(const std::string& text) {
  // gnuplot reads a script as lines of UTF-8 and stops a string at a NUL.
  std::string s = valid_utf8(text);
  // The text it's becomes 'it''s'.
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "''";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // A line break would end the command in the middle of the string, so control characters
      // become spaces. Bytes from 0x80 up belong to UTF-8 sequences and pass unchanged.
      q += ' ';
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string gnuplot_script(const Figure& fig, const std::string& out) {
  std::string ext = fs::path(out).extension().string();
  size_t n = fig.panels.size();
  // Stacked panels get 300 pixels apiece and 60 more for the whole: three make 960. A lone panel
  // gets 600.
  int height = n > 1 ? static_cast<int>(60 + 300 * n) : 600;
  std::string s;
  if (ext == ".svg") {
    s += fmt::format("set terminal svg size 1000,{} dynamic noenhanced background rgb 'white'\n",
                     height);
  } else {
    s += fmt::format("set terminal pngcairo size 1000,{} noenhanced\n", height);
  }
  s += "set output " + gnuplot_quote(out) + "\n";
  s += "set grid\nset key below\n";
  // Seventeen significant digits bring a double back exactly when gnuplot reads it.
  if (fig.xmax > 0) s += fmt::format("set xrange [0:{:.17g}]\n", fig.xmax);
  if (fig.probability) s += "set yrange [0:1]\n";
  // The x range the data's own (not rounded out to tics, a whole decade on
  // a log scale), and a little room beyond it.
  if (fig.margins) {
    s += "set autoscale xfix\nset offsets graph 0.04, graph 0.04, graph 0.05, graph 0.05\n";
  }
  if (fig.log_x) s += "set logscale x\n";
  if (!fig.xtics.empty()) {
    s += "set xtics (";
    for (size_t i = 0; i < fig.xtics.size(); ++i) {
      s += fmt::format("{}{:.17g}", i ? ", " : "", fig.xtics[i]);
    }
    s += ")\n";
  }
  bool boxes = false;
  for (const Panel& p : fig.panels) {
    // One curve of boxes in any panel is enough, since the fill settings are made once, ahead of
    // the plots.
    for (const Series& se : p.series) boxes = boxes || se.style == "boxes";
  }
  if (boxes) s += "set style fill transparent solid 0.5 border -1\nset boxwidth 1 relative\n";
  if (n > 1) {
    s += "set multiplot layout " + std::to_string(n) + ",1" +
         (fig.title.empty() ? "" : " title " + gnuplot_quote(fig.title)) + "\n";
  }
  for (size_t i = 0; i < n; ++i) {
    const Panel& p = fig.panels[i];
    // A lone panel without a title takes the figure's; with several panels the figure's title
    // stands on the multiplot line instead.
    std::string title = n == 1 && p.title.empty() ? fig.title : p.title;
    // gnuplot keeps settings from one plot to the next, so an empty title or y format is reset
    // explicitly or the panel would show the previous one's.
    s += title.empty() ? "unset title\n" : "set title " + gnuplot_quote(title) + "\n";
    // Panels share their x axis: its label once, under the last.
    s += "set xlabel " + gnuplot_quote(i + 1 == n || !fig.shared_x ? p.xlabel : "") + "\n";
    s += "set ylabel " + gnuplot_quote(p.ylabel) + "\n";
    s += p.yformat.empty() ? "set format y\n" : "set format y " + gnuplot_quote(p.yformat) + "\n";
    bool y2 = false;
    for (const Series& se : p.series) y2 = y2 || se.y2;
    if (y2) {
      s += "set ytics nomirror\nset y2tics\nset y2label " + gnuplot_quote(p.y2label) + "\n";
    }
    s += "plot ";
    for (size_t j = 0; j < p.series.size(); ++j) {
      const Series& se = p.series[j];
      // Boxes take a third column as their width, yerrorlines as the error. The backslash and
      // newline between curves continue one plot command.
      s += (j ? ", \\\n     " : "") + gnuplot_quote(se.data_file) +
           (se.style == "boxes" || se.style == "yerrorlines" ? " using 1:2:3" : " using 1:2") +
           (se.y2 ? " axes x1y2" : "") + " with " + style_words(se.style) +
           (se.label.empty() ? " notitle" : " title " + gnuplot_quote(se.label));
    }
    s += "\n";
  }
  if (n > 1) s += "unset multiplot\n";
  return s;
}

PlotFolder::PlotFolder(const std::string& keep) : path_(keep) {
  if (keep.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so afterwards the pattern holds the path of the new
    // folder. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrom-plot-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
    temporary_ = true;
    return;
  }
  std::error_code ec;
  // A folder that exists already is no error, and its files are left as they are.
  if (fs::create_directories(keep, ec); ec) {
    throw std::runtime_error("--keep " + keep + ": " + ec.message());
  }
}

PlotFolder::~PlotFolder() {
  if (!temporary_) return;
  // The error code keeps remove_all from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string PlotFolder::next_data_file() {
  // Gives series0.dat, series1.dat and so on; it makes the name and not the file.
  return (fs::path(path_) / fmt::format("series{}.dat", files_++)).string();
}

int draw(Figure& fig, const PlotFolder& folder, const PlotOptions& opt, std::ostream& out,
         std::ostream& err) {
  fig.title = !opt.title.empty() ? opt.title : fs::path(opt.file).filename().string();
  // gnuplot_script() prefers a lone panel's own title, which would otherwise hide the one asked
  // for.
  if (fig.panels.size() == 1 && !opt.title.empty()) fig.panels[0].title = opt.title;
  std::string script_path = (fs::path(folder.path()) / "plot.gp").string();
  {
    // The block closes the stream, so the script is flushed to disk before gnuplot opens it.
    std::ofstream f(script_path);
    f << gnuplot_script(fig, opt.out);
    if (!f) throw std::runtime_error("cannot write " + script_path);
  }
  std::string error;
  int rc = spawn_and_wait(opt.gnuplot, {script_path}, &error);
  // A positive rc is the program's own exit code; a negative one means there was none, and error
  // says why.
  if (rc != 0) {
    err << "kestrom: plot: "
        << (rc < 0 ? error : "gnuplot failed with exit code " + std::to_string(rc)) << "\n";
    return kPlotFailed;
  }
  out << "plot: " << opt.out << "\n";
  if (!opt.keep.empty()) out << "script: " << script_path << "\n";
  return kPlotOk;
}

}  // namespace ksrun
