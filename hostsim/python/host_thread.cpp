// The module's host thread: a queue of jobs done one at a time.
#include "hostsim/python/host_thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace hostsim::python {

namespace {
// Never destroyed: a joinable thread must not meet its destructor at exit. Callers hold the GIL,
// so two of them never make it at once.
HostThread* started = nullptr;
}  // namespace

HostThread& HostThread::Get() {
  if (!started || started->owner_ != ::getpid()) started = new HostThread();
  return *started;
}

HostThread* HostThread::IfStarted() {
  return started && started->owner_ == ::getpid() ? started : nullptr;
}

HostThread::HostThread() : owner_(::getpid()) {
  // Ctrl-C and SIGTERM go to Python's threads, which turn them into exceptions; the plug-ins'
  // thread (and the output threads it starts, which inherit its mask) never takes them.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread_ = std::thread([this] { Loop(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::shared_ptr<HostThread::Job> HostThread::Submit(
    std::function<void(const std::atomic<bool>&)> work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  std::lock_guard<std::mutex> hold(lock_);
  if (stopping_) job->cancelled = true;
  queue_.push_back(job);
  changed_.notify_all();
  return job;
}

bool HostThread::Wait(const Job& job, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, timeout, [&] { return job.done; });
}

void HostThread::Cancel(const std::shared_ptr<Job>& job) {
  std::lock_guard<std::mutex> hold(lock_);
  job->cancelled = true;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (*it != job) continue;
    queue_.erase(it);
    job->done = true;
    changed_.notify_all();
    return;
  }
}

void HostThread::Stop() {
  std::unique_lock<std::mutex> hold(lock_);
  stopping_ = true;
  for (const auto& job : queue_) job->cancelled = true;
  if (current_) current_->cancelled = true;
  changed_.wait(hold, [&] { return !current_; });
}

void HostThread::Loop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return !queue_.empty(); });
      job = queue_.front();
      queue_.pop_front();
      current_ = job;
    }
    // A job cancelled while it waited still runs: it sees the flag at once and says so. Jobs keep
    // their own failures; nothing may end this thread.
    try {
      job->work(job->cancelled);
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      job->done = true;
      current_.reset();
    }
    changed_.notify_all();
  }
}

}  // namespace hostsim::python
