/*
 * Checks that exception_text gives what() or "unknown error", and exception_what gives nullptr for
 * a thrown int.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/diagnostics.hpp"

namespace {

using namespace quenmar;

// Throws the value and returns what catch(...) captures.
std::exception_ptr thrown(auto value) {
    try {
        throw value;
    } catch (...) {
        return std::current_exception();
    }
}

TEST(ExceptionText, WhatOrUnknown) {
    EXPECT_EQ(exception_text(thrown(std::runtime_error("disk full"))), "disk full");
    EXPECT_EQ(exception_text(thrown(std::bad_alloc())), "std::bad_alloc");
    EXPECT_EQ(exception_text(thrown(7)), "unknown error");
    EXPECT_EQ(exception_what(thrown(7)), nullptr);
    EXPECT_EQ(exception_text(nullptr), "unknown error");
}

}  // namespace
