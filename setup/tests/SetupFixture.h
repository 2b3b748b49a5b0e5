#pragma once
// A private registry store, sysfs tree and CUPS server per test, with Setup's settings pointed
// into the test's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/tests/PrivateCupsd.h"
#include "platform/ui/MessageBox.h"
#include "setup/SetupCore.h"

namespace qlx::setup::test {

#ifdef QLX_WITH_BACKEND
// The schemes of Setup's serial and TCP/IP queues: the qlx backend's where the build has it.
inline constexpr const char* kSerialScheme = QLX_WITH_BACKEND ? "qlx:" : "serial:";
inline constexpr const char* kTcpScheme = QLX_WITH_BACKEND ? "qlx://" : "socket://";
#endif

class SetupFixture : public qlx::test::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    cupsd_ = std::make_unique<spooler::testing::PrivateCupsd>(root_);
    ASSERT_EQ(cupsd_->Start(), "");
    ASSERT_EQ(cupsd_->UseForSpooler(root_ + "/model"), "");
    ASSERT_NO_FATAL_FAILURE(SetValue(spooler::kSettingsKey, "FileOutput", cupsd_->OutDir() + "/file-port.prn"));
    reg::Key key;
    ASSERT_EQ(reg::Key::Create("SOFTWARE\\QLX\\Setup", key), 0);
    ASSERT_EQ(key.SetString("DriverPackage", QLX_DRIVER_DIR), 0);
    ASSERT_EQ(key.SetString("UdevRulesDirectory", root_ + "/udev"), 0);
    ASSERT_EQ(key.SetString("AutostartDirectory", root_ + "/autostart"), 0);
    ASSERT_EQ(key.SetString("StatusMonitorSource", root_ + "/stm/" + kStatusMonitorName), 0);
    settings_ = SetupSettings::Load(root_);
  }
  void TearDown() override {
    cupsd_.reset();
    TempStore::TearDown();
  }

  // A printer that is there before Setup runs.
  void AddExisting(const std::string& name) {
    spooler::DriverInfo d;
    d.name = "Existing";
    d.dataFile = std::string(QLX_DRIVER_DIR) + "/qlx80.ppd";
    ASSERT_EQ(spooler::AddPrinterDriver(d), 0);
    ASSERT_EQ(spooler::AddPrinter({name, "LPT1:", "Existing"}), 0) << spooler::LastErrorText();
  }

  std::vector<spooler::PrinterInfo> Printers() {
    std::vector<spooler::PrinterInfo> out;
    EXPECT_EQ(spooler::EnumPrinters(out), 0);
    return out;
  }
  const spooler::PrinterInfo* Printer(const std::vector<spooler::PrinterInfo>& list, const std::string& name) {
    for (const auto& p : list) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
  std::string Default() {
    std::string name;
    spooler::GetDefaultPrinter(name);
    return name;
  }

  // A status monitor program that notes each start.
  std::string StatusMonitor() {
    const std::string program = root_ + "/stm/" + kStatusMonitorName;
    WriteFile(program, "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0755);
    return program;
  }

  std::unique_ptr<spooler::testing::PrivateCupsd> cupsd_;
  SetupSettings settings_;
  ui::RecordingMessageBox box_;
  std::vector<std::string> started_;
};

}  // namespace qlx::setup::test
