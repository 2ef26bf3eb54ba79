// What a host call answers: done, or failed with the thing it failed on (a path, a
// descriptor's file) and the host's own words for why ("Permission denied"). The run
// turns a failure into its fixed message on standard output and one line on
// standard error, "vordale: WHAT: REASON".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vordale {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status done() { return Status(); }
  static Status failed(std::string what, std::string reason) {
    return Status(std::move(what), std::move(reason));
  }

  // A failure because there is no such file (or, where a name must be a regular
  // file, what it names is none): the caller may take it as a file not there.
  static Status absent(std::string what, std::string reason) {
    Status status(std::move(what), std::move(reason));
    status.absent_ = true;
    return status;
  }

  bool ok() const { return !failure_.has_value(); }
  bool absent() const { return absent_; }
  // The path or thing the call failed on; empty when it succeeded.
  const std::string& what() const { return ok() ? empty() : failure_->first; }
  // The host's words for the failure; empty when it succeeded.
  const std::string& reason() const { return ok() ? empty() : failure_->second; }

 private:
  Status(std::string what, std::string reason)
      : failure_(std::pair(std::move(what), std::move(reason))) {}
  static const std::string& empty() {
    static const std::string kEmpty;
    return kEmpty;
  }
  std::optional<std::pair<std::string, std::string>> failure_;
  bool absent_ = false;
};

// A value, or the Status of the call that could not give it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}           // NOLINT: a value converts
  Result(Status failure) : state_(std::move(failure)) {}  // NOLINT: so does a failure

  bool ok() const { return std::holds_alternative<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Done when there is a value.
  Status status() const { return ok() ? Status::done() : std::get<Status>(state_); }

 private:
  std::variant<T, Status> state_;
};

}  // namespace vordale
