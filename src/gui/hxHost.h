#pragma once
// The product descriptor that every page of the settings window reads: name, version, web
// addresses, credited libraries, host kind, colour palette and logo. The launch fills one per
// window (tqHost) and deletes it once the window has closed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <wx/string.h>

// The kind of host a window serves; it decides the window's style. Not the host-application
// number of the log header: the two number their hosts differently.
enum class hxHostKind : int {
    NoHost = 0,
    AfterEffects = 1,
    PremierePro = 2,
    MediaEncoder = 3,
    Desktop = 4,
};

// "[[None]]", "After Effects", "Premiere Pro", "Media Encoder", "Desktop"; any other value gives
// its number in decimal.
std::string hxHostKindName(hxHostKind kind);

// Indexes of the descriptor's palette that have a role in this program.
enum qvPaletteIndex : int {
    paletteBackground = 0,
    paletteText = 1,
    paletteButtonHover = 2,
    paletteButtonText = 3,
    paletteAccent = 4,
    paletteButton = 8,
    paletteAccentHover = 9,
    paletteAccentText = 11,
    paletteTextHover = 14,
};

inline constexpr std::size_t kPaletteSize = 15;

// One red, green, blue entry of the palette; the palette keeps no alpha.
using PaletteEntry = std::array<std::uint8_t, 3>;

// A library credited on the About page.
struct CreditEntry {
    std::string name;
    std::string linkText;
    std::string url;
};

// Bytes of a PNG image stored in the program.
struct PngBytes {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

class hxHost {
public:
    explicit hxHost(hxHostKind hostKind);
    virtual ~hxHost();

    // Fills the identity fields; the base version resets them.
    virtual void init();
    // The palette's defaults.
    void setupHostKind();

    int m_buildNumber = -1;
    wxString m_productName;
    wxString m_versionText;
    wxString m_productPageUrl;
    int m_extraPageHeight = 0;
    std::string m_changelogArchiveName;
    std::string m_changelogEntryName;
    std::string m_changelogUrl;
    std::string m_userGuideUrl;
    std::string m_contactUrl;
    std::vector<CreditEntry> m_credits;
    hxHostKind m_hostKind;
    wxString m_windowTitle;
    std::array<PaletteEntry, kPaletteSize> m_palette{};
    PngBytes m_logoPng;
    wxString m_updateFolder;
};

// The descriptor of this program.
class tqHost : public hxHost {
public:
    explicit tqHost(hxHostKind hostKind) : hxHost(hostKind) {}
    ~tqHost() override;

    void init() override;
};
