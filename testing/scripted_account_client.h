// A `fleet::AccountClient` whose answers the test sets: the two flags, the legal status and the
// logo downloads. Scripted answers are given in order, one per call; once they run out the last
// default holds (legal status none, logo NoLogo). Every call is counted, the logo downloads with
// their arguments.
//
// Shared by the test's thread and the fleet thread; one mutex guards everything.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/fleet/account_client.h"

namespace test_support {

class ScriptedAccountClient final : public service::fleet::AccountClient {
 public:
  struct LogoCall {
    std::optional<std::string> saved_etag;
    bool dark = false;

    friend bool operator==(const LogoCall&, const LogoCall&) = default;
  };

  bool wipe_requested() const override;
  bool credentials_memory_only() const override;
  std::optional<bool> legal_status() override;
  http::ApiResult<http::LogoFetch> download_logo(const std::optional<std::string>& saved_etag,
                                                 bool dark) override;

  void set_wipe_requested(bool on);
  void set_credentials_memory_only(bool on);
  // The answer of the next legal-status call not yet scripted.
  void script_legal_status(std::optional<bool> answer);
  void script_logo(http::ApiResult<http::LogoFetch> answer);

  std::size_t legal_status_calls() const;
  std::vector<LogoCall> logo_calls() const;

 private:
  mutable std::mutex script_mutex_;  // guards everything below
  bool wipe_requested_ = false;
  bool memory_only_ = false;
  std::deque<std::optional<bool>> legal_answers_;
  std::deque<http::ApiResult<http::LogoFetch>> logo_answers_;
  std::size_t legal_calls_ = 0;
  std::vector<LogoCall> logo_calls_;
};

}  // namespace test_support
