// Result<T>: a value or a host failure carried as a value with its text, so no exception crosses
// the services, the shell or the natives. Result<void> is plain success or an error.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "x86/cpu.h"

namespace game {

struct Error {
    std::string text;
};

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Asking a failed result for its value (or a good one for its error) is a caller bug.
    T& value() { return *checked<0>(); }
    const T& value() const { return *checked<0>(); }
    const std::string& error() const { return checked<1>()->text; }
    Error take_error() const { return *checked<1>(); }

  private:
    template <size_t I> auto checked() const
    {
        auto* p = std::get_if<I>(&state_);
        if (!p)
            x86::fatal(I == 0 ? "Result: value of a failed result"
                              : "Result: error of a good result");
        return p;
    }
    template <size_t I> auto checked()
    {
        auto* p = std::get_if<I>(&state_);
        if (!p)
            x86::fatal(I == 0 ? "Result: value of a failed result"
                              : "Result: error of a good result");
        return p;
    }

    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const std::string& error() const
    {
        if (!failed_)
            x86::fatal("Result: error of a good result");
        return error_.text;
    }
    Error take_error() const { return Error{error()}; }

  private:
    Error error_;
    bool failed_ = false;
};

inline Result<void> success() { return {}; }

// A failure of the host's file system or OS, carried with the operating system's own text.
inline Error os_error(const std::error_code& code) { return Error{code.message()}; }
inline Error os_error(int errno_value)
{
    return os_error(std::error_code(errno_value, std::system_category()));
}

} // namespace game
