/*
 * Fills the product descriptor. The base constructor adds one credit, the base init resets the
 * identity fields, and setupHostKind lays down the default colours. tqHost::init supplies this
 * program's name, version, build number, web addresses, logo and further credits. The launch calls
 * init and then setupHostKind on a fresh tqHost.
 */
#include "gui/hxHost.h"

#include "core/AppVersion.h"
#include "core/buildIdentity.h"
#include "gui/wrenfoldLogo.h"

namespace {

// The maker has no public site of its own; its addresses live on a reserved domain.
constexpr const char* kMakerSite = "https://www.quorvane.example/";
// Base of the product page, user guide and changelog addresses built in tqHost::init.
constexpr const char* kProductFolder = "https://www.quorvane.example/wrenfold/";

}  // namespace

std::string hxHostKindName(hxHostKind kind) {
    switch (kind) {
        case hxHostKind::NoHost:
            return "[[None]]";
        case hxHostKind::AfterEffects:
            return "After Effects";
        case hxHostKind::PremierePro:
            return "Premiere Pro";
        case hxHostKind::MediaEncoder:
            return "Media Encoder";
        case hxHostKind::Desktop:
            return "Desktop";
    }
    // Reached only for a value outside the named ones; for example, a kind cast from 7 gives "7".
    return std::to_string(static_cast<int>(kind));
}

hxHost::hxHost(hxHostKind hostKind) : m_hostKind(hostKind) {
    m_credits.push_back({"wxWidgets", "wxwidgets.org", "https://www.wxwidgets.org/"});
}

hxHost::~hxHost() = default;

void hxHost::init() {
    m_buildNumber = -1;
    m_productName.clear();
    m_versionText.clear();
    // Resets the identity to empty but leaves m_credits alone, so the constructor's entry stays.
    m_extraPageHeight = 0;
}

void hxHost::setupHostKind() {
    // Seven of the fifteen entries are set here; the rest stay at zero (black) unless the launch
    // sets them.
    m_palette[paletteBackground] = {42, 42, 42};
    m_palette[paletteText] = {155, 155, 155};
    m_palette[paletteButtonHover] = {11, 11, 11};
    m_palette[paletteButtonText] = {149, 149, 149};
    m_palette[paletteAccent] = {47, 146, 211};
    m_palette[paletteButton] = {26, 26, 26};
    m_palette[paletteAccentText] = {255, 255, 255};
}

tqHost::~tqHost() = default;

void tqHost::init() {
    m_buildNumber = WF_BUILD_NUMBER;
    m_productName = wxString::FromUTF8("Wrenfold");
    m_versionText = wxString::FromUTF8(wrenfoldVersion().toString());
    m_productPageUrl = wxString::FromUTF8(kProductFolder);
    m_userGuideUrl = std::string(kProductFolder) + "User_Guide/#User-Guide";
    m_changelogArchiveName = "Changelog_Wrenfold.zip";
    m_changelogEntryName = "Wrenfold.txt";
    m_changelogUrl = std::string(kProductFolder) + m_changelogArchiveName;
    m_contactUrl = std::string(kMakerSite) + "contact/";
    m_logoPng = {kWrenfoldLogoPng, kWrenfoldLogoPngSize};
    // These are appended after the constructor's entry, so after one init the About page lists
    // four credits in this order.
    m_credits.push_back({"Blackmagic RAW SDK", "blackmagicdesign.com", "https://www.blackmagicdesign.com/"});
    m_credits.push_back({"RED R3DRAW SDK", "red.com", "https://www.red.com/"});
    m_credits.push_back({"FFmpeg", "ffmpeg.org", "https://ffmpeg.org/"});
    // The title is the product name and the version joined by one space.
    m_windowTitle = m_productName + " " + m_versionText;
}
