/*
 * A fixture that makes a fresh directory under /tmp, points QLX_REGISTRY and QLX_SYSFS at paths
 * inside it and removes it afterwards. Neither path exists until a test or the code it runs
 * creates it.
 */
#pragma once
// A private registry store and sysfs root per test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qlx::reg::testing {

class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlx-reg-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);  // a dropped-privilege child must reach the store
    store_ = root_ + "/var/registry.db";
    sysfs_ = root_ + "/sys";
    ::setenv("QLX_REGISTRY", store_.c_str(), 1);
    ::setenv("QLX_SYSFS", sysfs_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(root_, ec);
  }

  static void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string root_, store_, sysfs_;
};

}  // namespace qlx::reg::testing
