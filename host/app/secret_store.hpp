// Where the signed-in session lives: the desktop's Secret Service when one answers,
// otherwise a file only the user can read. Never web storage, which is kept in clear.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvani::app {

class SecretStore {
 public:
  enum class Backend { Auto, File };
  SecretStore(std::filesystem::path dir, Backend backend = Backend::Auto);

  // Blocking (D-Bus or disk): call from a worker thread. Throw std::runtime_error on failure.
  std::optional<std::string> get(const std::string& key);
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);

  bool usesSecretService();

 private:
  bool probe();
  std::map<std::string, std::string> readFile();
  void writeFile(const std::map<std::string, std::string>& entries);

  std::filesystem::path dir_;
  Backend backend_;
  std::optional<bool> secretService_;
  std::mutex mutex_;
};

}  // namespace orvani::app
