/*
 * Checks the guide-address helpers against one fixed guide address. It covers how the base is
 * trimmed, which targets stay in the view, go to the browser, are dropped or are left alone, and
 * which schemes count as web addresses.
 */
#include "gui/qvNavigation.h"

#include <gtest/gtest.h>

namespace {

// The guide address ends in "/#User-Guide", so trimming to the base must remove both the fragment
// and the slash before it.
constexpr const char* kGuide = "https://www.quorvane.example/wrenfold/User_Guide/#User-Guide";

// Trimming removes the fragment first, then the query, then every trailing slash; e.g.
// "guide/?x=1#top" loses "#top", then "?x=1", then "/".
TEST(qvNavigationTest, theGuideBaseLosesFragmentQueryAndTrailingSlashes) {
    EXPECT_EQ(qvGuideBase(kGuide), "https://www.quorvane.example/wrenfold/User_Guide");
    EXPECT_EQ(qvGuideBase("https://a.example/guide/?x=1#top"), "https://a.example/guide");
    EXPECT_EQ(qvGuideBase("https://a.example/guide?x=#y"), "https://a.example/guide");
    EXPECT_EQ(qvGuideBase("https://a.example/guide//"), "https://a.example/guide");
    EXPECT_EQ(qvGuideBase("https://a.example/guide"), "https://a.example/guide");
}

// One loop checks every case and puts the target into the failure message. The table covers the
// exact base, pages under it, query and fragment suffixes, look-alike paths and hosts, internal
// pages and non-web schemes.
TEST(qvNavigationTest, targetsStayGoToTheBrowserOrAreDropped) {
    const struct {
        const char* target;
        qvNavigation expected;
    } cases[] = {
        {"https://www.quorvane.example/wrenfold/User_Guide/#User-Guide", qvNavigation::Stay},
        {"https://www.quorvane.example/wrenfold/User_Guide", qvNavigation::Stay},
        {"https://www.quorvane.example/wrenfold/User_Guide/trim.html", qvNavigation::Stay},
        {"https://www.quorvane.example/wrenfold/User_Guide?page=2", qvNavigation::Stay},
        // A longer name that merely begins like the guide is another place.
        {"https://www.quorvane.example/wrenfold/User_Guide_old/", qvNavigation::Browser},
        {"https://www.quorvane.example/wrenfold/", qvNavigation::Browser},
        {"https://www.googletagmanager.com/gtag/js?id=1", qvNavigation::Stay},
        {"https://www.googletagmanager.com.evil.net/gtag", qvNavigation::Browser},
        {"https://www.youtube.com/embed/abc", qvNavigation::Stay},
        {"https://www.youtube.com/watch?v=abc", qvNavigation::Browser},
        {"about:blank", qvNavigation::Stay},
        {"javascript:void(0)", qvNavigation::Stay},
        {"res://ieframe.dll/navcancl.htm", qvNavigation::Stay},
        {"https://www.facebook.com/tr?id=1&ev=PageView", qvNavigation::LeaveAlone},
        {"http://other.example/", qvNavigation::Browser},
        {"https://other.example/page", qvNavigation::Browser},
        {"file:///etc/passwd", qvNavigation::Drop},
        {"vscode://open?x", qvNavigation::Drop},
        {"mailto:someone@quorvane.example", qvNavigation::Drop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvDecideNavigation(kGuide, c.target), c.expected) << c.target;
    // A guide with nothing configured lets everything stay.
    EXPECT_EQ(qvDecideNavigation("", "https://other.example/"), qvNavigation::Stay);
}

TEST(qvNavigationTest, onlyHttpAndHttpsAreWebAddresses) {
    EXPECT_TRUE(qvIsWebAddress("http://a.example/"));
    EXPECT_TRUE(qvIsWebAddress("https://a.example/"));
    EXPECT_FALSE(qvIsWebAddress("file:///tmp/x"));
    EXPECT_FALSE(qvIsWebAddress("ftp://a.example/"));
    EXPECT_FALSE(qvIsWebAddress("HTTPS-like:thing"));
}

}  // namespace
