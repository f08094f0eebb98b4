#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drivers/manager.h"
#include "fake_publisher.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/subprocess.h"
#include "zip_builder.h"

namespace tovikwap::drivers::testing {

// The machine a provisioning test runs on, and a folder of its own there
// that holds the user's cache (cache/) and the folder on PATH (bin/).
struct Machine {
  platform::FileSystem& files;
  platform::Subprocesses& programs;
  platform::Clock& clock;
  std::filesystem::path root;
  // The file of a program that prints `line` when run with --version.
  std::function<std::string(const std::string& line)> program;
};

// Provisioning against a fake publisher (a table of addresses and their
// answers) on the machine given. Archives, cache and executable are named as
// this kind of machine names them (host.h).
class ProvisionFixture : public ::testing::Test {
 protected:
  explicit ProvisionFixture(Machine machine);

  Result<std::string> driver_path();
  // The driver served, or "(failed: ...)".
  std::string provision();
  // The failure's description, or "(served ...)".
  std::string failure();

  // As the manager answers paths.
  static std::string shown(const std::filesystem::path& path);
  static std::string driver_line(const std::string& version);
  static std::string archive_url(const std::string& version, const std::string& base);
  static std::string archive_url(const std::string& version);
  // The entries of an archive as the publisher packs one.
  std::vector<ZipItem> driver_items(const std::string& version) const;
  std::string driver_entry() const;
  // An entry of either index; no driver when `driver_url` is empty.
  static nlohmann::json entry(const std::string& version, const std::string& driver_url);

  void write(const std::filesystem::path& path, const std::string& content, bool executable = false);
  void install_browser(const std::string& version);
  void put_driver_on_path(const std::string& version);
  // A driver installed by an earlier run, as the manager leaves it.
  void put_driver_in_cache(const std::string& version);

  // Publishes an archive holding the given entries at archive_url(version),
  // on the publisher and elsewhere.
  void publish_archive(const std::string& version, const std::vector<ZipItem>& items);
  void publish_driver(const std::string& version);
  void publish_builds(const nlohmann::json& builds, const std::string& base);
  void publish_builds(const nlohmann::json& builds);
  void publish_milestones(const nlohmann::json& milestones);
  // The requests made to the servers under `base`.
  std::vector<std::string> publisher_requests(const std::string& base = "https://publisher.test/") const;
  // The publisher's server cannot be reached.
  void go_offline();

  std::filesystem::path bin() const { return machine_.root / "bin"; }
  std::filesystem::path cache_root() const { return machine_.root / "cache"; }
  std::filesystem::path cache_folder() const;
  std::filesystem::path cached_driver(const std::string& version) const;
  std::filesystem::path driver_on_path() const;
  // Every file and folder below the cache root, with the files' contents.
  // The empty lock file, made by the first install, is not part of what is
  // cached.
  std::map<std::string, std::string> cache_snapshot();

  static const std::string publisher_base;
  static const std::string plain_base;
  // Serves the archives too, but is not an address of the publisher.
  static const std::string elsewhere_base;
  static const std::string browser_endpoint;

  Machine machine_;
  FakePublisher publisher_;
  ManagerSettings settings_;

 private:
  void snapshot(const std::filesystem::path& folder, const std::string& name,
                std::map<std::string, std::string>& items);
};

}  // namespace tovikwap::drivers::testing
