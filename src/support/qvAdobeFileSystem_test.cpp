/*
 * Tests the host-log lookups and copyFileTail on a temporary tree from TempAppDataEnv, whose root
 * the lookups use as the home folder. Each test writes the files a host would leave, together with
 * names that come close to matching, links and stray files. It then checks which paths come back
 * and under which key. The copyFileTail test writes a source file, copies it through a shared
 * destination path, and compares the copied text.
 */
#include "support/qvAdobeFileSystem.h"

#include <gtest/gtest.h>

#include "core/AppFolders.h"
#include "core/qvLogging_testkit.h"
#include "support/supportFiles.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

// The cases cover: digits required, text allowed after the suffix, a letter breaking the digits,
// an empty suffix, and case sensitivity.
TEST(matchesNumberedPrefix, needsDigitsThenTheSuffix) {
    const struct {
        const char* name;
        const char* prefix;
        const char* suffix;
        bool matches;
    } cases[] = {
        {"CEP12-PPRO.log", "CEP", "-PPRO.log", true},
        {"CEP12-PPRO.log.old", "CEP", "-PPRO.log", true},
        {"CEP-PPRO.log", "CEP", "-PPRO.log", false},
        {"CEP12x-PPRO.log", "CEP", "-PPRO.log", false},
        {"CEP", "CEP", "", false},
        {"CEP7", "CEP", "", true},
        {"CEPHtmlEngine12-PPRO-25.0.0-x.log", "CEPHtmlEngine", "-PPRO-", true},
        {"cep12-PPRO.log", "CEP", "-PPRO.log", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesNumberedPrefix(c.name, c.prefix, c.suffix), c.matches) << c.name;
}

TEST(getAdobeCEPLogsPaths, takesThePanelsOwnLogsOnce) {
    TempAppDataEnv env;
    const fs::path temp = fs::path(env.root()) / "AppData" / "Local" / "Temp";
    const std::string id = panelExtensionIdentifier;
    for (const std::string& name : std::vector<std::string>{
             "CEP12-PPRO.log", "CEPHtmlEngine12-PPRO-25.0.0-" + id + ".log",
             "CEPHtmlEngine12-PPRO-25.0.0-" + id + "-renderer.log", "CEPHtmlEngine12-PPRO-25.0.0-other.panel.log",
             "CEP12-AEFT.log", "CEP-PPRO.log", "CEP12-PPRO.LOG"})
        writeFile(temp / name, "log");
    // A link with a matching name must be left out, because only regular files are taken.
    fs::create_symlink(temp / "CEP12-PPRO.log", temp / "CEP13-PPRO.log");
    // Expected to be dropped: the AEFT log, the other panel's engine log, "CEP-PPRO.log" (no
    // digits) and "CEP12-PPRO.LOG" (upper case).
    const auto logs = getAdobeCEPLogsPaths(HostId(HostId::PremierePro), id);
    std::vector<std::string> names;
    for (const auto& [name, path] : logs) {
        names.push_back(name);
        EXPECT_EQ(path, (temp / name.c_str()).string());
    }
    // Map order puts "-renderer.log" before ".log", because '-' (0x2D) sorts before '.' (0x2E).
    EXPECT_EQ(names, (std::vector<std::string>{"CEP12-PPRO.log", "CEPHtmlEngine12-PPRO-25.0.0-" + id + "-renderer.log",
                                               "CEPHtmlEngine12-PPRO-25.0.0-" + id + ".log"}));
    // A host without a CEP code gets no logs.
    EXPECT_TRUE(getAdobeCEPLogsPaths(HostId(HostId::Desktop), id).empty());
}

TEST(getAdobeLogs, pluginLoadingAndMediaEncoderLogsByVersion) {
    TempAppDataEnv env;
    const fs::path home = env.root();
    writeFile(home / "AppData/Roaming/Adobe/Premiere Pro/24.0/Plugin Loading.log", "p");
    // A version folder without "Plugin Loading.log" is not listed, so only "24.0" remains.
    fs::create_directories(home / "AppData/Roaming/Adobe/Premiere Pro/23.0");
    writeFile(home / "Documents/Adobe/Adobe Media Encoder/24.0/AMEEncodingLog.txt", "a");
    writeFile(home / "Documents/Adobe/Adobe Media Encoder/24.0/AMEEncodingErrorLog.txt", "b");
    // A loose file beside the version folders must not appear among the encoder keys.
    writeFile(home / "Documents/Adobe/Adobe Media Encoder/loose.txt", "c");
    writeFile(home / "Documents/Adobe/Adobe Media Encoder (Beta)/25.0/AMEEncodingErrorLog.txt", "d");

    const auto plugin = getAdobePluginLoadingFilePath(HostId(HostId::PremierePro));
    ASSERT_EQ(plugin.size(), 1u);
    EXPECT_EQ(plugin.begin()->first, "24.0");
    const auto encoder = getAdobeMediaEncoderLogsPaths();
    std::vector<std::string> keys;
    for (const auto& [key, path] : encoder)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"24.0/AMEEncodingErrorLog.txt", "24.0/AMEEncodingLog.txt"}));
    const auto beta = getAdobeMediaEncoderBetaLogsPaths();
    ASSERT_EQ(beta.size(), 1u);
    EXPECT_EQ(beta[0].first, "Adobe Media Encoder (Beta)/25.0/AMEEncodingErrorLog.txt");
}

namespace {

// Writes each unit low byte first, with the FF FE mark in front when asked.
std::string utf16le(const std::u16string& text, bool mark) {
    std::string bytes = mark ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

}  // namespace

TEST(copyFileTail, keepsTheEndBehindAHeader) {
    TempAppDataEnv env;
    const fs::path root = env.root();
    const std::string source = (root / "src.log").string();
    const std::string copy = (root / "copy.txt").string();
    // Writes the source, copies at most limit bytes from its end, and returns the copied text.
    auto tail = [&](const std::string& bytes, std::int64_t limit) {
        writeFile(source, bytes);
        EXPECT_FALSE(copyFileTail(source, copy, limit).error);
        return readWholeFile(copy);
    };
    const std::string header = "[Wrenfold] Only the end of " + source + " (full size ";

    const std::string small = bytesOf(100, 's');
    // Files within the limit, including an empty file, are copied unchanged and get no header.
    EXPECT_EQ(tail(small, 524288), small);
    EXPECT_EQ(tail("x", 524288), "x");
    EXPECT_EQ(tail("", 524288), "");

    std::string big;
    for (int i = 0; big.size() < 600000; ++i)
        big += "line " + std::to_string(i) + "\n";
    big.resize(600000);
    // The last 524288 bytes start partway through a line. The expected copy drops that line
    // through its line feed and puts the header in front.
    const std::string kept = big.substr(600000 - 524288);
    EXPECT_EQ(tail(big, 524288), header + "600000 bytes)\n\n" + kept.substr(kept.find('\n') + 1));
    // With no line feed in the kept bytes, nothing is dropped after the header.
    EXPECT_EQ(tail(std::string(1000, 'n'), 10), header + "1000 bytes)\n\n" + std::string(10, 'n'));

    // UTF-16 with mark: converted, mark dropped; cut on a whole unit from the mark.
    const std::u16string text = u"\u00e9t\u00e9 \U0001F600\nsecond line\n";
    // The mark is dropped, and the surrogate pair of U+1F600 becomes one four-byte UTF-8 sequence.
    EXPECT_EQ(tail(utf16le(text, true), 1000), "\u00e9t\u00e9 \U0001F600\nsecond line\n");
    const std::string cut = utf16le(u"ab\ncd\u00e9\n", true);  // 2 + 14 bytes
    // Start 16 - 9 = 7 is an odd distance from the mark: moved to 8, the unit of 'c'; the cut
    // line "cd..." up to its line feed is dropped, nothing remains after it but "".
    EXPECT_EQ(tail(cut, 9), header + "16 bytes)\n\n");
    EXPECT_EQ(tail(cut, 12), header + "16 bytes)\n\n" + "cd\u00e9\n");
    // A lone surrogate becomes U+FFFD and a NUL unit does not end the text.
    EXPECT_EQ(tail(utf16le(std::u16string(u"a\0b", 3) + char16_t(0xD800) + u"c", true), 100), std::string("a\0b", 3) +
                                                                                                  "\xEF\xBF\xBD"
                                                                                                  "c");

    // A source that cannot be opened returns an error.
    EXPECT_TRUE(copyFileTail((root / "missing").string(), copy, 10).error);
}
