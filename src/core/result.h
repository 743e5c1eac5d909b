#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace skyloupe {

// Why something failed, printable: for a log line's brackets or a message.
struct Failure {
    QString reason;
};

// What a step that can fail gave: its value, or a Failure saying why. The one shape of failure below
// the windows and the command line, which show the reason where the user looks.
template <typename T = void> class Result final {
public:
    Result(T value) : m_state(std::move(value)) {}           // NOLINT(google-explicit-constructor): a success
    Result(Failure failure) : m_state(std::move(failure)) {} // NOLINT(google-explicit-constructor): a failure

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    const T& value() const& { return std::get<T>(m_state); }
    T& value() & { return std::get<T>(m_state); }
    T&& value() && { return std::get<T>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    // Why it failed; only when !ok().
    const QString& reason() const { return std::get<Failure>(m_state).reason; }

private:
    std::variant<T, Failure> m_state;
};

// A step that gives nothing but can fail.
template <> class Result<void> final {
public:
    Result() = default;                                               // a success
    Result(Failure failure) : m_failure(std::move(failure.reason)) {} // NOLINT(google-explicit-constructor): a failure

    bool ok() const { return !m_failure.has_value(); }
    explicit operator bool() const { return ok(); }
    // Why it failed; only when !ok().
    const QString& reason() const { return *m_failure; }

private:
    std::optional<QString> m_failure;
};

} // namespace skyloupe
