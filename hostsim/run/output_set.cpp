// The all-or-nothing set of a run's outputs: temporaries, the commit and its undo, the manifest,
// and the removal of temporaries on a signal or by the next run.
#include "output_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <streambuf>

#include "digest.h"

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// Marks in the names of temporaries and of old files kept during a commit:
// ".NAME.tmp-hostsim-PID-N" and ".NAME.old-hostsim-PID-N", beside NAME.
constexpr const char* kTempMark = ".tmp-hostsim-";
constexpr const char* kOldMark = ".old-hostsim-";

std::string Reason(int err) { return std::strerror(err); }

// ---------------------------------------------------------------- removal on a signal

// Paths to unlink when the process ends on a signal. The handler only walks
// the list and reads its atomics; nodes are never freed, only emptied.
struct PendingPath {
  std::atomic<char*> path{nullptr};
  PendingPath* next = nullptr;
};
std::atomic<PendingPath*> pendingHead{nullptr};

struct SavedAction {
  int signal;
  struct sigaction previous;
  bool installed;
};
SavedAction savedActions[] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};

void OnSignal(int sig) {
  for (PendingPath* p = pendingHead.load(); p; p = p->next) {
    if (char* path = p->path.load()) ::unlink(path);
  }
  // End the way the signal would have ended the process without us.
  for (SavedAction& s : savedActions) {
    if (s.signal == sig) ::sigaction(sig, &s.previous, nullptr);
  }
  ::raise(sig);
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (SavedAction& s : savedActions) {
    struct sigaction current {};
    ::sigaction(s.signal, nullptr, &current);
    // A signal the caller ignores (a background job's SIGINT) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction mine {};
    mine.sa_handler = OnSignal;
    sigemptyset(&mine.sa_mask);
    for (SavedAction& other : savedActions) sigaddset(&mine.sa_mask, other.signal);
    s.previous = current;
    s.installed = ::sigaction(s.signal, &mine, nullptr) == 0;
  }
}

PendingPath* Register(const std::string& path) {
  InstallHandlers();
  char* copy = ::strdup(path.c_str());
  for (PendingPath* p = pendingHead.load(); p; p = p->next) {
    char* expected = nullptr;
    if (p->path.compare_exchange_strong(expected, copy)) return p;
  }
  auto* node = new PendingPath;
  node->path.store(copy);
  node->next = pendingHead.load();
  pendingHead.store(node);
  return node;
}

void Unregister(PendingPath*& slot) {
  if (!slot) return;
  ::free(slot->path.exchange(nullptr));
  slot = nullptr;
}

// SIGINT and SIGTERM wait while the renames of a commit go on.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// ---------------------------------------------------------------- writing

// Writes to a file descriptor, keeping the first error, the size and the digest.
class FileSink : public std::streambuf {
 public:
  explicit FileSink(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Flushes and closes; false with the reason of the first failure.
  bool Close(std::string& why) {
    Drain();
    if (fd_ >= 0) {
      if (::close(fd_) != 0 && error_ == 0) error_ = errno;
      fd_ = -1;
    }
    if (error_ != 0) why = Reason(error_);
    return error_ == 0;
  }
  std::uint64_t Bytes() const { return bytes_; }
  std::string Digest() { return hash_.HexDigest(); }

 protected:
  int_type overflow(int_type ch) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const char* p = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + sizeof buffer_);
    if (error_ != 0) return false;
    hash_.Update(p, left);
    bytes_ += left;
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  int error_ = 0;
  std::uint64_t bytes_ = 0;
  Digest64 hash_;
  char buffer_[1 << 16];
};

// A path as the file system resolves it, so that two spellings of one file compare equal.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::absolute(path, ec).lexically_normal();
  return p.string();
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Keeps the file at `path` under `backup`: a second name while the new file goes in, or, where
// the file system has no hard links, the file moved aside.
bool KeepOld(const std::string& path, const std::string& backup, bool& moved, int& err) {
  moved = false;
  if (::link(path.c_str(), backup.c_str()) == 0) return true;
  if (::rename(path.c_str(), backup.c_str()) == 0) {
    moved = true;
    return true;
  }
  err = errno;
  return false;
}

std::string NewRunId() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::random_device random;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(random()));
  return std::string(stamp) + "-" + std::to_string(::getpid()) + "-" + tail;
}

}  // namespace

struct OutputSet::Entry {
  std::string finalPath, resolved, tempPath, backupPath;
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<std::ostream> stream;
  PendingPath* pending = nullptr;
  std::uint64_t bytes = 0;
  std::string digest;
  bool hadOld = false, oldMoved = false;
};

OutputSet::OutputSet() : runId_(NewRunId()) {}

OutputSet::~OutputSet() { Discard(); }

bool OutputSet::MakeFolder(const std::string& folder, std::string& error) {
  std::vector<std::string> missing;
  std::error_code ec;
  fs::path start = fs::absolute(folder, ec).lexically_normal();
  if (!start.has_filename()) start = start.parent_path();
  for (fs::path p = start; !ec && !p.empty() && !Exists(p.string()); p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  if (ec) {
    error = "cannot make the folder " + folder + ": " + ec.message();
    return false;
  }
  madeFolders_.insert(madeFolders_.end(), missing.rbegin(), missing.rend());
  return true;
}

OutputSet::Entry* OutputSet::Add(const std::string& finalPath, std::string& error) {
  auto e = std::make_unique<Entry>();
  e->finalPath = finalPath;
  e->resolved = Resolved(finalPath);
  for (const auto& other : entries_) {
    if (other->resolved == e->resolved) {
      error = "cannot write " + finalPath + ": the run writes another of its outputs there (" +
              other->finalPath + ")";
      return nullptr;
    }
  }
  if (!manifestPath_.empty() && Resolved(manifestPath_) == e->resolved) {
    error = "cannot write " + finalPath + ": the run writes its manifest there";
    return nullptr;
  }
  if (IsFolder(finalPath)) {
    error = "cannot write " + finalPath + ": " + Reason(EISDIR);
    return nullptr;
  }
  const fs::path final(finalPath);
  const fs::path folder = final.parent_path();
  const std::string folderText = folder.empty() ? "." : folder.string();
  bool cleaned = false;
  for (const std::string& f : cleanedFolders_) cleaned = cleaned || f == Resolved(folderText);
  if (!cleaned) {
    RemoveStaleOutputs(folderText);
    cleanedFolders_.push_back(Resolved(folderText));
  }
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter_++);
  const std::string hidden = "." + final.filename().string();
  e->tempPath = (folder / (hidden + kTempMark + tag)).string();
  e->backupPath = (folder / (hidden + kOldMark + tag)).string();
  // Registered before it exists, so that a signal right after the open still removes it.
  e->pending = Register(e->tempPath);
  const int fd = ::open(e->tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    Unregister(e->pending);
    error = "cannot write " + finalPath + ": " + Reason(err);
    return nullptr;
  }
  e->sink = std::make_unique<FileSink>(fd);
  e->stream = std::make_unique<std::ostream>(e->sink.get());
  entries_.push_back(std::move(e));
  return entries_.back().get();
}

std::ostream* OutputSet::Open(const std::string& finalPath, std::string& error) {
  Entry* e = Add(finalPath, error);
  return e ? e->stream.get() : nullptr;
}

bool OutputSet::Write(const std::string& finalPath, const std::string& content,
                      std::string& error) {
  std::ostream* s = Open(finalPath, error);
  if (!s) return false;
  s->write(content.data(), static_cast<std::streamsize>(content.size()));
  return true;
}

std::string OutputSet::ManifestText(const std::string& path) const {
  const fs::path folder = fs::path(Resolved(path)).parent_path();
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& e : entries_) {
    const fs::path resolved(e->resolved);
    // Files beside the manifest by their names, others by their full paths.
    const std::string name =
        resolved.parent_path() == folder ? resolved.filename().string() : e->resolved;
    files.push_back({{"path", name}, {"run", runId_}, {"bytes", e->bytes}, {"xxh3", e->digest}});
  }
  nlohmann::ordered_json manifest = {{"run", runId_}, {"files", files}};
  return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool OutputSet::Commit(std::vector<std::string>& written, std::string& error) {
  // Everything written out, and every target checked, before the first rename.
  for (auto& e : entries_) {
    e->stream->flush();
    std::string why;
    if (!e->sink->Close(why)) {
      error = "cannot write " + e->finalPath + ": " + why;
      Discard();
      return false;
    }
    e->bytes = e->sink->Bytes();
    e->digest = e->sink->Digest();
  }
  Entry* manifest = nullptr;
  if (!manifestPath_.empty()) {
    const std::string path = manifestPath_;
    manifestPath_.clear();  // so that Add does not take the manifest for a clash with itself
    const std::string text = ManifestText(path);
    manifest = Add(path, error);
    manifestPath_ = path;
    if (!manifest) {
      Discard();
      return false;
    }
    manifest->stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    std::string why;
    if (!manifest->sink->Close(why)) {
      error = "cannot write " + path + ": " + why;
      Discard();
      return false;
    }
  }
  for (auto& e : entries_) {
    if (IsFolder(e->finalPath)) {
      error = "cannot write " + e->finalPath + ": " + Reason(EISDIR);
      Discard();
      return false;
    }
  }

  const SignalsHeld held;
  // A manifest of an earlier run goes first: it must not vouch for a mix.
  bool manifestMoved = false;
  if (manifest && Exists(manifest->finalPath)) {
    if (beforeRename) beforeRename(manifest->finalPath);
    if (::rename(manifest->finalPath.c_str(), manifest->backupPath.c_str()) != 0) {
      error = "cannot write " + manifest->finalPath + ": " + Reason(errno);
      Discard();
      return false;
    }
    manifestMoved = true;
  }
  // The outputs, each keeping its old file until the set is in place; the manifest last.
  size_t renamed = 0;
  for (auto& e : entries_) {
    int err = 0;
    if (e.get() != manifest && Exists(e->finalPath)) {
      if (!KeepOld(e->finalPath, e->backupPath, e->oldMoved, err)) {
        error = "cannot write " + e->finalPath + ": " + Reason(err);
        Undo(renamed, manifestMoved);
        return false;
      }
      e->hadOld = true;
    }
    if (beforeRename) beforeRename(e->finalPath);
    if (::rename(e->tempPath.c_str(), e->finalPath.c_str()) != 0) {
      err = errno;
      error = "cannot write " + e->finalPath + ": " + Reason(err);
      // This entry's own old file is put back with the others.
      if (e->hadOld) {
        if (e->oldMoved)
          ::rename(e->backupPath.c_str(), e->finalPath.c_str());
        else
          ::unlink(e->backupPath.c_str());
        e->hadOld = false;
      }
      Undo(renamed, manifestMoved);
      return false;
    }
    Unregister(e->pending);
    ++renamed;
  }
  for (auto& e : entries_) {
    if (e->hadOld) ::unlink(e->backupPath.c_str());
    written.push_back(e->finalPath);
  }
  if (manifestMoved) ::unlink(manifest->backupPath.c_str());
  entries_.clear();
  madeFolders_.clear();
  return true;
}

void OutputSet::Undo(size_t renamed, bool manifestMoved) {
  for (size_t i = renamed; i-- > 0;) {
    Entry& e = *entries_[i];
    if (e.hadOld) {
      // The kept file goes back under its name, replacing the new one.
      ::rename(e.backupPath.c_str(), e.finalPath.c_str());
    } else {
      ::unlink(e.finalPath.c_str());
    }
  }
  if (manifestMoved && !entries_.empty()) {
    // The manifest is the last entry.
    Entry& m = *entries_.back();
    ::rename(m.backupPath.c_str(), m.finalPath.c_str());
  }
  Discard();
}

void OutputSet::Discard() {
  for (auto& e : entries_) {
    e->stream.reset();
    e->sink.reset();
    ::unlink(e->tempPath.c_str());
    Unregister(e->pending);
  }
  entries_.clear();
  for (size_t i = madeFolders_.size(); i-- > 0;) {
    std::error_code ec;
    if (fs::is_empty(madeFolders_[i], ec) && !ec) fs::remove(madeFolders_[i], ec);
  }
  madeFolders_.clear();
}

void RemoveStaleOutputs(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != '.') continue;
    size_t at = name.rfind(kTempMark);
    size_t markLength = std::strlen(kTempMark);
    if (at == std::string::npos) {
      at = name.rfind(kOldMark);
      markLength = std::strlen(kOldMark);
    }
    if (at == std::string::npos || at == 0) continue;
    // PID-N after the mark, digits only.
    const std::string tag = name.substr(at + markLength);
    const size_t dash = tag.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == tag.size()) continue;
    if (tag.find_first_not_of("0123456789-") != std::string::npos ||
        tag.find('-', dash + 1) != std::string::npos)
      continue;
    const long pid = std::strtol(tag.substr(0, dash).c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    // A set of a process that still runs is its own business.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

}  // namespace hostsim
