/*
 * Unpacks a release archive into a staging folder under versions/ and switches the layout's links
 * to it. installRelease drives the steps: it sweeps leftovers, has unpackArchive fill the staging
 * folder, checks that the program is there, renames the folder to the version and moves previous
 * and then current. unpackArchive reads the entries in order and reaches each place through folder
 * descriptors opened by openFolders, not through full paths. The larger steps report failure by
 * returning false or an empty Fd, with the reason in error.
 */
#include "install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "version.hpp"

namespace orvani::update {

namespace fs = std::filesystem;

namespace {

// Owns one file descriptor and closes it when destroyed; -1 means it holds none. It can be moved
// but not copied, so two objects do not close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A new or renamed entry is sure to survive a power cut once the folder holding it is flushed, so
// this opens the folder itself; O_DIRECTORY makes it fail on a file.
bool syncPath(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  return fd && ::fsync(fd.get()) == 0;
}

// "a/./b/" → {"a", "b"}; empty when the path is absolute or climbs with "..".
bool components(const std::string& path, std::vector<std::string>& out) {
  out.clear();
  if (path.empty() || path[0] == '/') return false;
  std::size_t start = 0;
  // The <= allows one last turn after a trailing slash: in "a/" start becomes 2, the size, and the
  // empty part is dropped.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Opens (making it when missing) each folder of `parts` below `root`, never through a link.
Fd openFolders(int root, const std::vector<std::string>& parts, std::size_t count, std::string& error) {
  // Starts from a copy of the descriptor, so the caller's root stays open as dir is replaced. With
  // a count of 0 the copy itself is returned, which is the parent of a top-level entry.
  Fd dir(::dup(root));
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST) {
      error = sysError("cannot make folder " + parts[i]);
      return Fd();
    }
    // Opening relative to the folder already held, with O_NOFOLLOW, stops an archive that first
    // places a link "a" and then an entry "a/b".
    Fd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      error = "archive entry passes through a link or a file: " + parts[i];
      return Fd();
    }
    dir = std::move(next);
  }
  return dir;
}

bool writeFile(archive* a, int dir, const std::string& name, mode_t mode, std::uint64_t& total,
               const UnpackLimits& limits, std::string& error) {
  // O_EXCL refuses a name that already exists, link or file, so a later entry cannot overwrite an
  // earlier one.
  Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) {
    error = errno == EEXIST ? "archive entry appears twice: " + name : sysError("cannot write " + name);
    return false;
  }
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      error = std::string("damaged archive: ") + archive_error_string(a);
      return false;
    }
    // total belongs to the caller and runs on across files, so the limit covers the whole archive;
    // it is tested before the block is written.
    total += size;
    if (total > limits.maxTotalBytes) {
      error = "archive unpacks to more than " + std::to_string(limits.maxTotalBytes) + " bytes";
      return false;
    }
    // Sparse entries leave holes; write at the offset libarchive gives.
    const auto* p = static_cast<const char*>(block);
    for (size_t done = 0; done < size;) {
      const ssize_t w = ::pwrite(out.get(), p + done, size - done, static_cast<off_t>(offset + done));
      if (w < 0) {
        error = sysError("cannot write " + name);
        return false;
      }
      done += static_cast<size_t>(w);
    }
  }
  // The mode given to openat is cut by the umask, so it is set again here; the flush must succeed
  // before the folder is put to use.
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) {
    error = sysError("cannot write " + name);
    return false;
  }
  return true;
}

// A link may name only something at or below its own folder.
bool linkStaysInside(const char* target) {
  std::vector<std::string> parts;
  // Targets follow the rule for entry paths, so "lib/x" passes and "../lib/x" is refused even
  // where it would still end inside the archive.
  return target != nullptr && *target != '\0' && components(target, parts);
}

}  // namespace

bool unpackArchive(std::span<const std::uint8_t> bytes, const fs::path& dir, const UnpackLimits& limits,
                   std::string& error) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    error = std::string("not a release archive: ") + archive_error_string(a.get());
    return false;
  }
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) {
    error = sysError("cannot open " + dir.string());
    return false;
  }
  std::uint64_t total = 0;
  std::size_t entries = 0;
  std::vector<std::string> parts;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      error = std::string("damaged archive: ") + archive_error_string(a.get());
      return false;
    }
    if (++entries > limits.maxEntries) {
      error = "archive holds more than " + std::to_string(limits.maxEntries) + " entries";
      return false;
    }
    const char* raw = archive_entry_pathname(e);
    const std::string path = raw ? raw : "";
    if (!components(path, parts)) {
      error = "archive entry leads out of its folder: " + path;
      return false;
    }
    if (archive_entry_hardlink(e) != nullptr) {
      error = "archive entry is a hard link: " + path;
      return false;
    }
    const auto type = archive_entry_filetype(e);
    if (parts.empty()) {
      if (type == AE_IFDIR) continue;  // the archive's own "./"
      error = "archive entry without a name";
      return false;
    }
    if (type == AE_IFDIR) {
      if (!openFolders(root.get(), parts, parts.size(), error)) return false;
      continue;
    }
    Fd parent = openFolders(root.get(), parts, parts.size() - 1, error);
    if (!parent) return false;
    if (type == AE_IFREG) {
      // Permissions shrink to two cases: 0100 becomes 0755, 0640 becomes 0644, and set-user-ID
      // bits are dropped.
      const mode_t mode = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
      if (!writeFile(a.get(), parent.get(), parts.back(), mode, total, limits, error)) return false;
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(e);
      if (!linkStaysInside(target)) {
        error = "archive link points out of its folder: " + path;
        return false;
      }
      if (::symlinkat(target, parent.get(), parts.back().c_str()) != 0) {
        error = errno == EEXIST ? "archive entry appears twice: " + path : sysError("cannot make link " + path);
        return false;
      }
    } else {
      error = "archive entry is not a file, folder or link: " + path;
      return false;
    }
  }
  // Files are flushed as they are written; the folders that name them follow.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // is_directory follows links, so links are ruled out separately; the walk does not enter them
    // either.
    if (it->is_directory(ec) && !it->is_symlink(ec) && !syncPath(it->path())) {
      error = sysError("cannot flush " + it->path().string());
      return false;
    }
  }
  // The walk does not visit dir itself, so it is flushed here. An error that ended the walk early
  // also lands here.
  if (ec || !syncPath(dir)) {
    error = "cannot flush " + dir.string();
    return false;
  }
  return true;
}

namespace {

// The folder under versions/ that a link of the layout names; empty when it names
// nothing there.
std::string linkedVersion(const process::InstallLayout& layout, const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  // A relative link is read from the root: "versions/1.2.0" under /opt/till gives
  // /opt/till/versions/1.2.0, and the answer is "1.2.0" if versions() is the parent. The work is
  // on the text of the path, so the folder need not exist.
  if (target.is_relative()) target = layout.root / target;
  target = target.lexically_normal();
  return target.parent_path() == layout.versions().lexically_normal() ? target.filename().string() : std::string();
}

// Replaces `link` by a link to versions/<folder> with one rename.
bool pointLink(const fs::path& root, const std::string& name, const std::string& folder, std::string& error) {
  const fs::path fresh = root / ("." + name + ".new");
  ::unlink(fresh.c_str());
  const std::string target = "versions/" + folder;
  // symlink cannot replace an existing name but rename can, in one step, so readers find the old
  // link or the new one. The leftover of an earlier try is unlinked first because symlink would
  // fail on it.
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), (root / name).c_str()) != 0 ||
      !syncPath(root)) {
    error = sysError("cannot switch " + name + " to " + target);
    return false;
  }
  return true;
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Leftovers of interrupted installs, and versions that nothing names any more.
void sweep(const process::InstallLayout& layout, const std::set<std::string>& keep) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(layout.versions(), ec)) {
    const std::string name = e.path().filename().string();
    // Staging folders are not in keep, so a sweep must not run while one is being filled. An empty
    // name in keep matches no entry.
    if (!keep.count(name)) removeQuietly(e.path());
  }
}

}  // namespace

bool installRelease(const process::InstallLayout& layout, const std::string& version,
                    std::span<const std::uint8_t> archive, const fs::path& runningDir, std::string& error,
                    const UnpackLimits& limits) {
  // The version names a folder: only a well-formed one (no "/", no "..") gets that far.
  if (!parseVersion(version)) {
    error = "not a version: \"" + version + "\"";
    return false;
  }
  // Stays empty when the program runs from somewhere outside versions/; the paths are compared as
  // written, without normalising.
  const std::string running =
      runningDir.parent_path() == layout.versions() ? runningDir.filename().string() : std::string();
  const std::string current = linkedVersion(layout, layout.current());
  if (current == version) return true;  // installed already, by an earlier run
  std::set<std::string> keep = {current, linkedVersion(layout, layout.previous()), running};
  sweep(layout, keep);

  // Staging sits in versions/ so that the later rename stays on one file system.
  std::string staging = (layout.versions() / ".incoming-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700, which would keep other users from the installed
  // program.
  if (::mkdtemp(staging.data()) == nullptr || ::chmod(staging.c_str(), 0755) != 0) {
    error = sysError("cannot make a folder in " + layout.versions().string());
    return false;
  }
  const fs::path program = fs::path(staging) / layout.program;
  struct stat st {};
  if (!unpackArchive(archive, staging, limits, error)) {
    removeQuietly(staging);
    return false;
  }
  // lstat does not follow links, so a program that is a link is refused.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    removeQuietly(staging);
    error = "the release archive holds no program " + layout.program;
    return false;
  }

  const fs::path target = layout.versions() / version;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    // A folder of that name that is not current: set it aside whole, then drop it.
    std::string aside = (layout.versions() / ".discard-XXXXXX").string();
    if (::mkdtemp(aside.data()) == nullptr || ::rename(target.c_str(), (fs::path(aside) / version).c_str()) != 0) {
      error = sysError("cannot replace " + target.string());
      removeQuietly(staging);
      return false;
    }
    removeQuietly(aside);
  }
  // Flushed before the links move, so current does not reach the disk ahead of the folder it
  // names.
  if (::rename(staging.c_str(), target.c_str()) != 0 || !syncPath(layout.versions())) {
    error = sysError("cannot move the new version into " + target.string());
    removeQuietly(staging);
    return false;
  }

  // The running version is the one known to start: that is what a roll-back wants.
  const std::string before = running.empty() ? current : running;
  // Example: 1.1.0 runs, current names 1.2.0 and 1.3.0 is installed. previous becomes 1.1.0,
  // current 1.3.0, and the sweep below drops 1.2.0. previous moves first, so a failure here leaves
  // current as it was.
  if (!before.empty() && before != version && !pointLink(layout.root, "previous", before, error)) return false;
  if (!pointLink(layout.root, "current", version, error)) return false;

  keep = {version, linkedVersion(layout, layout.previous()), running};
  sweep(layout, keep);
  return true;
}

}  // namespace orvani::update
