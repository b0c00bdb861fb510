// hostsim._hostsim: the stand-in host's runs for Python. Everything that
// calls a plug-in is done on the module's host thread (host_thread.h) while
// the caller waits without the GIL; the records a run leaves are handed to
// numpy as they lie, the arrays keeping them alive.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "hostsim/core/loader.h"
#include "hostsim/core/messages.h"
#include "hostsim/python/host_thread.h"
#include "hostsim/python/run_records.h"
#include "hostsim/run/scene_run.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/sim/simulation.h"

namespace py = pybind11;

namespace hostsim::python {
namespace {

using Records = std::shared_ptr<RunRecords>;

// Runs `work` on the host thread and waits for it without the GIL, looking for Ctrl-C (and
// other signals Python handles) every few milliseconds. On one, the job is cancelled, waited
// for, and the signal's exception raised.
template <typename Work>
void OnHostThread(Work&& work) {
  // Get makes the thread without a lock of its own, so it is called here while the GIL is still
  // held.
  HostThread& host = HostThread::Get();
  std::shared_ptr<HostThread::Job> job;
  {
    py::gil_scoped_release nogil;
    // The job holds `work` by reference, and `work` refers to the caller's locals. Because of
    // that, this function must not return or throw until the job is done or has left the queue.
    job = host.Submit([&work](const std::atomic<bool>& cancelled) { work(cancelled); });
  }
  // Each turn gives up the GIL for at most 20 ms, then holds it again to look for signals, since
  // PyErr_CheckSignals may run Python handlers. A job that ends sooner wakes the wait early, so
  // the 20 ms bounds the delay of Ctrl-C and not the length of a short job.
  for (;;) {
    bool done;
    {
      py::gil_scoped_release nogil;
      done = host.Wait(*job, std::chrono::milliseconds(20));
    }
    if (done) return;
    // Nonzero means that a Python handler raised. The exception stays set on this thread while the
    // job winds down, and error_already_set picks it up below.
    if (PyErr_CheckSignals() != 0) {
      host.Cancel(job);
      {
        py::gil_scoped_release nogil;
        // This wait has no overall limit, because leaving while the job runs would let it use
        // locals that are gone. A job that was still queued is already marked done by Cancel, so
        // the first Wait returns at once.
        while (!host.Wait(*job, std::chrono::milliseconds(1000))) {
        }
      }
      throw py::error_already_set();
    }
  }
}

// What a job on the host thread gives back, beside its records.
struct Result {
  // The zero stands unless a job writes another code, so a job has to record its failures here
  // itself.
  int exitCode = 0;
  std::string error;
};

// The plug-ins' message boxes of one job, kept instead of shown.
std::vector<std::string> TakeMessages() {
  std::vector<std::string> out;
  // A box with the caption "Load" and the text "failed" becomes "Load: failed"; without a caption
  // the text stands alone.
  for (const HostMessage& m : HostMessages())
    out.push_back(m.caption.empty() ? m.text : m.caption + ": " + m.text);
  // The list is shared between jobs, so it is emptied once copied, or the next taker would get
  // these messages again.
  ClearHostMessages();
  return out;
}

// The arguments of run_scene as plain C++ values, which the host thread can read without the GIL.
struct RunArgs {
  std::string file, text;
  // Empty leaves the run's frames unlimited.
  std::optional<std::pair<int, int>> frames;
  bool display = true;
  std::string plugins;
  bool trace = false;
  // Empty means that no files are written. A folder given, even as an empty string, turns writing
  // on.
  std::optional<std::string> out;
  bool viewer = true, gltf = false;
  std::string save, saveRecorded;
};

// (exit code, message, records): the records when the exit code is 0.
py::tuple RunScene(const RunArgs& a) {
  // Filled on the host thread and read here only after the job is done, so the records need no
  // lock. The same shared pointer later becomes the Python object's hold on them; on a failure
  // they are simply dropped.
  auto records = std::make_shared<RunRecords>();
  Result result;
  OnHostThread([&](const std::atomic<bool>& cancelled) {
    // Failures must be turned into a result inside the job. The host thread's loop swallows
    // whatever escapes, and the caller would then see exit code 0 with no message.
    try {
      SetMessageEcho(false);
      // A job that ended in an exception never reached its TakeMessages, so leftovers are dropped
      // before this run starts.
      ClearHostMessages();
      RunOptions o;
      o.writeFiles = a.out.has_value();
      if (a.out) o.outDir = *a.out;
      if (a.frames) {
        o.limitFrames = true;
        o.firstFrame = a.frames->first;
        o.lastFrame = a.frames->second;
      }
      o.display = a.display;
      o.pluginFolder = a.plugins;
      o.trace = a.trace;
      o.viewer = a.viewer;
      o.gltf = a.gltf;
      o.saveFile = a.save;
      o.saveRecordedFile = a.saveRecorded;
      o.progress = false;
      // Relaxed order is enough: the flag announces no other data, and a read that comes slightly
      // late only delays the stop.
      o.cancelled = [&cancelled] { return cancelled.load(std::memory_order_relaxed); };
      std::string takeError;
      // The callback gets the simulation itself, which is the chance to take its records. Its
      // error goes to a local that outlives the callback and is looked at after the run returns.
      o.finished = [&](Simulation& sim, const ReportCollector& measured) {
        TakeRecords(sim, measured, *records, takeError);
      };
      RunOutcome outcome = hostsim::RunScene(a.file, a.text, o);
      // Messages are taken before the exit code is looked at, so those of a failed run are cleared
      // as well.
      records->messages = TakeMessages();
      result.exitCode = outcome.exitCode;
      result.error = outcome.error;
      // A failure to take the records turns a good run into exit code 1, but never replaces the
      // error of a run that had already failed.
      if (outcome.exitCode == 0 && !takeError.empty()) {
        result.exitCode = 1;
        result.error = a.file + ": " + takeError;
      }
      if (result.exitCode != 0) return;
      // Copied before the next line moves the report away; in the other order the warnings would
      // be read from a moved-from report.
      records->warnings = outcome.report.warnings;
      records->report = std::move(outcome.report);
      records->notes = outcome.notes;
      records->trace = std::move(outcome.traceText);
      records->written = outcome.written;
      records->timings = outcome.timings;
    } catch (const std::bad_alloc&) {
      result = {1, a.file + ": not enough memory for the run"};
    } catch (const std::exception& e) {
      result = {1, a.file + ": " + e.what()};
    }
  });
  // The GIL is held again by now, as making tuples requires. A failed run hands back None in place
  // of its partly filled records.
  if (result.exitCode != 0) return py::make_tuple(result.exitCode, result.error, py::none());
  return py::make_tuple(0, "", records);
}

// The run `hostsim run` does with no outputs, and nothing kept of it: what the benchmarks hold a
// run from Python against. (exit code, message, seconds of RunScene on the host thread).
py::tuple RunWithoutRecords(const std::string& file, const std::string& text, bool display) {
  Result result;
  // Stays 0 when the run throws before the clock is read.
  double seconds = 0;
  OnHostThread([&](const std::atomic<bool>& cancelled) {
    try {
      SetMessageEcho(false);
      RunOptions o;
      // With no files and no `finished` callback set, the run's cost is measured without the
      // taking of records.
      o.writeFiles = false;
      o.display = display;
      o.cancelled = [&cancelled] { return cancelled.load(std::memory_order_relaxed); };
      // The clock starts inside the job, so time spent in the queue or in waking the caller is not
      // counted.
      const auto started = std::chrono::steady_clock::now();
      RunOutcome outcome = hostsim::RunScene(file, text, o);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      ClearHostMessages();
      result = {outcome.exitCode, outcome.error};
    } catch (const std::exception& e) {
      result = {1, file + ": " + e.what()};
    }
  });
  return py::make_tuple(result.exitCode, result.error, seconds);
}

// (exit code, message, text): the scene in the saved form, as `hostsim run --save` writes it.
py::tuple SavedText(const std::string& file, const std::string& text, const std::string& plugins) {
  Result result;
  std::string saved;
  // The job does not look at its flag, so after Ctrl-C a load under way is finished before the
  // exception is raised.
  OnHostThread([&](const std::atomic<bool>&) {
    try {
      SetMessageEcho(false);
      // A local of the job, so the scene is made, used and destroyed on the host thread, where
      // calls to plug-ins belong.
      LoadedScene scene;
      std::string error;
      // A scene that does not load gives code 2 with the loader's message, while an exception
      // gives code 1.
      if (!scene.Load(file, text, error, plugins))
        result = {2, error};
      else
        saved = scene.SavedText();
      ClearHostMessages();
    } catch (const std::bad_alloc&) {
      result = {1, file + ": not enough memory for the scene"};
    } catch (const std::exception& e) {
      result = {1, file + ": " + e.what()};
    }
  });
  return py::make_tuple(result.exitCode, result.error, saved);
}

// The scene file's own checks, without the plug-ins: an empty message when it reads.
std::string CheckScene(const std::string& file, const std::string& text) {
  // The parse runs on the calling thread. It can do so without the GIL because it works on C++
  // strings and touches no Python object.
  py::gil_scoped_release nogil;
  SceneData data;
  std::string error;
  try {
    if (!ParseScene(file, text, data, error)) return error;
  } catch (const std::bad_alloc&) {
    return file + ": not enough memory for the scene";
  }
  return {};
}

// IfStarted keeps exit from starting a thread merely to stop it, and gives null in a forked child
// that has none. The GIL is released because Stop blocks until the job under way ends, and other
// Python threads may need to run meanwhile.
void Shutdown() {
  if (HostThread* host = HostThread::IfStarted()) {
    py::gil_scoped_release nogil;
    host->Stop();
  }
}

// ---------------------------------------------------------------- the records as arrays

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The records' arrays are views or results, never to be written through.
void MakeReadOnly(py::array& a) {
  // Clears the flag in the numpy array object itself, so Python code that assigns to an element
  // gets an error.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
}

// A read-only array over memory that `owner` keeps.
template <typename T>
py::array View(const T* data, std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides,
               py::handle owner) {
  // Giving pybind11 an owner makes the array refer to `data` instead of copying it, and the
  // array's reference to the owner keeps that memory alive. Strides are in bytes.
  py::array a(py::dtype::of<T>(), std::move(shape), std::move(strides), data, owner);
  MakeReadOnly(a);
  return a;
}

// Shows the records in place, which works because they lie frame after frame and agent after
// agent. With 5 agents a frame is 60 bytes, so agent 3 of frame 2 starts at byte 2 * 60 + 3 * 12 =
// 156. The assertion guards the 12 and the 4 in the strides.
py::array AgentPoints(const Records& r, const std::vector<Point3>& points, py::handle self) {
  const py::ssize_t frames = r->FrameCount(), agents = r->AgentCount();
  static_assert(sizeof(Point3) == 3 * sizeof(float), "a point is three floats");
  return View(reinterpret_cast<const float*>(points.data()), {frames, agents, 3},
              {agents * 12, 12, 4}, self);
}

// Nodes k..k+count-1 that are agents a..a+count-1: copied as one block a frame.
struct AgentSpan {
  std::size_t node = 0, agent = 0, count = 0;
};

// Joins neighbouring nodes into runs so that NodePoints can copy blocks. For nodeAgent {0, 1, -1,
// 2, 3} it gives {node 0, agent 0, count 2} and {node 3, agent 2, count 2}: the node without an
// agent breaks the run.
std::vector<AgentSpan> AgentSpans(const RunRecords& r) {
  std::vector<AgentSpan> spans;
  for (std::size_t k = 0; k < r.nodeAgent.size(); ++k) {
    const int agent = r.nodeAgent[k];
    if (agent < 0) continue;
    // Both the node and the agent must follow on directly. Nodes whose agents are 1, 0 make two
    // spans, since one block would swap their records.
    if (!spans.empty() && spans.back().node + spans.back().count == k &&
        spans.back().agent + spans.back().count == static_cast<std::size_t>(agent)) {
      ++spans.back().count;
    } else {
      spans.push_back({k, static_cast<std::size_t>(agent), 1});
    }
  }
  return spans;
}

// Per frame and node: a point from the agents' records, the node's own track (with
// `plainToo`), or NaN.
py::array NodePoints(const Records& r, const std::vector<Point3>& points, bool plainToo,
                     py::handle self) {
  // The usual copy is skipped when the two orders agree; only in this case does the array need
  // `self` to keep its memory alive.
  if (r->NodesAreAgents()) return AgentPoints(r, points, self);
  const py::ssize_t frames = r->FrameCount(), nodes = r->nodeNames.size();
  const std::size_t agents = r->AgentCount();
  py::array_t<float> a({frames, nodes, py::ssize_t{3}});
  // The array is made and its pointer fetched while the GIL is held; the loop below then uses only
  // raw memory and C++ vectors.
  Point3* out = reinterpret_cast<Point3*>(a.mutable_data());
  {
    py::gil_scoped_release nogil;
    const std::vector<AgentSpan> spans = AgentSpans(*r);
    // `out` moves on by one row of nodes a frame, so both loops inside index it by node alone.
    // Agents need no check of their last frame, because TakeRecords has already put NaN past it.
    for (py::ssize_t f = 0; f < frames; ++f, out += nodes) {
      for (const AgentSpan& s : spans)
        std::memcpy(out + s.node, points.data() + f * agents + s.agent, s.count * sizeof(Point3));
      for (py::ssize_t k = 0; k < nodes; ++k) {
        if (r->nodeAgent[k] >= 0) continue;
        const std::vector<Point3>& track = r->nodePositions[k];
        // The track may be shorter than the run, and the node may have ended earlier, so both
        // limits are tested before track[f] is read. Velocities pass `plainToo` as false, which
        // leaves NaN for nodes the run does not move.
        const bool known = plainToo && f < static_cast<py::ssize_t>(track.size()) &&
                           r->firstFrame + f <= r->nodeLastFrame[k];
        out[k] = known ? track[f] : Point3(kNaN, kNaN, kNaN);
      }
    }
  }
  // Done last, since mutable_data refuses an array that is already read-only.
  MakeReadOnly(a);
  return a;
}

// Worked out anew at each request, row by row in the order of `out`. Nodes without an agent have
// no recorded velocity and get NaN.
py::array Speeds(const Records& r) {
  const py::ssize_t frames = r->FrameCount(), nodes = r->nodeNames.size();
  const std::size_t agents = r->AgentCount();
  py::array_t<float> a({frames, nodes});
  float* out = a.mutable_data();
  {
    py::gil_scoped_release nogil;
    for (py::ssize_t f = 0; f < frames; ++f) {
      for (py::ssize_t k = 0; k < nodes; ++k) {
        const int agent = r->nodeAgent[k];
        // The CSV's speed column: the velocity's single-precision length.
        *out++ = agent >= 0 ? Length(r->velocities[f * agents + agent]) : kNaN;
      }
    }
  }
  MakeReadOnly(a);
  return a;
}

// Compares run frames and not row numbers: with firstFrame 10 and a last frame of 12, rows 0 to 2
// are true. A node that has no rows ends before firstFrame and is false throughout.
py::array Alive(const Records& r) {
  const py::ssize_t frames = r->FrameCount(), nodes = r->nodeNames.size();
  py::array_t<bool> a({frames, nodes});
  bool* out = a.mutable_data();
  for (py::ssize_t f = 0; f < frames; ++f)
    for (py::ssize_t k = 0; k < nodes; ++k) *out++ = r->firstFrame + f <= r->nodeLastFrame[k];
  MakeReadOnly(a);
  return a;
}

}  // namespace
}  // namespace hostsim::python

PYBIND11_MODULE(_hostsim, m) {
  using namespace hostsim::python;
  m.doc() =
      "The stand-in host's runs, for the hostsim package (use `import hostsim`, not this module).";

  // Held by shared_ptr, so py::cast(r) in the array properties finds the Python object that
  // already exists, and each view keeps that object, and with it the records, alive.
  py::class_<RunRecords, Records>(m, "Records",
                                  "What a finished run recorded; see hostsim.Run for the fields.")
      .def_property_readonly("first_frame", [](const RunRecords& r) { return r.firstFrame; })
      .def_property_readonly("last_frame", [](const RunRecords& r) { return r.lastFrame; })
      .def_property_readonly("node_names", [](const RunRecords& r) { return r.nodeNames; })
      .def_property_readonly("node_agents", [](const RunRecords& r) { return r.nodeAgent; })
      .def_property_readonly("agent_names", [](const RunRecords& r) { return r.agentNames; })
      .def_property_readonly(
          "agent_positions",
          [](const Records& r) { return AgentPoints(r, r->positions, py::cast(r)); })
      .def_property_readonly(
          "agent_velocities",
          [](const Records& r) { return AgentPoints(r, r->velocities, py::cast(r)); })
      .def_property_readonly(
          "positions",
          [](const Records& r) { return NodePoints(r, r->positions, true, py::cast(r)); })
      .def_property_readonly(
          "velocities",
          [](const Records& r) { return NodePoints(r, r->velocities, false, py::cast(r)); })
      .def_property_readonly("speed", [](const Records& r) { return Speeds(r); })
      .def_property_readonly("alive", [](const Records& r) { return Alive(r); })
      .def_property_readonly(
          "distances",
          [](const Records& r) {
            const py::ssize_t pairs = r->pairAgent.size();
            // The measured range can miss the run's frames altogether: first 5 and last 3 would
            // give -1, which is held at 0.
            const py::ssize_t frames = std::max(0, r->distanceLast - r->distanceFirst + 1);
            // With no distances there is nothing to view, so a new array carries just the shape,
            // such as (0, pairs). The conversion to py::array gives both returns of the lambda one
            // type.
            if (r->distances.empty()) return py::array(py::array_t<float>({frames, pairs}));
            // A row is one frame: with 3 pairs, pair 2 of frame row 4 starts at byte 4 * 12 + 2 *
            // 4 = 56.
            return View(r->distances.data(), {frames, pairs}, {pairs * 4, 4}, py::cast(r));
          })
      .def_property_readonly("pair_agents", [](const RunRecords& r) { return r.pairAgent; })
      .def_property_readonly("pair_behaviors", [](const RunRecords& r) { return r.pairBehavior; })
      .def_property_readonly("pair_kinds", [](const RunRecords& r) { return r.pairKind; })
      // Made while holding the GIL, so that two threads asking at once make it once.
      .def_property_readonly("report_json",
                             [](RunRecords& r) {
                               // Stored in the records, which is why this property takes them
                               // non-const; later requests return the stored text.
                               if (r.reportJson.empty()) r.reportJson = ReportJson(r.report);
                               return r.reportJson;
                             })
      .def_property_readonly("warnings", [](const RunRecords& r) { return r.warnings; })
      .def_property_readonly("notes", [](const RunRecords& r) { return r.notes; })
      .def_property_readonly("messages", [](const RunRecords& r) { return r.messages; })
      .def_property_readonly("trace", [](const RunRecords& r) { return r.trace; })
      .def_property_readonly("written", [](const RunRecords& r) { return r.written; })
      .def_property_readonly("timings", [](const RunRecords& r) { return r.timings; });

  // None for `frames` or `out` arrives as an empty optional, which RunScene reads as no frame
  // limit and no files.
  m.def(
      "run_scene",
      [](const std::string& file, const std::string& text,
         std::optional<std::pair<int, int>> frames, bool display, const std::string& plugins,
         bool trace, std::optional<std::string> out, bool viewer, bool gltf,
         const std::string& save, const std::string& saveRecorded) {
        RunArgs a;
        a.file = file;
        a.text = text;
        a.frames = frames;
        a.display = display;
        a.plugins = plugins;
        a.trace = trace;
        a.out = std::move(out);
        a.viewer = viewer;
        a.gltf = gltf;
        a.save = save;
        a.saveRecorded = saveRecorded;
        return RunScene(a);
      },
      py::arg("file"), py::arg("text"), py::arg("frames") = py::none(), py::arg("display") = true,
      py::arg("plugins") = "", py::arg("trace") = false, py::arg("out") = py::none(),
      py::arg("viewer") = true, py::arg("gltf") = false, py::arg("save") = "",
      py::arg("save_recorded") = "",
      "Runs the scene text (`file` names it in messages) on the host thread; returns (exit code, "
      "message, Records or None).");
  m.def("saved_text", &SavedText, py::arg("file"), py::arg("text"), py::arg("plugins") = "",
        "The scene in the saved form, as `hostsim run --save` writes it: (exit code, message, "
        "text).");
  m.def("run_without_records", &RunWithoutRecords, py::arg("file"), py::arg("text"),
        py::arg("display") = true,
        "The same run as run_scene with no outputs and nothing kept, for the benchmarks: (exit "
        "code, message, seconds on the host thread).");
  m.def("check_scene", &CheckScene, py::arg("file"), py::arg("text"),
        "The scene file's own checks (no plug-ins): an empty string, or the message.");
  m.def("default_plugin_folder", &hostsim::DefaultPluginFolder,
        "The build's folder of behavior plug-ins.");
  m.def("shutdown", &Shutdown,
        "Cancels the host thread's jobs and waits for the one under way (at exit).");
}
