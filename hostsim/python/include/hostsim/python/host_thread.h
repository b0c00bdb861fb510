// The one thread of a Python process that calls the plug-ins. They keep
// static data and expect every call on one thread, while a Python program may
// ask from any of its threads; so every job of the module (a run, a scene's
// saved form) is handed to this thread and done there, one after another in
// the order asked. The thread that asked waits without holding the GIL, and
// may cancel its job (Ctrl-C): the job reads the flag once a frame.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace hostsim::python {

class HostThread {
 public:
  struct Job {
    std::function<void(const std::atomic<bool>& cancelled)> work;
    std::atomic<bool> cancelled{false};
    bool done = false;  // guarded by the thread's lock
  };

  // The process's host thread, started on first use (anew in a forked child, which has none).
  static HostThread& Get();
  // The same, or null when this process has not started it.
  static HostThread* IfStarted();

  // Queues `work`; it runs after the jobs queued before it.
  std::shared_ptr<Job> Submit(std::function<void(const std::atomic<bool>&)> work);
  // Waits at most `timeout` for `job` to be done; true when it is.
  bool Wait(const Job& job, std::chrono::milliseconds timeout);
  // Cancels `job`: one still queued is taken out (done at once, its work never run); the one
  // under way sees its flag at its next frame.
  void Cancel(const std::shared_ptr<Job>& job);
  // Cancels every job and waits for the one under way, so that nothing calls a plug-in while
  // the process ends. Jobs submitted afterwards are cancelled from the start.
  void Stop();

 private:
  HostThread();
  void Loop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Job> current_;
  bool stopping_ = false;
  pid_t owner_ = 0;  // the process that started the thread
  std::thread thread_;
};

}  // namespace hostsim::python
