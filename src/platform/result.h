// How failures travel. A platform call gives Expected<T, E>, E a plain value saying what failed at
// the boundary (an ErrorCode, or the step of a digest); every module above carries a Result<T>:
// the value, or the whole message of its failure, which only cli prints. Nothing throws for an
// expected failure.
//
// Expected is the part of C++23's std::expected that the program uses, with the same names, so
// that it can be replaced by the standard one once the build moves to C++23.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace filedigest {

template <typename E>
class Unexpected {
  public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

  private:
    E error_;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <typename T>
inline constexpr bool is_unexpected = false;
template <typename E>
inline constexpr bool is_unexpected<Unexpected<E>> = true;

// What an Expected<T, E> takes as its value: anything that converts to T, except a failure.
template <typename U, typename T>
concept ValueFor = std::is_convertible_v<U, T> && !is_unexpected<std::remove_cvref_t<U>>;

template <typename T, typename E>
class [[nodiscard]] Expected {
  public:
    template <ValueFor<T> U = T>
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename G>
    Expected(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
  public:
    Expected() = default;
    template <typename G>
    Expected(Unexpected<G> failure) : error_(std::move(failure).error()) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }

    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return *std::move(error_); }

  private:
    std::optional<E> error_;
};

// A failure above the platform layer: its whole message, one line without a line break of the
// program's own (a system text it quotes keeps its own).
struct Failure {
    std::string message;
};

template <typename T>
using Result = Expected<T, Failure>;

inline Unexpected<Failure> failure(std::string message) {
    return Unexpected<Failure>(Failure{std::move(message)});
}

}  // namespace filedigest
