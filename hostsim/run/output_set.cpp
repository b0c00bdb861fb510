// The all-or-nothing set of a run's outputs: temporaries, the commit and its undo, the manifest,
// and the removal of temporaries on a signal or by the next run.
#include "output_set.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "hostsim/run/output_target.h"

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// Marks in the names of temporaries and of old files kept during a commit:
// ".NAME.tmp-hostsim-PID-N" and ".NAME.old-hostsim-PID-N", beside NAME.
constexpr const char* kTempMark = ".tmp-hostsim-";
constexpr const char* kOldMark = ".old-hostsim-";
// The lock of an output folder, held while a set writes into it; it names the run that holds it.
constexpr const char* kLockName = ".hostsim-lock";

std::string Reason(int err) { return std::strerror(err); }

// ---------------------------------------------------------------- removal on a signal

}  // namespace

// Paths to remove when the process ends on a signal: files, and folders (their paths end in
// '/') that go when they are empty. The handler only walks the list and reads its atomics;
// nodes are never freed, only emptied.
struct PendingPath {
  std::atomic<char*> path{nullptr};
  PendingPath* next = nullptr;
};

namespace {

std::atomic<PendingPath*> pendingHead{nullptr};

// The signals that end a process unless it handles them: the terminal's (SIGINT, SIGQUIT), its
// hang-up (SIGHUP) and the polite kill (SIGTERM).
struct SavedAction {
  int signal;
  struct sigaction previous;
  bool installed;
};
SavedAction savedActions[] = {
    {SIGINT, {}, false}, {SIGTERM, {}, false}, {SIGHUP, {}, false}, {SIGQUIT, {}, false}};

void OnSignal(int sig) {
  RemovePendingOutputs();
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
  // A file that grows past the size limit fails its write, which the run reports, rather than
  // ending the process with its temporaries left.
  struct sigaction fileSize {};
  if (::sigaction(SIGXFSZ, nullptr, &fileSize) == 0 && fileSize.sa_handler == SIG_DFL)
    std::signal(SIGXFSZ, SIG_IGN);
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

// Those signals wait while the renames of a commit go on.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const SavedAction& s : savedActions) sigaddset(&set, s.signal);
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
  int Error() const { return error_; }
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

// An absolute path as the file system resolves it, so that two spellings of one file compare
// equal.
std::string Resolved(const std::string& absolute) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(absolute, ec);
  if (ec) p = fs::path(absolute).lexically_normal();
  return p.string();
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

// The longest name a file of `folder` may have.
std::size_t NameMax(const std::string& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// `name` cut to at most `bytes` bytes, at the start of a UTF-8 character.
std::string Cut(const std::string& name, std::size_t bytes) {
  if (name.size() <= bytes) return name;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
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
  // The final path as given (for messages and the list of files written), and the same made
  // absolute and followed through links: where the file goes, so that a link at the final name
  // stays and the file it leads to is replaced.
  std::string finalPath, path, tempPath, backupPath;
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<std::ostream> stream;
  PendingPath* pending = nullptr;
  std::uint64_t bytes = 0;
  std::string digest;
  bool hadOld = false, oldMoved = false;
};

struct OutputSet::HeldLock {
  int fd = -1;
  std::string path;
  PendingPath* pending = nullptr;
};

OutputSet::OutputSet() : runId_(NewRunId()) {
  std::error_code ec;
  base_ = fs::current_path(ec).string();  // empty when the working folder is gone
}

std::string OutputSet::Absolute(const std::string& path) const {
  if (path.empty() || path.front() == '/' || base_.empty()) return path;
  return (fs::path(base_) / path).string();
}

OutputSet::~OutputSet() { Discard(); }

bool OutputSet::MakeFolder(const std::string& folder, std::string& error) {
  std::vector<std::string> missing;
  std::error_code ec;
  const std::string where = Absolute(folder);
  fs::path start = fs::path(where).lexically_normal();
  if (!start.has_filename()) start = start.parent_path();
  for (fs::path p = start; !p.empty() && !Exists(p.string()); p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  fs::create_directories(where, ec);
  if (ec) {
    error = "cannot make the folder " + folder + ": " + ec.message();
    return false;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    madeFolders_.push_back(*it);
    madeFolderSlots_.push_back(Register(*it + "/"));
  }
  return true;
}

std::string OutputSet::TargetError(const std::string& finalPath, const std::string& resolved,
                                   const std::vector<Target>& earlier) const {
  for (const Target& other : earlier) {
    if (other.resolved == resolved)
      return "cannot write " + finalPath + ": the run writes another of its outputs there (" +
             other.finalPath + ")";
  }
  if (!manifestPath_.empty() && Resolved(Absolute(manifestPath_)) == resolved)
    return "cannot write " + finalPath + ": the run writes its manifest there";
  return KindError(finalPath);
}

std::string OutputSet::KindError(const std::string& finalPath) const {
  const OutputTarget target = LookAtTarget(Absolute(finalPath));
  if (target.kind == OutputTarget::kFolder)
    return "cannot write " + finalPath + ": " + Reason(EISDIR);
  if (target.kind != OutputTarget::kNone && target.kind != OutputTarget::kFile)
    return "cannot write " + finalPath + ": it is " + target.what +
           "; the run's own outputs go in as files";
  return {};
}

bool OutputSet::CheckTargets(const std::vector<std::string>& finalPaths, std::string& error) const {
  std::vector<Target> earlier;
  for (const std::string& path : finalPaths) {
    const std::string resolved = Resolved(Absolute(path));
    error = TargetError(path, resolved, earlier);
    if (!error.empty()) return false;
    earlier.push_back({path, resolved});
  }
  if (!manifestPath_.empty()) error = KindError(manifestPath_);
  return error.empty();
}

bool OutputSet::LockFolder(const std::string& folder, std::string& error) {
  if (lock_) return true;
  const std::string path = (fs::path(Absolute(folder)) / kLockName).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error = "cannot write into " + folder + ": " + Reason(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      char holder[128] = {};
      const ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
      ::close(fd);
      if (err != EWOULDBLOCK) {
        error = "cannot write into " + folder + ": " + Reason(err);
        return false;
      }
      std::string run(holder, n > 0 ? static_cast<size_t>(n) : 0);
      while (!run.empty() && (run.back() == '\n' || run.back() == '\0')) run.pop_back();
      // The run's identifier holds its process id between its first two dashes.
      const size_t dash = run.find('-'), next = run.find('-', dash + 1);
      const std::string pid = dash != std::string::npos && next != std::string::npos
                                  ? " (process " + run.substr(dash + 1, next - dash - 1) + ")"
                                  : std::string();
      error = "cannot write into " + folder + ": " +
              (run.empty() ? std::string("another run writes there now")
                           : "run " + run + pid + " writes there now");
      return false;
    }
    // Its last holder removes the file as it lets go: a lock on a file no longer at that name
    // guards nothing, and is taken again.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    const std::string text = runId_ + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      error = "cannot write into " + folder + ": " + Reason(errno);
      ::close(fd);
      return false;
    }
    lock_ = std::make_unique<HeldLock>();
    lock_->fd = fd;
    lock_->path = path;
    lock_->pending = Register(path);
    return true;
  }
  error = "cannot write into " + folder + ": its lock keeps being taken away";
  return false;
}

void OutputSet::Unlock() {
  if (!lock_) return;
  // Removed while still held, so that whoever opens the name next finds no stale lock.
  ::unlink(lock_->path.c_str());
  ::close(lock_->fd);
  Unregister(lock_->pending);
  lock_.reset();
}

OutputSet::Entry* OutputSet::Add(const std::string& finalPath, std::string& error) {
  auto e = std::make_unique<Entry>();
  e->finalPath = finalPath;
  e->path = Resolved(Absolute(finalPath));
  std::vector<Target> earlier;
  for (const auto& other : entries_) earlier.push_back({other->finalPath, other->path});
  error = TargetError(finalPath, e->path, earlier);
  if (!error.empty()) return nullptr;
  const fs::path final(e->path);
  const fs::path folder = final.parent_path();
  const std::string folderText = folder.empty() ? "." : folder.string();
  const std::string folderResolved = Resolved(folderText);
  bool cleaned = false;
  for (const std::string& f : cleanedFolders_) cleaned = cleaned || f == folderResolved;
  if (!cleaned) {
    RemoveStaleOutputs(folderText);
    cleanedFolders_.push_back(folderResolved);
  }
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter_++);
  // The final name may fill the folder's limit; its temporary and its kept old file take as much
  // of it as fits beside their marks (both marks are as long).
  const std::size_t room = NameMax(folderText) - 1 - std::strlen(kTempMark) - tag.size();
  const std::string hidden = "." + Cut(final.filename().string(), room);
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

std::string OutputSet::WriteError(const std::string& finalPath) const {
  for (const auto& e : entries_) {
    if (e->finalPath == finalPath && e->sink && e->sink->Error() != 0)
      return "cannot write " + finalPath + ": " + Reason(e->sink->Error());
  }
  return {};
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

namespace {

// A JSON string, as the library writes it (invalid UTF-8 replaced). A string value has no tree
// whose undoing allocates (as an array's does), on the way out of a failure too.
std::string JsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string OutputSet::ManifestText(const std::string& path) const {
  const fs::path folder = fs::path(Resolved(Absolute(path))).parent_path();
  const std::string run = JsonString(runId_);
  // Written out by hand in the library's layout (two spaces a level).
  std::string text = "{\n  \"run\": " + run + ",\n  \"files\": [";
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = *entries_[i];
    const fs::path where(e.path);
    // Files beside the manifest by their names, others by their full paths.
    const std::string name = where.parent_path() == folder ? where.filename().string() : e.path;
    text += (i ? ",\n    {\n" : "\n    {\n");
    text += "      \"path\": " + JsonString(name) + ",\n";
    text += "      \"run\": " + run + ",\n";
    text += "      \"bytes\": " + std::to_string(e.bytes) + ",\n";
    text += "      \"xxh3\": " + JsonString(e.digest) + "\n    }";
  }
  text += entries_.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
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
  // What stands at the final names may have changed during the run.
  for (auto& e : entries_) {
    error = KindError(e->finalPath);
    if (!error.empty()) {
      Discard();
      return false;
    }
  }

  // Nothing from here on allocates but this: a failure now could not be undone.
  written.reserve(written.size() + entries_.size());
  const SignalsHeld held;
  // A manifest of an earlier run goes first: it must not vouch for a mix.
  bool manifestMoved = false;
  if (manifest && Exists(manifest->path)) {
    if (beforeRename) beforeRename(manifest->finalPath);
    if (::rename(manifest->path.c_str(), manifest->backupPath.c_str()) != 0) {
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
    if (e.get() != manifest && Exists(e->path)) {
      if (!KeepOld(e->path, e->backupPath, e->oldMoved, err)) {
        error = "cannot write " + e->finalPath + ": " + Reason(err);
        Undo(renamed, manifestMoved);
        return false;
      }
      e->hadOld = true;
    }
    if (beforeRename) beforeRename(e->finalPath);
    if (::rename(e->tempPath.c_str(), e->path.c_str()) != 0) {
      err = errno;
      error = "cannot write " + e->finalPath + ": " + Reason(err);
      // This entry's own old file is put back with the others.
      if (e->hadOld) {
        if (e->oldMoved)
          ::rename(e->backupPath.c_str(), e->path.c_str());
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
  Unlock();
  ForgetMadeFolders();
  return true;
}

void OutputSet::Undo(size_t renamed, bool manifestMoved) {
  for (size_t i = renamed; i-- > 0;) {
    Entry& e = *entries_[i];
    if (e.hadOld) {
      // The kept file goes back under its name, replacing the new one.
      ::rename(e.backupPath.c_str(), e.path.c_str());
    } else {
      ::unlink(e.path.c_str());
    }
  }
  if (manifestMoved && !entries_.empty()) {
    // The manifest is the last entry.
    Entry& m = *entries_.back();
    ::rename(m.backupPath.c_str(), m.path.c_str());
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
  Unlock();
  // Only when empty; nothing here may allocate, as it runs on the way out of a failure.
  for (size_t i = madeFolders_.size(); i-- > 0;) ::rmdir(madeFolders_[i].c_str());
  ForgetMadeFolders();
}

void OutputSet::ForgetMadeFolders() {
  for (PendingPath*& slot : madeFolderSlots_) Unregister(slot);
  madeFolderSlots_.clear();
  madeFolders_.clear();
}

void RemovePendingOutputs() {
  int folders = 0;
  for (PendingPath* p = pendingHead.load(); p; p = p->next) {
    const char* path = p->path.load();
    if (!path) continue;
    const std::size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '/')
      ++folders;
    else
      ::unlink(path);
  }
  // Deepest first, in whatever order the list holds them: a pass for each level.
  for (int pass = 0; pass < folders; ++pass) {
    for (PendingPath* p = pendingHead.load(); p; p = p->next) {
      const char* path = p->path.load();
      const std::size_t n = path ? std::strlen(path) : 0;
      if (n > 0 && path[n - 1] == '/') ::rmdir(path);
    }
  }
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
