/*
 * Checks the text made from errors and that a derived error can be caught as its base.
 */
#include "appbridge/Platform/Errors.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Platform;

TEST(Errors, FullTextNamesTheTypeThenTheMessage)
{
    EXPECT_EQ(FullText(EndOfDataError("past the end")), "EndOfDataError: past the end");
    EXPECT_EQ(FullText(ArgumentOutOfRangeError("offset")), "ArgumentOutOfRangeError: offset");
    // A standard exception is given the platform's name for it, and an empty exception_ptr has a
    // fixed text.
    EXPECT_EQ(FullText(std::invalid_argument("x")), "ArgumentError: x");
    EXPECT_EQ(FullText(std::exception_ptr{}), "Unknown error");
    EXPECT_EQ(FullText(std::make_exception_ptr(FormatError("bad"))), "FormatError: bad");
}

TEST(Errors, DerivedErrorsAreCaughtByTheirBase)
{
    try
    {
        throw EndOfDataError("eod");
    }
    catch (const IoError& error)
    {
        // The thrown type's name survives the base reference.
        EXPECT_STREQ(error.TypeName(), "EndOfDataError");
    }
}
