// The demonstration archive: the loopback archive server on the machine's clock with one
// demonstration account (an e-mail under ".example", a password drawn at every start) whose
// personal archive holds a few folders and files, served with a certificate authority of its
// own and the listing page "GET demo/archivio". The program velucarta_demo_archive serves one
// (scripts/run); the window tests make one in process.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/model/sign_in_model.h"
#include "testing/test_ca.h"

namespace test_support {

class DemoWorld {
 public:
  static constexpr const char* kEmail = "demo@velucarta.example";
  // A file of the seeded archive, and its text.
  static constexpr const char* kWelcomeFile = "Benvenuto.txt";

  // Listens on `port` of 127.0.0.1 (0: a free one); a port that cannot be had throws
  // std::runtime_error.
  explicit DemoWorld(int port = 0);
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  const std::string& password() const { return password_; }
  std::string typed_url() const { return server_->typed_url(); }
  std::string listing_url() const { return typed_url() + "/demo/archivio"; }
  const TestCa& ca() const { return ca_; }
  ArchiveModel& model() { return model_; }
  SignInModel& sign_in() { return sign_in_; }
  ArchiveServer& server() { return *server_; }

 private:
  platform::SystemClock clock_;
  ArchiveModel model_{clock_};
  SignInModel sign_in_{clock_};
  const TestCa ca_;
  std::string password_;
  std::unique_ptr<ArchiveServer> server_;
};

}  // namespace test_support
