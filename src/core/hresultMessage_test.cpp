/*
 * Checks getHRESULTMessage against system texts and against both fallbacks, including the codes
 * just inside and just outside the IDispatch range.
 */
#include "core/hresultMessage.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Reinterprets an unsigned literal as an HRESULT, so a code such as 0x80004005 becomes the
// negative failure value with the same 32 bits.
HRESULT code(std::uint32_t value) { return static_cast<HRESULT>(value); }

TEST(HResultMessageTest, KnownCodesAndFallbacks) {
    struct Case {
        std::uint32_t value;
        const char* expected;
    };
    const Case cases[] = {
        {0x80004005, "Unspecified error"},
        {0x80070005, "Access is denied."},
        {0x00000002, "The system cannot find the file specified."},
        {0x80040205, "IDispatch error #5"},
        {0x80040201, "IDispatch error #1"},
        {0x8004FFFF, "IDispatch error #65023"},
        {0x80040200, "Unknown error 0x80040200"},
        {0x80050000, "Unknown error 0x80050000"},
        {0x0000ABCD, "Unknown error 0xABCD"},
        {0xFFFFFFFF, "Unknown error 0xFFFFFFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getHRESULTMessage(code(c.value)), c.expected) << std::hex << c.value;
}

}  // namespace
