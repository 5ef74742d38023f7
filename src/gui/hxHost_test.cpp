/*
 * Tests the product descriptor. A tqHost that was only constructed has no identity and only the
 * toolkit credit. init fills in the build, the title, the changelog and guide addresses and the
 * credits, and calling the base hxHost::init afterwards clears them again. setupHostKind sets the
 * palette defaults, each host kind maps to a display name, and the compiled-in logo is checked to
 * be a complete PNG of a fixed size. Two helpers reduce the credits to a list of names and read
 * big-endian integers from the PNG header.
 */
#include "gui/hxHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Keeps the credits in their stored order, so comparing against a vector checks both which credits
// exist and their order.
std::vector<std::string> creditNames(const hxHost& host) {
    std::vector<std::string> names;
    for (const CreditEntry& credit : host.m_credits)
        names.push_back(credit.name);
    return names;
}

// Combines four bytes into one unsigned number with the first byte highest, which is the byte
// order of PNG header fields; e.g. bytes 00 00 02 6C give 2*256+108 = 620.
std::uint32_t bigEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// Construction alone leaves the build number at -1 and every text empty, yet the toolkit credit is
// already there, so it is added before any init call.
TEST(hxHostTest, aDescriptorNeverInitialisedHasNoIdentityAndOnlyTheToolkitCredit) {
    const tqHost host(hxHostKind::Desktop);
    EXPECT_EQ(host.m_buildNumber, -1);
    EXPECT_TRUE(host.m_productName.empty());
    EXPECT_TRUE(host.m_versionText.empty());
    EXPECT_TRUE(host.m_windowTitle.empty());
    EXPECT_TRUE(host.m_userGuideUrl.empty());
    EXPECT_EQ(host.m_logoPng.data, nullptr);
    EXPECT_EQ(creditNames(host), std::vector<std::string>{"wxWidgets"});
    EXPECT_EQ(host.m_hostKind, hxHostKind::Desktop);
}

// The exact build number, title, file names and credit list tie this test to the descriptor's
// current values; changing any of them means changing this test. Every credit's address must use
// https and must contain its own link text.
TEST(hxHostTest, initFillsTheIdentityAndTheCreditsOnceInOrder) {
    tqHost host(hxHostKind::PremierePro);
    host.init();
    host.setupHostKind();
    EXPECT_EQ(host.m_buildNumber, 432);
    EXPECT_EQ(host.m_windowTitle.utf8_string(), "Wrenfold 3.2.5");
    EXPECT_EQ(host.m_changelogArchiveName, "Changelog_Wrenfold.zip");
    EXPECT_EQ(host.m_changelogEntryName, "Wrenfold.txt");
    // The archive's address ends with its name; the guide is a page of the product's folder.
    EXPECT_TRUE(host.m_changelogUrl.ends_with("/Changelog_Wrenfold.zip"));
    EXPECT_TRUE(host.m_userGuideUrl.starts_with(host.m_productPageUrl.utf8_string()));
    EXPECT_TRUE(host.m_userGuideUrl.ends_with("User_Guide/#User-Guide"));
    EXPECT_EQ(creditNames(host),
              (std::vector<std::string>{"wxWidgets", "Blackmagic RAW SDK", "RED R3DRAW SDK", "FFmpeg"}));
    for (const CreditEntry& credit : host.m_credits) {
        EXPECT_TRUE(credit.url.starts_with("https://")) << credit.url;
        EXPECT_NE(credit.url.find(credit.linkText), std::string::npos) << credit.linkText;
    }
}

// The qualified call hxHost::init skips tqHost's override and runs only the base version. It shows
// that the base init clears the build number, the name, the version and an m_extraPageHeight that
// was set to 7 beforehand.
TEST(hxHostTest, theBaseInitResetsTheIdentity) {
    tqHost host(hxHostKind::Desktop);
    host.init();
    host.m_extraPageHeight = 7;
    host.hxHost::init();
    EXPECT_EQ(host.m_buildNumber, -1);
    EXPECT_TRUE(host.m_productName.empty());
    EXPECT_TRUE(host.m_versionText.empty());
    EXPECT_EQ(host.m_extraPageHeight, 0);
}

// Each maker address (product page, guide, changelog and contact) must begin with the reserved
// example domain. The product page is a wxString, so it is converted with utf8_string before the
// prefix check.
TEST(hxHostTest, theMakersAddressesStayOnTheReservedDomain) {
    tqHost host(hxHostKind::Desktop);
    host.init();
    for (const std::string& url :
         {host.m_productPageUrl.utf8_string(), host.m_userGuideUrl, host.m_changelogUrl, host.m_contactUrl})
        EXPECT_TRUE(url.starts_with("https://www.quorvane.example/")) << url;
}

// Uses a plain hxHost with no init, so the colours checked come from setupHostKind alone. Each
// case pairs a palette index with its expected colour, and the index goes into the failure
// message.
TEST(hxHostTest, setupHostKindSetsThePaletteDefaults) {
    hxHost host(hxHostKind::Desktop);
    host.setupHostKind();
    const struct {
        int index;
        PaletteEntry colour;
    } cases[] = {
        {paletteBackground, {42, 42, 42}},    {paletteText, {155, 155, 155}},  {paletteButtonHover, {11, 11, 11}},
        {paletteButtonText, {149, 149, 149}}, {paletteAccent, {47, 146, 211}}, {paletteButton, {26, 26, 26}},
        {paletteAccentText, {255, 255, 255}}, {paletteAccentHover, {0, 0, 0}}, {paletteTextHover, {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.m_palette[c.index], c.colour) << "index " << c.index;
}

// An out-of-range kind such as 9 falls back to its number as text. The two integer checks fix the
// enumerators' numeric values, so reordering the enum fails here.
TEST(hxHostTest, hostKindsHaveTheirNames) {
    EXPECT_EQ(hxHostKindName(hxHostKind::NoHost), "[[None]]");
    EXPECT_EQ(hxHostKindName(hxHostKind::AfterEffects), "After Effects");
    EXPECT_EQ(hxHostKindName(hxHostKind::PremierePro), "Premiere Pro");
    EXPECT_EQ(hxHostKindName(hxHostKind::MediaEncoder), "Media Encoder");
    EXPECT_EQ(hxHostKindName(hxHostKind::Desktop), "Desktop");
    EXPECT_EQ(hxHostKindName(static_cast<hxHostKind>(9)), "9");
    EXPECT_EQ(static_cast<int>(hxHostKind::PremierePro), 2);
    EXPECT_EQ(static_cast<int>(hxHostKind::Desktop), 4);
}

TEST(hxHostTest, theLogoIsA620By248EightBitRgbPng) {
    tqHost host(hxHostKind::Desktop);
    host.init();
    // ASSERT rather than EXPECT ends the test before the byte reads below can run on missing data
    // or on data no longer than signature plus header chunk: 8+4+4+13+4 = 33 bytes.
    ASSERT_NE(host.m_logoPng.data, nullptr);
    ASSERT_GT(host.m_logoPng.size, 33u);
    const unsigned char* png = host.m_logoPng.data;
    EXPECT_EQ(std::memcmp(png, "\x89PNG\r\n\x1a\n", 8), 0);
    // Bytes 8 to 11 hold the first chunk's length, so its type starts at 12 and the width and
    // height start at 16 and 20.
    EXPECT_EQ(std::memcmp(png + 12, "IHDR", 4), 0);
    EXPECT_EQ(bigEndian32(png + 16), 620u);
    EXPECT_EQ(bigEndian32(png + 20), 248u);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 2);  // colour type: RGB, no alpha
    // The image ends with its IEND chunk, so nothing was cut when it was compiled in.
    EXPECT_EQ(std::memcmp(png + host.m_logoPng.size - 8, "IEND", 4), 0);
}

}  // namespace
