/*
 * Runs unpackArchive and installRelease on real temporary folders, with archives built in memory.
 * tarGz turns a list of Entry values into archive bytes, makeLayout builds an installed tree with
 * one version, and runProgram starts the small script that plays the program, so its output tells
 * which version a path leads to. The last test kills installs part way and requires both a working
 * `current` and a clean next install.
 */
#include "install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "kill_midway.hpp"

namespace orvani::update {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test and removes it with everything inside, also when an ASSERT
// leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the XXXXXX in place, so the template must be a
    // modifiable string.
    std::string t = (fs::temp_directory_path() / "orvani-update-test-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path_ = t;
  }
  ~TempDir() {
    // The error_code form keeps remove_all from throwing a filesystem error out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The defaults make {"a", "x"} a regular file with mode 0644; folders, links and devices name
// their type and mode.
struct Entry {
  Entry(std::string p, std::string c = "", mode_t t = AE_IFREG, mode_t m = 0644, std::string l = "", std::string h = "")
      : path(std::move(p)), content(std::move(c)), type(t), perm(m), link(std::move(l)), hardlink(std::move(h)) {}
  std::string path;
  std::string content;
  mode_t type;
  mode_t perm;
  std::string link;      // target of a symbolic link
  std::string hardlink;  // target of a hard link
};

// A gzip'd tar as the release script makes it (libarchive writes what tar writes).
std::vector<std::uint8_t> tarGz(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // libarchive hands each finished block to the write callback with &out as its context. The
  // callback must return the number of bytes it took, as a smaller number counts as a short write.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* to, const void* data, size_t n) -> la_ssize_t {
        auto* v = static_cast<std::vector<std::uint8_t>*>(to);
        v->insert(v->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_filetype(ae, e.type);
    archive_entry_set_perm(ae, e.perm);
    if (!e.link.empty()) archive_entry_set_symlink(ae, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(ae, e.hardlink.c_str());
    // Only a regular file that is not a hard link carries data. The header is written before the
    // data, so its size must already be right; for the other kinds it is 0.
    archive_entry_set_size(ae,
                           e.type == AE_IFREG && e.hardlink.empty() ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, ae);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  // Closing writes the end of the tar and flushes gzip into out, so out is complete only after
  // this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A "program" that says which version it is.
Entry program(const std::string& version) {
  // The mode 0755 matters: runProgram starts the file directly and needs the execute bit.
  return {"orvani-counter", "#!/bin/sh\necho " + version + "\n", AE_IFREG, 0755};
}

// The path is quoted for the shell, and error output is joined to normal output so that a failed
// start shows in the test's message. A failure is marked with the raw wait status: exit code 127
// appears as 32512, which is 127 * 256.
std::string runProgram(const fs::path& p) {
  FILE* f = ::popen(("'" + p.string() + "' 2>&1").c_str(), "r");
  if (f == nullptr) return "<cannot start>";
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  const int status = ::pclose(f);
  return status == 0 ? out : "<exit " + std::to_string(status) + "> " + out;
}

TEST(Unpack, WritesFoldersFilesAndInnerLinks) {
  TempDir dir;
  // Besides plain files this holds a "./" entry for the target itself, a file whose parent folders
  // have no entries, and a link whose target stays inside.
  const auto archive = tarGz({{"./", "", AE_IFDIR, 0755},
                              program("1.0.0"),
                              {"lib/", "", AE_IFDIR, 0755},
                              {"lib/data.bin", std::string(100000, 'd')},
                              {"share/doc/README", "read me"},  // its folders are made on the way
                              {"lib/current-data", "", AE_IFLNK, 0777, "data.bin"},
                              {"setuid-tool", "x", AE_IFREG, 04755}});
  std::string error;
  ASSERT_TRUE(unpackArchive(archive, dir.path(), {}, error)) << error;
  EXPECT_EQ(runProgram(dir.path() / "orvani-counter"), "1.0.0\n");
  EXPECT_EQ(read(dir.path() / "lib/data.bin"), std::string(100000, 'd'));
  EXPECT_EQ(read(dir.path() / "share/doc/README"), "read me");
  EXPECT_EQ(fs::read_symlink(dir.path() / "lib/current-data"), "data.bin");
  // The entry asked for 04755; the whole mode is compared, so a surviving set-user-id bit would
  // fail here.
  EXPECT_EQ(fs::status(dir.path() / "setuid-tool").permissions(), fs::perms(0755)) << "no set-id bits survive";
  EXPECT_EQ(fs::status(dir.path() / "lib/data.bin").permissions(), fs::perms(0644));
}

struct Refusal {
  // Used as the test's name, so it keeps to letters, digits and underscores and must be unique in
  // the table.
  const char* name;
  std::vector<Entry> entries;
  const char* reason;
};

class UnpackRefusals : public ::testing::TestWithParam<Refusal> {};

// The target is a subfolder of the temporary root, so a path that climbs one level, such as
// "../escaped", would show up as a second name beside "target".
TEST_P(UnpackRefusals, WriteNothingOutsideTheFolder) {
  TempDir root;
  const fs::path dir = root.path() / "target";
  fs::create_directory(dir);
  std::string error;
  EXPECT_FALSE(unpackArchive(tarGz(GetParam().entries), dir, {}, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << "got: " << error;
  // nothing appeared beside the target folder
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root.path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"target"});
}

// Link targets count from the link's own folder: for "lib/x" the first ".." of "../../escaped"
// reaches the target folder and the second leaves it. The hard link is refused even though the
// file it names is in the same archive. In the two duplicate cases the second entry has the same
// path as the first, once as a file and once as a link.
INSTANTIATE_TEST_SUITE_P(
    Table, UnpackRefusals,
    ::testing::Values(Refusal{"absolute_path", {{"/tmp/orvani-escaped", "x"}}, "leads out"},
                      Refusal{"parent_path", {{"../escaped", "x"}}, "leads out"},
                      Refusal{"parent_inside_path", {{"lib/../../escaped", "x"}}, "leads out"},
                      Refusal{"link_to_absolute", {{"etc", "", AE_IFLNK, 0777, "/etc"}}, "points out"},
                      Refusal{"link_to_parent", {{"up", "", AE_IFLNK, 0777, "../"}}, "points out"},
                      Refusal{"link_climbing_inside", {{"lib/x", "", AE_IFLNK, 0777, "../../escaped"}}, "points out"},
                      // a link inside, then a file written through it
                      Refusal{"file_through_link",
                              {{"lib", "", AE_IFDIR, 0755}, {"alias", "", AE_IFLNK, 0777, "lib"}, {"alias/evil", "x"}},
                              "passes through a link"},
                      Refusal{"hard_link", {{"data", "x"}, {"copy", "", AE_IFREG, 0644, "", "data"}}, "hard link"},
                      Refusal{"device", {{"null", "", AE_IFCHR, 0666}}, "not a file, folder or link"},
                      Refusal{"fifo", {{"pipe", "", AE_IFIFO, 0644}}, "not a file, folder or link"},
                      Refusal{"same_file_twice", {{"a", "first"}, {"a", "second"}}, "appears twice"},
                      Refusal{"link_over_file", {{"a", "first"}, {"a", "", AE_IFLNK, 0777, "b"}}, "appears twice"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(Unpack, RefusesWhatIsNotAnArchiveOrTooBig) {
  TempDir dir;
  std::string error;
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
  EXPECT_FALSE(unpackArchive(junk, dir.path(), {}, error));

  fs::create_directory(dir.path() / "big");
  // The limits are total bytes, then entries. One file of 5000 bytes breaks the first limit of
  // 4096 while staying far below 10 entries.
  EXPECT_FALSE(unpackArchive(tarGz({{"a", std::string(5000, 'a')}}), dir.path() / "big", {4096, 10}, error));
  EXPECT_NE(error.find("more than 4096 bytes"), std::string::npos) << error;

  fs::create_directory(dir.path() / "many");
  // Three bytes in all are well within the size limit, so only the third entry can be the reason.
  EXPECT_FALSE(unpackArchive(tarGz({{"a", "1"}, {"b", "2"}, {"c", "3"}}), dir.path() / "many", {1 << 20, 2}, error));
  EXPECT_NE(error.find("more than 2 entries"), std::string::npos) << error;

  // Cut inside a file's bytes (they do not compress, so the cut lands among them).
  std::string noise(200000, '\0');
  // The fixed seed gives the same bytes, and so the same cuts, on every run.
  std::mt19937 random(7);
  for (char& ch : noise) ch = static_cast<char>(random());
  const auto whole = tarGz({program("1.0.0"), {"data", noise}});
  // With about 200,000 bytes that do not compress, the cuts fall near 20,000, 100,000 and 180,000,
  // each inside the data of the second file.
  for (const double at : {0.1, 0.5, 0.9}) {
    auto cut = whole;
    cut.resize(static_cast<std::size_t>(static_cast<double>(cut.size()) * at));
    // Each cut gets its own folder, so what an earlier attempt left cannot influence the next one.
    const fs::path into = dir.path() / ("cut" + std::to_string(at));
    fs::create_directory(into);
    EXPECT_FALSE(unpackArchive(cut, into, {}, error)) << "cut at " << at;
  }
}

// An installed layout with one version, as a package would lay it out.
process::InstallLayout makeLayout(const fs::path& root, const std::string& version) {
  fs::create_directories(root / "versions" / version);
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before it is made executable and run.
  std::ofstream(root / "versions" / version / "orvani-counter") << "#!/bin/sh\necho " << version << "\n";
  fs::permissions(root / "versions" / version / "orvani-counter", fs::perms(0755));
  // The link text is relative to the root that holds the link, the same form the tests expect
  // installRelease to write.
  fs::create_directory_symlink("versions/" + version, root / "current");
  auto layout = process::InstallLayout::of(root / "versions" / version / "orvani-counter");
  if (!layout) throw std::runtime_error("not a layout");
  return *layout;
}

// Directory order is unspecified, hence the sort. Names starting with a dot are listed too, so a
// leftover working folder of any name makes the comparisons fail.
std::vector<std::string> folders(const fs::path& versions) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(versions)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Install, SwitchesCurrentKeepsThePreviousAndDropsOlderOnes) {
  TempDir dir;
  const auto layout = makeLayout(dir.path(), "1.0.0");
  EXPECT_EQ(layout.program, "orvani-counter");
  EXPECT_EQ(layout.root, dir.path());
  // The folder of the version that is running, which stays 1.0.0 for the first installs although
  // `current` moves on. It decides what is kept as the roll-back.
  const fs::path running = layout.versions() / "1.0.0";
  std::string error;

  ASSERT_TRUE(installRelease(layout, "1.1.0", tarGz({program("1.1.0")}), running, error)) << error;
  EXPECT_EQ(runProgram(layout.currentProgram()), "1.1.0\n");
  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/1.1.0");
  // The link text is read, not the folder behind it, which pins down that the target is relative.
  EXPECT_EQ(fs::read_symlink(layout.previous()), "versions/1.0.0");

  // installed again before a restart: nothing to do
  ASSERT_TRUE(installRelease(layout, "1.1.0", tarGz({program("1.1.0")}), running, error)) << error;
  // a newer one while 1.0.0 still runs: 1.0.0 stays the roll-back, 1.1.0 goes
  ASSERT_TRUE(installRelease(layout, "1.2.0", tarGz({program("1.2.0")}), running, error)) << error;
  EXPECT_EQ(runProgram(layout.currentProgram()), "1.2.0\n");
  // `current` pointed to 1.1.0 just before this install, so `previous` follows the running version
  // and not the last value of `current`.
  EXPECT_EQ(fs::read_symlink(layout.previous()), "versions/1.0.0");
  EXPECT_EQ(folders(layout.versions()), (std::vector<std::string>{"1.0.0", "1.2.0"}));

  // after the restart 1.2.0 runs; installing 1.3.0 keeps 1.2.0 and drops 1.0.0
  ASSERT_TRUE(installRelease(layout, "1.3.0", tarGz({program("1.3.0")}), layout.versions() / "1.2.0", error)) << error;
  EXPECT_EQ(folders(layout.versions()), (std::vector<std::string>{"1.2.0", "1.3.0"}));
  EXPECT_EQ(fs::read_symlink(layout.previous()), "versions/1.2.0");
  // the roll-back is one rename away
  fs::rename(layout.previous(), layout.current());
  // rename acts on the links themselves, so `previous` has taken the place of `current` in one
  // step and no version folder was touched.
  EXPECT_EQ(runProgram(layout.currentProgram()), "1.2.0\n");
}

// Covers three refusals on one layout: an archive without the program, one with a bad entry after
// a good program, and a name that is not a version. The checks after them apply to all three
// together.
TEST(Install, LeavesCurrentAloneWhenTheArchiveIsNoGood) {
  TempDir dir;
  const auto layout = makeLayout(dir.path(), "1.0.0");
  const fs::path running = layout.versions() / "1.0.0";
  std::string error;
  EXPECT_FALSE(installRelease(layout, "1.1.0", tarGz({{"README", "no program here"}}), running, error));
  EXPECT_NE(error.find("holds no program orvani-counter"), std::string::npos) << error;
  // The program comes first, so it may already be unpacked when the bad entry is met; the folder
  // list below shows that none of it stays.
  EXPECT_FALSE(installRelease(layout, "1.1.0", tarGz({program("1.1.0"), {"../evil", "x"}}), running, error));
  // The archive itself is good here; only the version text, which names the folder, is wrong.
  EXPECT_FALSE(installRelease(layout, "../../evil", tarGz({program("1.1.0")}), running, error));
  EXPECT_NE(error.find("not a version"), std::string::npos) << error;
  EXPECT_EQ(runProgram(layout.currentProgram()), "1.0.0\n");
  EXPECT_EQ(folders(layout.versions()), std::vector<std::string>{"1.0.0"});
  EXPECT_FALSE(fs::exists(dir.path() / "evil"));
}

TEST(Install, ReplacesAFolderLeftUnderTheNewVersionsName) {
  TempDir dir;
  const auto layout = makeLayout(dir.path(), "1.0.0");
  fs::create_directories(layout.versions() / "1.1.0");
  // No link points to this folder. The stray file shows whether the old folder was replaced or
  // merely written over.
  std::ofstream(layout.versions() / "1.1.0" / "half-written") << "x";
  std::string error;
  ASSERT_TRUE(installRelease(layout, "1.1.0", tarGz({program("1.1.0")}), layout.versions() / "1.0.0", error)) << error;
  EXPECT_EQ(runProgram(layout.currentProgram()), "1.1.0\n");
  EXPECT_FALSE(fs::exists(layout.versions() / "1.1.0" / "half-written"));
}

// The install is killed at random moments; whatever moment it was, `current` starts
// either the old program or the new one, complete, and the next install finishes.
TEST(Install, SurvivesBeingKilledAtAnyMoment) {
  std::vector<Entry> files = {program("2.0.0")};
  // 24 files of 96 KiB make 2.25 MiB, which gives the kills some work to interrupt. Each file
  // repeats its own letter, so mixed-up contents would be noticed.
  for (int i = 0; i < 24; ++i) files.push_back({"lib/part" + std::to_string(i), std::string(96 * 1024, 'a' + i % 26)});
  const auto archive = tarGz(files);
  // The program's output selects the check: a new version must have every part in full, and
  // anything else must be exactly the old version. An ASSERT in here leaves only the lambda, not
  // the test.
  auto checkComplete = [&](const process::InstallLayout& layout) {
    const std::string says = runProgram(layout.currentProgram());
    if (says == "2.0.0\n") {
      // files[0] is the program, so part i is found at files[i + 1].
      for (int i = 0; i < 24; ++i)
        ASSERT_EQ(read(layout.current() / "lib" / ("part" + std::to_string(i))), files[i + 1].content);
    } else {
      ASSERT_EQ(says, "1.0.0\n");
    }
  };

  // How long an install takes here, to spread the kills over it.
  std::chrono::microseconds span;
  {
    TempDir dir;
    const auto layout = makeLayout(dir.path(), "1.0.0");
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(installRelease(layout, "2.0.0", archive, layout.versions() / "1.0.0", error)) << error;
    // Measured on an install that runs to its end, with the same archive and layout as the rounds
    // below.
    span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  }

  // Seeded afresh on each run, unlike the noise above, so repeated runs try other moments.
  std::mt19937 random(std::random_device{}());
  int kills = 0;
  for (int round = 0; round < 25; ++round) {
    TempDir dir;
    // Every round starts from a new tree with only 1.0.0, so no round builds on what an earlier
    // kill left.
    const auto layout = makeLayout(dir.path(), "1.0.0");
    // True counts as a real kill. A round whose install finished first is still checked below, but
    // does not add to kills.
    if (orvani::testing::killedMidway(
            [&] {
              std::string error;
              return installRelease(layout, "2.0.0", archive, layout.versions() / "1.0.0", error);
            },
            span, random))
      ++kills;

    // Adds the round number to each failure message until the end of this round.
    SCOPED_TRACE("round " + std::to_string(round));
    checkComplete(layout);
    // the next try cleans up after the killed one and finishes
    std::string error;
    // Uses the same layout on purpose, with whatever the killed install left in it.
    ASSERT_TRUE(installRelease(layout, "2.0.0", archive, layout.versions() / "1.0.0", error)) << error;
    EXPECT_EQ(runProgram(layout.currentProgram()), "2.0.0\n");
    // An exact match, so leftovers of the killed attempt under any other name fail the round.
    EXPECT_EQ(folders(layout.versions()), (std::vector<std::string>{"1.0.0", "2.0.0"}));
  }
  EXPECT_GT(kills, 0) << "every install finished before its kill; nothing was tested";
}

}  // namespace
}  // namespace orvani::update
