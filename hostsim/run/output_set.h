// The files of one run, which appear together or not at all.
//
// Each output is one entry: its final path and a temporary beside it, in the
// same folder, that is written while the run goes on. Commit checks every
// target first, then renames the temporaries over the final names, keeping
// the old files until the whole set is in place, and undoes the renames done
// when one fails; a failed run leaves the earlier outputs as they were. The
// manifest, when asked for, is renamed last and names the run and each file
// with its size and XXH3 digest: an old manifest is taken away before the first
// rename, so a run killed among its renames leaves no manifest that would
// vouch for a mix of two runs.
//
// Temporaries (and the folders made for them) are removed when the process ends
// on SIGINT, SIGTERM, SIGHUP or SIGQUIT; those that a harder kill leaves behind
// are removed by the next set that writes into their folder. While the renames
// go on, those signals wait.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace hostsim {

struct PendingPath;

class OutputSet {
 public:
  // Relative paths given to the set are taken from the working folder as it is now, whatever
  // folder the process works in later (a plug-in may change it).
  OutputSet();
  ~OutputSet();  // discards whatever was not committed
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Makes the folder (and its parents) when missing; folders made here are removed again, when
  // still empty, if the set is discarded.
  bool MakeFolder(const std::string& folder, std::string& error);

  // Checks the final paths of outputs to come, in the order they will be opened, before any is:
  // none is another's or the manifest's, none is a folder or what is not a file. False with the
  // message that Open would give.
  bool CheckTargets(const std::vector<std::string>& finalPaths, std::string& error) const;

  // Takes the lock of the output folder for this set until it is committed or discarded: a set
  // of another run that writes into the folder meanwhile is refused, with an `error` that names
  // the run holding it. One folder a set.
  bool LockFolder(const std::string& folder, std::string& error);

  // A stream for the output `finalPath`, written to its temporary. Null with `error` when the
  // path is another output's too, is a folder, or the temporary cannot be made.
  std::ostream* Open(const std::string& finalPath, std::string& error);
  bool Write(const std::string& finalPath, const std::string& content, std::string& error);
  // "cannot write PATH: reason" once a write to the output's temporary has failed; empty before.
  std::string WriteError(const std::string& finalPath) const;

  // Writes `path` last, a JSON object naming the run and every other file of the set.
  void SetManifest(const std::string& path) { manifestPath_ = path; }

  // Puts every output in place, the manifest last, or none of them; `written` gets the final
  // paths. On failure `error` names the file and the reason, and every final name holds what it
  // held before.
  bool Commit(std::vector<std::string>& written, std::string& error);
  // Removes the temporaries, and the folders made that are still empty.
  void Discard();

  // `path` from the working folder the set was made in.
  std::string Absolute(const std::string& path) const;

  // Identifies this run in the manifest: UTC time, process id and a random part.
  const std::string& RunId() const { return runId_; }

  // Called before each rename of a commit with the final path about to be replaced; for tests
  // that stop a commit part way.
  std::function<void(const std::string& finalPath)> beforeRename;

 private:
  struct Entry;
  struct Target {
    std::string finalPath, resolved;
  };
  Entry* Add(const std::string& finalPath, std::string& error);
  // Why nothing can go in at `finalPath` (a folder stands there, or what is not a file); empty
  // when a file can.
  std::string KindError(const std::string& finalPath) const;
  // Why `finalPath` cannot join outputs at `earlier`; empty when it can.
  std::string TargetError(const std::string& finalPath, const std::string& resolved,
                          const std::vector<Target>& earlier) const;
  std::string ManifestText(const std::string& path) const;
  void Undo(size_t renamed, bool manifestMoved);
  void Unlock();
  void ForgetMadeFolders();

  std::string base_;  // the working folder when the set was made
  std::string runId_;
  std::string manifestPath_;
  std::string manifestBackup_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::string> madeFolders_;       // deepest last
  std::vector<PendingPath*> madeFolderSlots_;  // the same, for removal on a signal
  std::vector<std::string> cleanedFolders_;    // stale temporaries already looked for
  int counter_ = 0;
  struct HeldLock;
  std::unique_ptr<HeldLock> lock_;
};

// Removes the temporaries, locks and folders made of every set not yet committed or discarded,
// with nothing but system calls: for a process that ends at once (on a signal).
void RemovePendingOutputs();

// Removes the temporaries and kept old files that sets of processes no longer running left in
// `folder`.
void RemoveStaleOutputs(const std::string& folder);

}  // namespace hostsim
