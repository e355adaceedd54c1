/*
 * Checks the file backend of the secret store: values written by one instance are read back by
 * another on the same folder, and an unreadable file counts as empty. The tests look at
 * session.json directly as well, for its permissions and its content.
 */
#include "app/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support.hpp"

using orvani::app::SecretStore;

using orvani::testing::TempDir;

TEST(SecretStoreFile, KeepsValuesAcrossInstancesReadableOnlyByTheUser) {
  TempDir dir;
  auto sub = dir.path / "data";
  {
    // The folder does not exist yet, so the first get must cope with that and a set has to create
    // it.
    SecretStore s(sub, SecretStore::Backend::File);
    EXPECT_EQ(s.get("orvani-session"), std::nullopt);
    s.set("orvani-session", R"({"refresh_token":"r1"})");
    s.set("other", "x");
    s.remove("other");
    s.remove("never-set");
  }
  SecretStore again(sub, SecretStore::Backend::File);
  EXPECT_EQ(again.get("orvani-session"), std::optional<std::string>(R"({"refresh_token":"r1"})"));
  EXPECT_EQ(again.get("other"), std::nullopt);

  struct stat st {};
  ASSERT_EQ(::stat((sub / "session.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(sub / "session.json.tmp"));
}

TEST(SecretStoreFile, ADamagedFileReadsAsNoSession) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the damaged text is on disk
  // before the store opens.
  std::ofstream(dir.path / "session.json") << "{not json";
  SecretStore s(dir.path, SecretStore::Backend::File);
  EXPECT_EQ(s.get("orvani-session"), std::nullopt);
  s.set("orvani-session", "v");
  EXPECT_EQ(s.get("orvani-session"), std::optional<std::string>("v"));
}
