// One way to check std::expected results in tests.
#pragma once

#include <expected>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::testing {

// Turns an error into text by the first form that fits: conversion to a string, then to_string(),
// then a `message` member. A type with both of the last two is described by to_string(). The
// branches not taken are discarded at compile time, so a type needs to support just one form.
template <typename E>
std::string describe_error(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else if constexpr (requires { error.to_string(); }) {
    return std::string(error.to_string());
  } else if constexpr (requires { error.message; }) {
    return std::string(error.message);
  } else {
    // Lets error types without any text, such as a scoped enum, compile too.
    return "(error)";
  }
}

}  // namespace corvanta::testing

// Asserts that a std::expected holds a value; prints the error otherwise.
#define ASSERT_OK(expr)                                                                   \
  do {                                                                                    \
    const auto& corvanta_result_ = (expr);                                                \
    ASSERT_TRUE(corvanta_result_.has_value())                                             \
        << #expr << " failed: " << ::corvanta::testing::describe_error(corvanta_result_.error()); \
  } while (0)

// Like ASSERT_OK, but the test goes on after a failure. The reference evaluates `expr` once and
// keeps a temporary result alive until the error is printed.
#define EXPECT_OK(expr)                                                                   \
  do {                                                                                    \
    const auto& corvanta_result_ = (expr);                                                \
    EXPECT_TRUE(corvanta_result_.has_value())                                             \
        << #expr << " failed: " << ::corvanta::testing::describe_error(corvanta_result_.error()); \
  } while (0)

// Matches a std::expected that holds a value matching `m`.
MATCHER_P(IsOkAndHolds, m, "holds a matching value") {
  // Must come first: dereferencing a std::expected that holds an error is undefined.
  if (!arg.has_value()) {
    *result_listener << "holds the error " << ::corvanta::testing::describe_error(arg.error());
    return false;
  }
  // Passing the listener on adds the inner matcher's explanation to the failure message. `m` may
  // also be a plain value, compared for equality.
  return ::testing::ExplainMatchResult(m, *arg, result_listener);
}

// Matches a std::expected that holds an error whose text matches `m`.
MATCHER_P(IsErrorWith, m, "holds a matching error") {
  // Reading error() while a value is held is undefined, so this case leaves early.
  if (arg.has_value()) {
    *result_listener << "holds a value";
    return false;
  }
  return ::testing::ExplainMatchResult(m, ::corvanta::testing::describe_error(arg.error()),
                                       result_listener);
}
