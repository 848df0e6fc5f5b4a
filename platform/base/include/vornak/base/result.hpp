#pragma once
// A value or an error text. Errors in this code base are texts because every failure that
// reaches a page travels as a string (error codes, the host's texts, the URL parser's texts).
#include <cassert>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vornak {

struct Error {
    std::string message;
    // The system's error number where the failure came from an operating-system call.
    uint32_t os_code = 0;
};

inline Error make_error(std::string message, uint32_t os_code = 0) { return Error{std::move(message), os_code}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { assert(!ok()); return std::get<1>(v_).message; }
    uint32_t os_code() const { assert(!ok()); return std::get<1>(v_).os_code; }
    Error take_error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

// Success or an error text.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)), failed_(true) {}
    static Status success() { return Status(); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { assert(failed_); return error_.message; }
    uint32_t os_code() const { return error_.os_code; }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace vornak
